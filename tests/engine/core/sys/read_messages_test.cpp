// What the game says when a file it reads is missing or damaged: each message
// names the file, the line (text files) or the byte where reading stopped
// (chunk files), and the reason, once, and shows no raw byte of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/animator/animmanager.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/materials/materials.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/objects/visualdef.h"
#include "core/sys/readfailure.h"
#include "core/sys/world/world.h"
#include "graphics/gpgeom.h"
#include "graphics/gtanim.h"
#include "graphics/gxerror.h"
#include "packwriter.h"
#include "scene_fixture.h"
#include "support/support.h"
#include "win32/zipcipher.h"
#include "support/sample_data.h"

namespace {

namespace fs = std::filesystem;

// Opened in binary, so no newline translation changes the bytes. A file that cannot be opened
// gives an empty string rather than an error.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The sample data in a folder of its own, with damaged files put in its
// folders and its pack; the file system is rooted there.
class ReadMessagesTest : public ks_test::SceneTest {
public:
    // The order matters: the pack entries are read through the file system the base fixture set
    // up, before UseCopy() destroys it and roots a new one in the copy.
    void SetUp() override {
        SceneTest::SetUp();
        // A fatal assertion in the base SetUp() only leaves that function, so its failure has to
        // be looked for here before going on.
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        // These folders are copied as loose files, so a row can write a damaged one beside them
        // while the sample itself stays as it is.
        for (const char* part : {"worlds", "textures", "fonts", "maps"}) {
            std::string error;
            ASSERT_TRUE(ks_test::CopyTree(dataRoot + part, root.path() + "/" + part, &error)) << error;
        }
        // The pack entries the rows read, as the sample has them.
        for (const char* name : {"scripts/materials.c", "scripts/figures.c", "objects/crate.gxs"}) {
            TFsHandle* h = g_pFileSystem->Open(name, "rb");
            ASSERT_NE(h, nullptr) << name;
            // The buffer is made as large as the file and then cut to the count Read() returns, so
            // a short read leaves no padding zeros at the end of the entry.
            std::string bytes(static_cast<size_t>(g_pFileSystem->GetSize(h)), '\0');
            bytes.resize(g_pFileSystem->Read(&bytes[0], bytes.size(), h));
            g_pFileSystem->Close(h);
            pack.push_back({name, bytes});
        }
    }
    // Replaces (or adds) a pack entry.
    void PackEntry(const std::string& name, const std::string& bytes) {
        // Looking for the name first keeps each name in the list once. Only the list in memory
        // changes here; the game sees the new bytes after the next UseCopy().
        for (packwriter::TPackEntry& e : pack)
            if (e.name == name) {
                e.data = bytes;
                return;
            }
        pack.push_back({name, bytes});
    }
    // An unknown name gives an empty string, which looks the same as an entry that holds no bytes.
    std::string Entry(const std::string& name) const {
        for (const packwriter::TPackEntry& e : pack)
            if (e.name == name) return e.data;
        return {};
    }
    // Writes the pack and roots the file system in the copy.
    void UseCopy() {
        // The whole pack is written again from the list on each call, encrypted with the password
        // from zipcipher.
        ASSERT_EQ(0, packwriter::WritePack(root.path() + "/ks.pak", pack, zipcipher::kPackPassword));
        // The file system is built anew rather than pointed elsewhere: destroyed, created, given
        // the copy as its base path, and only then initialised. As this is done for each row, a
        // row reads the pack just written for it.
        g_pFileSystem->Destroy();
        g_pFileSystem->Create(nullptr);
        ASSERT_EQ(0, g_pFileSystem->SetBasePath((root.path() + "/").c_str()));
        g_pFileSystem->Init();
    }

    ks_test::TempDir root;
    // Kept for the whole test, so a change made for one row is still there for the rows after it.
    // The order of the rows therefore matters: the crate model halved in one row is the one the
    // next row halves again.
    std::vector<packwriter::TPackEntry> pack;
};

struct Case {
    const char* name;
    // Null where the failure is a missing file or name and nothing has to be put in place.
    std::function<void(ReadMessagesTest&)> damage;  // what is put in the copy
    // Also holds the row's own checks of what the loaders return.
    std::function<void()> read;                     // what the game reads
    // Each part must be found somewhere in the output, in no fixed order. Text that depends on the
    // sample, such as a byte offset, is left out between two parts.
    std::vector<std::string> said;                  // parts of the one message
    // Lines are counted, not occurrences, so it must be narrow enough to match one message. Where
    // a second message also names the file, as "cannot load file <objects/crate.gxs>" does, the
    // text goes on past the name: "objects/crate.gxs (stopped".
    const char* once;                               // in exactly one line of what was said
};

}  // namespace

