// Console variables and commands: values, limits, text forms and change handlers.
#include "core/cmd/cmdbase.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/mempool.h"
#include "core/util/utils.h"

CCmd::CCmd(const char* name, TCmdHandler handler, uint32_t flags) : m_Handler(handler) {
    if (!name) name = "";
    size_t n = strlen(name) + 1;
    char* copy = nullptr;
    if (g_pMemPool) copy = static_cast<char*>(g_pMemPool->Alloc(static_cast<int32_t>(n)));
    if (copy) {
        memcpy(copy, name, n);
        m_NameInPool = true;
    } else {
        copy = DupString(name);
    }
    m_pName = copy;
    m_Flags = flags;
}

CCmd::~CCmd() {
    if (m_NameInPool) {
        if (g_pMemPool) g_pMemPool->Free(m_pName);
    } else {
        FreeString(m_pName);
    }
}

void CCmd::Execute() {
    if (m_Handler) m_Handler(this);
}

CCvar::CCvar(const char* name, uint32_t flags, const char* defaultText, float minimum, float maximum,
             TCvarHandler onChange)
    : m_Minimum(minimum), m_Maximum(maximum) {
    m_pName = DupString(name ? name : "");
    m_Flags = flags;
    m_Value = FloatOfNumber(NumberOfText(defaultText));
    Update();
    m_OnChange = onChange;
}

CCvar::~CCvar() {
    FreeString(m_pName);
    FreeString(m_pText);
}

void CCvar::Update() {
    // A text such as "nan" must not slip past the range.
    if (m_Value != m_Value) m_Value = 0.0f;
    if (HasFlags(kCmdClamped)) {
        if (m_Value < m_Minimum) m_Value = m_Minimum;
        if (m_Value > m_Maximum) m_Value = m_Maximum;
    }
    char text[64];
    snprintf(text, sizeof(text), "%-8.3f", static_cast<double>(m_Value));
    FreeString(m_pText);
    m_pText = DupString(text);
    if (m_OnChange) m_OnChange(this);
}

// A value beyond the float's range ("1e40", "inf": no float the game's
// settings can take, and undefined in the conversion) is said with the
// place of the text; a variable without limits keeps its value (departure:
// the design sets the text's number whatever it is). A clamped
// variable set outside its limits takes the nearest limit, as the design
// has it, and says so. Words and "nan" take 0: the reader of the line has
// said that they are no number.
void CCvar::SetString(const char* text) {
    const double value = NumberOfText(text);
    const std::string where = CParser::WhereOfToken(text);
    const std::string place = where.empty() ? std::string() : " (" + where + ")";
    const TNumRange floats = {-double(FLT_MAX), double(FLT_MAX)};
    const bool clamped = HasFlags(kCmdClamped) != 0;
    if (!clamped && value == value && !InNumRange(value, floats)) {
        ReportMessage(TempFormat("WARNING: %s %s is out of range (%s): it keeps %g%s", GetName(), text,
                                 NumRangeText(floats).c_str(), double(m_Value), place.c_str()));
        return;
    }
    double written = 0.0;
    if (clamped && WholeNumberOfText(text, &written) && written == written &&
        !InNumRange(written, {m_Minimum, m_Maximum}))
        ReportMessage(TempFormat("WARNING: %s %s is out of range (%s): %g is used%s", GetName(), text,
                                 NumRangeText({m_Minimum, m_Maximum}).c_str(),
                                 double(value < m_Minimum ? m_Minimum : m_Maximum), place.c_str()));
    m_Value = FloatOfNumber(value);  // NaN stays NaN, for Update to make 0
    Update();
}

void CCvar::SetFloat(float value) {
    m_Value = value;
    Update();
}

void CCvar::SetInt(int32_t value) {
    m_Value = static_cast<float>(value);
    Update();
}
