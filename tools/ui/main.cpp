// ksui: writes the interface's pictures (menus, widgets, mission pictures,
// HUD) into a folder, from code. The data target runs it for
// bin/data/textures/ui; the interface script "scripts/ui/ui.c" names them.
//
// Usage: ksui <folder> [name ...]: with names, only those pictures are
// written. A picture already there and newer than this program is kept (the
// build runs it every time). Exits 0 when every picture was written.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "imagefiles.h"
#include "pictures.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ksui <folder> [picture ...]\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string folder = argv[1];
    std::set<std::string> only(argv + 2, argv + argc);
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::file_time_type built = fs::last_write_time("/proc/self/exe", ec);
    const bool knowBuilt = !ec;
    int failed = 0;
    for (const ksui::Picture& p : ksui::InterfacePictures()) {
        if (!only.empty() && !only.count(p.name)) continue;
        std::error_code missing;
        const fs::file_time_type made = fs::last_write_time(folder + "/" + p.name, missing);
        if (only.empty() && knowBuilt && !missing && made > built) continue;
        ksui::Canvas canvas(p.width, p.height, p.logicalWidth, p.logicalHeight);
        p.draw(canvas);
        const std::string path = folder + "/" + p.name;
        const std::vector<uint8_t> bytes = canvas.Bytes();
        bool ok = false;
        switch (p.kind) {
            case ksui::FileKind::Png: ok = ksui::WritePng(path, p.width, p.height, bytes); break;
            case ksui::FileKind::Tiff: ok = ksui::WriteTiff(path, p.width, p.height, bytes); break;
            case ksui::FileKind::Bmp: ok = ksui::WriteBmp24(path, p.width, p.height, bytes); break;
        }
        if (!ok) {
            std::fprintf(stderr, "ksui: cannot write %s\n", path.c_str());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