TEST_F(ReadMessagesTest, EachFailingFileIsNamedOnceWithWhereAndWhy) {
    const Case cases[] = {
        {"an empty map file",
         [](ReadMessagesTest& t) { t.root.write("maps/empty.map", "// nothing here\n"); },
         [] {
             CMapTarget target;
             EXPECT_EQ(LoadMapFile("maps/empty.map", &target), 1);
         },
         {"ERROR: maps/empty.map holds no 'map' block (the file holds nothing to read)"},
         "maps/empty.map holds"},
        {"a map file that is not there",
         nullptr,
         [] {
             CMapTarget target;
             EXPECT_EQ(LoadMapFile("maps/none.map", &target), 1);
         },
         {"ERROR: couldn't open maps/none.map: no such file in the data folder"},
         "couldn't open maps/none.map"},
        {"a damaged materials file",
         [](ReadMessagesTest& t) { t.PackEntry("scripts/materials.c", "material { Name a }\n\nmaterjal { }\n"); },
         [] {
             CMaterialList list;
             EXPECT_EQ(LoadMaterialsFile("scripts/materials.c", &list), 1);
             list.Destroy();
         },
         {"WARNING: 'material' expected, 'materjal' found (scripts/materials.c, line 3)"},
         "'material' expected"},
        {"a material number that is not one",
         [](ReadMessagesTest& t) { t.PackEntry("scripts/materials.c", "material {\n Name a\n Friction nan\n}\n"); },
         [] {
             // A bad number costs only its property: the load still returns 0 and the material is
             // in the list. "nan" is a telling value because the standard C number parsers accept
             // it.
             CMaterialList list;
             EXPECT_EQ(LoadMaterialsFile("scripts/materials.c", &list), 0);
             ASSERT_EQ(list.Count(), 1);
             list.Destroy();
         },
         {"WARNING: material property 'Friction': 'nan' is not a number (scripts/materials.c, line 3) - skipped"},
         "Friction"},
        {"a damaged figures file",
         [](ReadMessagesTest& t) { t.PackEntry("scripts/figures.c", "figure { id a }\nfigur { }\n"); },
         [] {
             CPhysics physics;
             physics.Create(nullptr);
             // The loader takes no target, so a local physics object stands in for the global one
             // during the call. The global is put back before the local object is destroyed, so it
             // does not point at a destroyed object.
             CPhysics* saved = g_pPhysics;
             g_pPhysics = &physics;
             EXPECT_EQ(LoadFiguresFile("scripts/figures.c"), 1);
             g_pPhysics = saved;
             physics.Destroy();
         },
         {"WARNING: 'figure' expected, 'figur' found (scripts/figures.c, line 2)"},
         "'figure' expected"},
        {"fog distances that are not numbers",
         [](ReadMessagesTest& t) {
             t.root.write("maps/fog.map",
                          "map {\n col_data worlds/sample_col.world\n fog_dist nan 0.02\n fog_color 1 1 1\n}\n");
         },
         [] {
             CMapTarget target;
             EXPECT_EQ(LoadMapFile("maps/fog.map", &target), 0);
         },
         {"WARNING: fog_dist 'nan 0.02' is not two numbers (maps/fog.map, line 3) - no fog"},
         "fog_dist"},
        {"a damaged model in the pack, read by three objects",
         [](ReadMessagesTest& t) {
             std::string bytes = t.Entry("objects/crate.gxs");
             t.PackEntry("objects/crate.gxs", bytes.substr(0, bytes.size() / 2));
         },
         [] {
             // Three separate objects read the same damaged file, yet the file may be named in one
             // line only.
             for (int i = 0; i < 3; ++i) {
                 C3dObject crate;
                 EXPECT_EQ(crate.Load("objects/crate.gxs"), 0);
                 crate.Destroy();
             }
         },
         {"ERROR ", ": objects/crate.gxs (stopped at byte ", ": damaged: "},
         "objects/crate.gxs"},
        {"a damaged model an entity shows",
         [](ReadMessagesTest& t) {
             std::string bytes = t.Entry("objects/crate.gxs");
             t.PackEntry("objects/crate.gxs", bytes.substr(0, bytes.size() / 2));
         },
         [] {
             // A local array gives FileName a modifiable name, which a string literal could not,
             // and it outlives the call. The other fields of the definition are zeroed.
             char file[] = "objects/crate.gxs";
             TVisualDef esi{};
             esi.FileName = file;
             EXPECT_EQ(g_pWorld->CreateObject(&esi), nullptr);
         },
         {"ERROR m_Clump=GpClumpStreamRead(Stream): objects/crate.gxs (stopped at byte ",
          ": damaged: ", "cannot load file <objects/crate.gxs>"},
         "objects/crate.gxs (stopped"},
        {"an empty model",
         [](ReadMessagesTest& t) { t.PackEntry("objects/crate.gxs", ""); },
         [] {
             C3dObject crate;
             crate.Load("objects/crate.gxs");
             crate.Destroy();
         },
         {"WARNING: objects/crate.gxs is empty: nothing is read from it"},
         "objects/crate.gxs"},
        {"an empty model an entity shows",
         [](ReadMessagesTest& t) { t.PackEntry("objects/crate.gxs", ""); },
         [] {
             char file[] = "objects/crate.gxs";
             TVisualDef esi{};
             esi.FileName = file;
             EXPECT_EQ(g_pWorld->CreateObject(&esi), nullptr);
         },
         {"WARNING: objects/crate.gxs is empty: nothing is read from it", "cannot load file <objects/crate.gxs>"},
         "is empty"},
        {"a damaged animation",
         [](ReadMessagesTest& t) { t.PackEntry("anims/cut.anm", t.Entry("objects/crate.gxs").substr(0, 40)); },
         [] {
             CAnimManager animations;
             // Damaged and missing files both give null, so only the message tells them apart.
             EXPECT_EQ(animations.LoadAnimationFromFile("anims/cut.anm"), nullptr);
             EXPECT_EQ(animations.LoadAnimationFromFile("anims/none.anm"), nullptr);
         },
         {"ERROR Anim=GtAnimAnimationRead(FileName): anims/cut.anm: damaged",
          "ERROR Anim=GtAnimAnimationRead(FileName): anims/none.anm: missing (neither in the pack nor in the data "
          "folder)"},
         "anims/cut.anm"},
        {"a world file that is not there",
         nullptr,
         [] { EXPECT_EQ(g_pWorld->LoadMap("worlds/none.world"), 1); },
         {"ERROR stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, FileName): worlds/none.world: missing "
          "(neither in the pack nor in the data folder)"},
         "worlds/none.world"},
        {"a world file cut short",
         [](ReadMessagesTest& t) {
             // The cut file is made from the sample's own level, so it starts like a real one and
             // ends early.
             const std::string bytes = FileBytes(t.root.path() + "/worlds/sample.level");
             t.root.write("worlds/cut.level", bytes.substr(0, bytes.size() / 3));
         },
         [] { EXPECT_EQ(g_pWorld->LoadMap("worlds/cut.level"), 1); },
         {"ERROR GxStreamFindChunk(stream, gxID_WORLD, NULL, NULL): worlds/cut.level (stopped at byte 12 of ",
          ": damaged: a chunk runs past its parent or the end of the file"},
         "worlds/cut.level"},
        {"a collision world that is no world",
         [](ReadMessagesTest& t) { t.root.write("worlds/text.world", "this is not a chunk file\x85\n"); },
         [] { EXPECT_EQ(g_pWorld->LoadColdet("worlds/text.world"), 1); },
         {"ERROR GxStreamFindChunk (Stream,gxID_WORLD ,0,0): worlds/text.world (stopped at byte "},
         "worlds/text.world"},
        {"a texture that is nowhere",
         nullptr,
         [] { EXPECT_EQ(AssignMaterID(7, "notexture"), 1); },
         {"ERROR Tex=GxTextureRead(TextureName,NULL): notexture: no image of that name"},
         "notexture"},
        {"a font that is not there",
         nullptr,
         [] { EXPECT_EQ(g_pRender->AddFont("nofont"), 1); },
         {"ERROR Font=Gt2dFontRead (FontName): cannot load font nofont: no file \"nofont.met\" on the font path"},
         "nofont"},
        {"a damaged font",
         [](ReadMessagesTest& t) { t.root.write("fonts/badfont.met", "METRICS9\n\x85\x85\n"); },
         [] { EXPECT_EQ(g_pRender->AddFont("fonts/badfont"), 1); },
         {"ERROR Font=Gt2dFontRead (FontName): cannot load font fonts/badfont: ", "badfont.met: "},
         "badfont"},
        {"bytes of a damaged map file",
         [](ReadMessagesTest& t) { t.root.write("maps/bytes.map", "map {\n \"lights\x85\xff\" on\n}\n"); },
         [] {
             // The raw bytes 0x85 and 0xFF inside the quoted token must come out as the plain text
             // \x85\xFF.
             CMapTarget target;
             EXPECT_EQ(LoadMapFile("maps/bytes.map", &target), 1);
         },
         {"ERROR (maps/bytes.map): unknown token 'lights\\x85\\xFF' (line 2)"},
         "unknown token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.damage) c.damage(*this);
        UseCopy();
        // Started after UseCopy(), so the game starts on this row's files.
        StartWorld();
        // A failing file is reported once however often it is read. Several rows damage the same
        // crate model and each expects its own message, so what earlier rows reported is forgotten
        // first.
        ForgetReadFailures();
        // Capture begins after the start-up and ends before the unloading, so only what the read
        // itself says is counted.
        testing::internal::CaptureStderr();
        c.read();
        const std::string said = testing::internal::GetCapturedStderr();
        UnloadGame();
        for (const std::string& part : c.said) EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
        size_t lines = 0;
        std::istringstream in(said);
        // The comparison adds 1 for a line that holds the text and 0 for any other, even if the
        // text stands in the line twice.
        for (std::string line; std::getline(in, line);) lines += line.find(c.once) != std::string::npos;
        EXPECT_EQ(lines, 1u) << "said once:\n" << said;
        // The bytes are taken as unsigned: where char is signed, 0x85 would be -123 and pass as
        // below 0x80.
        for (unsigned char b : said) EXPECT_LT(b, 0x80) << "a raw byte of the file:\n" << said;
    }
}

// The library's own error codes a damaged model or animation is refused
// with are said in words, not as numbers.
TEST_F(ReadMessagesTest, LibraryErrorsOfDamagedFilesAreSaidInWords) {
    UseCopy();
    const struct {
        int32_t plugin;
        // Two codes may share one wording, as the keyframe and layout errors do. A code without a
        // wording is shown as plugin and code, the code in hexadecimal: 99 becomes 0x63.
        uint32_t code;
        const char* reason;
    } cases[] = {
        {gxPLUGINIDWORLD, gpERRBADSTREAMDATA, "damaged: its counts or indices disagree with its data"},
        {gxPLUGINIDWORLD, gpERRTOOMANYVERTS, "damaged or too large: a geometry of 65536 vertices or more"},
        {gtANIMPLUGINID, gtANIMERRNOSCHEME, "damaged: an animation of a kind no reader knows"},
        {gtANIMPLUGINID, gtANIMERRBADDURATION, "damaged: its duration is no positive number"},
        {gtANIMPLUGINID, gtANIMERRBADKEYFRAMES, "damaged: its keyframes are inconsistent"},
        {gtANIMPLUGINID, gtANIMERRBADLAYOUT, "damaged: its keyframes are inconsistent"},
        {gxPLUGINIDWORLD, 99, "malformed (library error 2:0x63)"},
    };
    StartWorld();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        GxErrorInfo stale;
        // Takes out any error still pending, so the reason can come only from the code posted
        // next.
        GxErrorTake(&stale);
        GxErrorPostCode(c.plugin, c.code);
        // The file's name is not part of the reason returned.
        EXPECT_EQ(ReadFailureReason("objects/crate.gxs"), c.reason);
    }
    UnloadGame();
}
