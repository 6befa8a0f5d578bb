// The level descriptions the sample levels are built from: what a
// description's lines become, how its light is baked, and how a faulty one
// is refused (by the reader with its file, line and reason; by the level
// builder without writing anything).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "bake.h"
#include "leveldesc.h"
#include "levelmesh.h"
#include "raygrid.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// The smallest level the builder takes: a ground and a player's start.
const char* const kHeader =
    "level test\n"                   // 1
    "material floor concrete01 4\n"  // 2
    "ground floor 0 0 20 20\n"       // 3
    "spawn player 2 0 2 0\n";        // 4

struct BadCase {
    const char* what;
    const char* text;  // follows kHeader unless `whole`
    bool whole;
    const char* where;   // "<file>:<line>:"
    const char* reason;  // a part of the reason
};

}  // namespace

// Each fault is refused with the file, the line it stands on and why.
TEST(LevelDescription, AFaultyDescriptionIsRefusedWithItsFileLineAndReason) {
    const BadCase cases[] = {
        {"unknown word", "tower floor 1 2 3\n", false, "t.lvl:5:", "unknown keyword 'tower'"},
        {"not a number", "box floor 1 0 1 2 x 2\n", false, "t.lvl:5:", "'x' is not a number"},
        {"material used before its line", "box stone 1 0 1 2 2 2\n", false,
         "t.lvl:5:", "material 'stone' is not defined"},
        {"empty box", "box floor 1 0 1 1 2 2\n", false, "t.lvl:5:", "has no extent"},
        {"wall along neither axis", "wall floor 0 0 5 5 0 3 0.3\n", false, "t.lvl:5:", "runs along x or along z"},
        {"opening past the wall's end", "wall floor 0 5 10 5 0 3 0.3 door 9 2 2\n", false,
         "t.lvl:5:", "past the wall's end"},
        {"openings over each other", "wall floor 0 5 10 5 0 3 0.3 door 2 2 2 window 3 2 1 1\n", false,
         "t.lvl:5:", "overlap"},
        {"region id 0", "region 0 0 0 0 1 1 1\n", false, "t.lvl:5:", "1..65535"},
        {"region id past 65535", "region 65536 0 0 0 1 1 1\n", false, "t.lvl:5:", "1..65535"},
        {"node inside a solid", "box floor 5 0 5 7 3 7\nnode 6 0 6\n", false, "t.lvl:6:", "inside the solid of line 5"},
        {"spawn point inside a solid", "box floor 5 0 5 7 3 7\nspawn enemy 6 0 6 0\n", false,
         "t.lvl:6:", "spawn point lies inside the solid of line 5"},
        {"a format word as a material", "material door door01 1\n", false, "t.lvl:5:", "cannot name a material"},
        {"occlusion out of range", "occlusion 0.5\n", false, "t.lvl:5:", "1..100"},
        {"shine past 1", "material tin metalpaint01 2 shine 1.5\n", false, "t.lvl:5:", "shine must be above 0"},
        {"bump of 0", "material tin metalpaint01 2 bump 0\n", false, "t.lvl:5:", "bump must be above 0"},
        {"shine twice", "material tin metalpaint01 2 shine 0.2 shine 0.3\n", false, "t.lvl:5:", "given twice"},
        {"bump without a value", "material tin metalpaint01 2 bump\n", false, "t.lvl:5:", "'bump' needs a value"},
        {"a word after the scale", "material tin metalpaint01 2 glow 1\n", false, "t.lvl:5:", "unexpected 'glow'"},
        {"words left over", "detail 1 2\n", false, "t.lvl:5:", "unexpected '2'"},
        {"no level line", "material floor concrete01 4\nground floor 0 0 5 5\nspawn player 1 0 1 0\n", true,
         "t.lvl:3:", "no 'level' line"},
        {"no ground", "level a\nspawn player 1 0 1 0\n", true, "t.lvl:2:", "no ground or solids"},
        {"no player", "level a\nmaterial floor concrete01 4\nground floor 0 0 5 5\n", true,
         "t.lvl:3:", "no 'spawn player'"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.what);
        ks_level::Level level;
        std::string error;
        const std::string text = c.whole ? std::string(c.text) : std::string(kHeader) + c.text;
        EXPECT_FALSE(ks_level::ParseText("t.lvl", text, &level, &error));
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// A wall's openings cut it into pieces round them; a material after one
// closes it; the occlusion reach and the lamps are read as written.
TEST(LevelDescription, ReadsWallsOpeningsAndLight) {
    ks_level::Level level;
    std::string error;
    ASSERT_TRUE(ks_level::ParseText("t.lvl",
                                    std::string(kHeader) +
                                        "material leaf door01 1 bump 1 shine 0.1\n"
                                        "material tin metalpaint01 2 shine 0.25\n"
                                        "occlusion 30\n"
                                        "wall floor 0 10 10 10 0 3 0.2 door 2 1 2 leaf window 6 2 1 1\n"
                                        "lamp 5 2.5 5 8 0.8 0.7 0.6\n",
                                    &level, &error))
        << error;
    EXPECT_FLOAT_EQ(level.occlusion, 30);
    // Shine and relief in either order; a material without them has neither.
    ASSERT_EQ(level.materials.size(), 3u);
    EXPECT_FLOAT_EQ(level.materials[0].shine, 0);
    EXPECT_FLOAT_EQ(level.materials[0].bump, 0);
    EXPECT_FLOAT_EQ(level.materials[1].bump, 1);
    EXPECT_FLOAT_EQ(level.materials[1].shine, 0.1f);
    EXPECT_FLOAT_EQ(level.materials[2].shine, 0.25f);
    EXPECT_FLOAT_EQ(level.materials[2].bump, 0);
    ASSERT_EQ(level.lamps.size(), 1u);
    EXPECT_FLOAT_EQ(level.lamps[0].radius, 8);
    // The door is closed by its leaf, seen from both sides; the window stays open.
    ASSERT_EQ(level.panels.size(), 2u);
    for (const ks_level::Panel& p : level.panels) {
        EXPECT_FLOAT_EQ(p.lo.x, 2);
        EXPECT_FLOAT_EQ(p.hi.x, 3);
        EXPECT_FLOAT_EQ(p.hi.y, 2);
    }
    // No piece of the wall fills either opening (at wall height 1.5, x 2.2..2.8 and 6.2..7.8).
    for (const ks_level::Box& b : level.boxes) {
        if (b.lo.z < 9) continue;  // the ground
        for (float x : {2.5f, 7.0f})
            EXPECT_FALSE(b.lo.x < x && b.hi.x > x && b.lo.y < 1.5f && b.hi.y > 1.5f)
                << "a piece from x " << b.lo.x << " to " << b.hi.x << " covers x " << x;
    }
}

namespace {

// Counts the drawn triangles facing straight down over the point (x, z).
int DownFacesOver(const ks_level::Mesh& m, float x, float z) {
    int n = 0;
    for (const ks_level::Tri& t : m.tris) {
        const ks_level::Vertex &a = m.vertices[t.a], &b = m.vertices[t.b], &c = m.vertices[t.c];
        if (a.n.y > -0.99f) continue;
        const float x0 = std::min({a.p.x, b.p.x, c.p.x}), x1 = std::max({a.p.x, b.p.x, c.p.x});
        const float z0 = std::min({a.p.z, b.p.z, c.p.z}), z1 = std::max({a.p.z, b.p.z, c.p.z});
        if (x >= x0 && x <= x1 && z >= z0 && z <= z1) ++n;
    }
    return n;
}

// The light baked into the drawn vertex nearest to p with normal n.
ks_level::Rgba LightAt(const ks_level::Mesh& m, const std::vector<ks_level::Rgba>& light, ks_level::V3 p,
                       ks_level::V3 n) {
    size_t best = 0;
    float bestD = 1e30f;
    for (size_t i = 0; i < m.vertices.size(); ++i) {
        const ks_level::Vertex& v = m.vertices[i];
        if (v.n.x * n.x + v.n.y * n.y + v.n.z * n.z < 0.99f) continue;
        const float d = (v.p.x - p.x) * (v.p.x - p.x) + (v.p.y - p.y) * (v.p.y - p.y) + (v.p.z - p.z) * (v.p.z - p.z);
        if (d < bestD) bestD = d, best = i;
    }
    return light[best];
}

}  // namespace

// A slab over the floor shows its underside; a crate-like box standing on
// the floor has none. Under a roof the floor is darker than in the open,
// and a lamp under the roof lights the floor below it.
TEST(LevelDescription, UndersidesOfRaisedSolidsAndTheShadeOfARoof) {
    // The sun stands high in the north: the slab 3 m up shades the floor under its middle.
    const std::string base = std::string(kHeader) +
                             "sun 0 60 0.6 0.6 0.6\n"
                             "ambient 0.4 0.4 0.4\n"
                             "box floor 2 0 12 4 1 14\n"
                             "box floor 8 3 8 16 3.3 16\n";
    auto build = [&](const std::string& extra, ks_level::Level* level) {
        std::string error;
        EXPECT_TRUE(ks_level::ParseText("t.lvl", base + extra, level, &error)) << error;
    };
    ks_level::Level open, roofed, lit;
    build("", &open);
    build("occlusion 20\n", &roofed);
    build("occlusion 20\nlamp 12 2.5 12 6 1 1 1\n", &lit);

    const ks_level::Mesh mesh = ks_level::BuildRenderMesh(open);
    EXPECT_GT(DownFacesOver(mesh, 12, 12), 0) << "the slab's underside";
    EXPECT_EQ(DownFacesOver(mesh, 3, 13), 0) << "a box on the floor";

    auto floorLight = [](const ks_level::Level& level, float x, float z) {
        const ks_level::Mesh m = ks_level::BuildRenderMesh(level);
        const ks_level::RayGrid grid(ks_level::BuildCollisionMesh(level));
        const std::vector<ks_level::Rgba> light = ks_level::Bake(level, m, grid);
        const ks_level::Rgba c = LightAt(m, light, {x, 0, z}, {0, 1, 0});
        return int(c.r) + int(c.g) + int(c.b);
    };
    const int openFloor = floorLight(roofed, 18, 3), underRoof = floorLight(roofed, 12, 12);
    EXPECT_LT(underRoof * 2, openFloor) << "the floor under the slab keeps most of the sky's light";
    // With the yard's short reach the slab 3 m up still shades; the far reach shades more.
    EXPECT_LT(underRoof, floorLight(open, 12, 12));
    EXPECT_GT(floorLight(lit, 12, 12), underRoof + 3 * 100) << "the lamp under the slab";
}

namespace ks_test {
// The level builder's path, which the build writes into a source of this
// program (tools/CMakeLists.txt).
extern const char* const kLevelBuilder;
}  // namespace ks_test

namespace {

// Runs the level builder the build names (the plain build's when this one
// imports its data tools); its exit status, its messages in *err.
int RunBuilder(const std::string& data, const std::string& descriptions, std::string* err) {
    const fs::path exe = ks_test::kLevelBuilder;
    const std::string log = data + "/builder.log";
    const std::string cmd = "'" + exe.string() + "' '" + data + "' '" + descriptions + "' 2>'" + log + "' >/dev/null";
    const int status = std::system(cmd.c_str());
    FILE* f = std::fopen(log.c_str(), "rb");
    err->clear();
    if (f) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) err->append(buf, n);
        std::fclose(f);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// One faulty description among good ones stops the builder with 1 before
// any level is written; the good ones alone are written in full.
TEST(LevelBuilder, AFaultyDescriptionStopsTheBuildAndNothingIsWritten) {
    ks_test::TempDir dir;
    dir.write("levels/a.lvl", kHeader);
    dir.write("levels/b.lvl", std::string("level b\nmaterial floor concrete01 4\nground floor 0 0 20 20\n"
                                          "spawn player 2 0 2 0\nbox floor 1 0 1 1 2 2\n"));
    const std::string data = dir.path() + "/data";
    fs::create_directories(data);
    std::string err;
    EXPECT_EQ(RunBuilder(data, dir.path() + "/levels", &err), 1);
    EXPECT_NE(err.find("b.lvl:5: 'box' has no extent"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(data + "/worlds")) << "a level was written";

    fs::remove(dir.path() + "/levels/b.lvl");
    EXPECT_EQ(RunBuilder(data, dir.path() + "/levels", &err), 0) << err;
    for (const char* f : {"worlds/test.level", "worlds/test_col.world", "worlds/test_regions.level", "worlds/test.sky",
                          "worlds/test.nodes", "textures/sky_test.png"})
        EXPECT_TRUE(fs::exists(data + "/" + f)) << f;
}
