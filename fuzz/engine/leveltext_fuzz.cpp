// Fuzzes the text readers of a level and its characters: the input's first
// byte picks the reader (modulo five: the map file, the figures file, the
// materials file, a camera path, a collider table) and the rest is the text,
// read from memory into fresh records. The map's keys go to a target that
// only keeps what it was asked (file loads succeed or fail by the name's
// first letter). Preprocessed texts above 64 KB are skipped: defines can blow
// a short input up to megabytes, and the preprocessor has its own target. An
// input counts as read once its reader took the first keyword (read on past
// the text's first token).
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <string>
#include <vector>

#include "core/parser/parser.h"
#include "core/sys/camera/campath.h"
#include "core/sys/materials/materials.h"
#include "core/sys/world/mapfile.h"

namespace {

// Keeps what the map asked for; a file whose name starts with an odd byte fails to load.
class CFuzzMapTarget : public IMapTarget {
public:
    int32_t LoadVisData(const char* file) override { return Load(file); }
    int32_t LoadColData(const char* file) override { return Load(file); }
    int32_t LoadColDataShot(const char* file) override {
        m_Shot = 1;
        return Load(file);
    }
    int32_t LoadAIData(const char* file) override { return Load(file); }
    int32_t LoadSkyData(int32_t, const char* file, const char* animation, float) override {
        if (animation) m_Names.push_back(animation);
        return file ? Load(file) : 0;
    }
    int32_t AddData(const char* file) override { return Load(file); }
    int32_t SetFog(float, float, const float colour[3]) override {
        m_Names.push_back(std::to_string(colour[0] + colour[1] + colour[2]));
        return 0;
    }
    void SetMapLoaded() override { m_Loaded = 1; }
    int32_t ShotColDataRequested() const override { return m_Shot; }

private:
    int32_t Load(const char* file) {
        m_Names.push_back(file ? file : "");
        return file && (file[0] & 1) ? 1 : 0;
    }
    std::vector<std::string> m_Names;
    int32_t m_Shot = 0;
    int32_t m_Loaded = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    if (size < 1) return 0;
    const int reader = data[0] % 5;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    if (parser.GetTextLength() > 64 * 1024) return 0;
    const size_t firstEnd = ks_fuzz::FirstTokenEnd(text);
    switch (reader) {
        case 0: {
            CFuzzMapTarget target;
            ParseMapFile(&parser, &target);
            break;
        }
        case 1: ParseFigures(&parser); break;
        case 2: {
            CMaterialList list;
            list.Init();
            ParseMaterials(&parser, &list);
            for (int32_t i = 0; i < list.Count(); ++i) {
                const CMaterial* m = list.At(i);
                list.FindById(m->Id());
                m->Name();
                m->Texture();
                m->Friction();
                m->Restitution();
            }
            break;
        }
        case 3: {
            std::vector<TTrackKey> keys;
            ParseCameraPathText(&parser, &keys);
            for (const TTrackKey& key : keys) TrackKeyRecord(key);
            break;
        }
        default: {
            TColInfo table;
            table.Clear();
            ParseColliders(&parser, &table);
            table.Destroy();
            break;
        }
    }
    if (ks_fuzz::ReadPastFirstToken(parser, firstEnd)) KsFuzzReached();
    return 0;
}
