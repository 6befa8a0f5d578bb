// Fuzzes the animation-matrix reader: the input is a "scripts/ani_matrix.c"
// text. A text the reader takes gives matrices within their limits, each
// with a cell for every row and column and every entry on one of the five
// channels; a refused text leaves the table empty. An input counts as read
// once it gave the table a matrix.
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/animator/animmatrix.h"
#include "core/parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        // Defines can blow a short input up to megabytes; the preprocessor has its own target.
        CParser probe;
        probe.LoadFromMemory(text.c_str());
        if (probe.GetTextLength() > 64 * 1024) return 0;
    }
    std::vector<TAnimMatix> table;
    if (ReadAniMatrixText(text.c_str(), table) != 0) {
        if (!table.empty()) abort();
        return 0;
    }
    if (!table.empty()) KsFuzzReached();
    if (table.size() > size_t(kAnimMatrixMaxCount)) abort();
    for (const TAnimMatix& m : table) {
        if (m.rows < 0 || m.rows > kAnimMatrixMaxRows || m.columns < 0 || m.columns > kAnimMatrixMaxColumns) abort();
        if (m.cells.size() != size_t(m.rows) * size_t(m.columns)) abort();
        for (int32_t r = 0; r < m.rows; ++r)
            for (int32_t c = 0; c < m.columns; ++c) {
                const TAnimCell* cell = m.Cell(r, c);
                if (!cell) abort();
                for (int32_t k = 0; k < kAnimCellEntries; ++k)
                    if (cell->entries[k].channel < 0 || cell->entries[k].channel > 4) abort();
            }
    }
    return 0;
}
