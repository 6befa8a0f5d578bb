// Planar shadows of a crowd on the stand-in device: a camera looking down at
// four players standing on the lit floor of the sample level, one light high
// behind them, the two on the left close enough for their shadows to overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/gpteam.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9state.h"
#include "plugins/team/gpteamshadow.h"
#include "support/picture.h"
#include "d9_scene_fixture.h"
#include "d9_team_fixture.h"
#include "support/sample_data.h"

namespace d9teamshadow_test {
namespace {

constexpr float kPlane = 0.02f;  // the ground plane, just above the floor

class ShadowScene : public d9team_test::CrowdOnDevice {
protected:
    void SetUp() override {
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        Start(ksd3d::DefaultConfig());
    }
    void Start(const ksd3d::Config& config) {
        ASSERT_NO_FATAL_FAILURE(CrowdOnDevice::Start(config));
        places = {{14.0f, 0, 9.0f}, {14.25f, 0, 9.6f}, {16.8f, 0, 9.0f}, {15.6f, 0, 11.5f}};
        ASSERT_NO_FATAL_FAILURE(Scene());
        AimDown({15.3f, 7.0f, 2.5f}, 45.0f);
        ground = GxFrameCreate();
        light = GxFrameCreate();
        const GxV3d lift = {0, kPlane, 0}, lightAt = {15.0f, 10.0f, 20.0f};
        GxFrameTranslate(ground, &lift, gxCOMBINEREPLACE);
        GxFrameTranslate(light, &lightAt, gxCOMBINEREPLACE);
        ShadowLightAssign(&settings, light, ground);
        CastersSet({true, true, true, true});
        GxFrameSyncAll();
    }
    void TearDown() override {
        if (team) GpTeamAssignShadowSettings(team, nullptr);
        if (ground) GxFrameDispose(ground);
        if (light) GxFrameDispose(light);
        CrowdOnDevice::TearDown();
    }
    // The camera at `eye`, looking along +z and `pitch` degrees down.
    void AimDown(GxV3d eye, float pitch) {
        const float r = pitch * 3.14159265f / 180.0f, c = std::cos(r), s = std::sin(r);
        GxMatrix* m = GxFrameGetMatrix(frame);
        m->right = {1, 0, 0};
        m->up = {0, c, s};
        m->at = {0, -s, c};
        m->pos = eye;
        m->flags = gxMATRIXORTHONORMAL;
        GxFrameMarkDirty(frame);
    }
    void CastersSet(std::vector<bool> cast) {
        for (uint32_t i = 0; i < team->numPlayers; ++i)
            GpTeamPlayerSetShadowCasting(GpTeamGetPlayer(team, i), cast[i] ? 1 : 0);
    }
    static bool Shadow(const ksd3d::DrawRecord& d) { return d.renderStates[D3DRS_STENCILENABLE] != 0; }
    // The draw's vertex positions (FLOAT3 position element).
    static std::vector<GxV3d> Positions(const ksd3d::DrawRecord& d) {
        std::vector<GxV3d> out;
        for (const D3DVERTEXELEMENT9& e : d.declaration) {
            if (e.Stream == 0xFF || e.Usage != D3DDECLUSAGE_POSITION) continue;
            EXPECT_EQ(e.Type, D3DDECLTYPE_FLOAT3);
            const auto& s = d.streams[e.Stream];
            for (UINT v = 0; v < d.vertexCount; ++v) {
                GxV3d p;
                std::memcpy(&p, s.bytes.data() + size_t(v) * s.stride + e.Offset, sizeof p);
                out.push_back(p);
            }
        }
        return out;
    }
    static GxV3d Through(const D3DMATRIX& m, const GxV3d& p) {
        return {p.x * m._11 + p.y * m._21 + p.z * m._31 + m._41, p.x * m._12 + p.y * m._22 + p.z * m._32 + m._42,
                p.x * m._13 + p.y * m._23 + p.z * m._33 + m._43};
    }

    GpTeamShadowSettings settings{};
    GxFrame* ground = nullptr;
    GxFrame* light = nullptr;
};

// Pixels that differ between two frames.
std::vector<bool> Changed(const ksd3d::Image& a, const ksd3d::Image& b) {
    std::vector<bool> out(a.argb.size());
    for (size_t i = 0; i < a.argb.size(); ++i) out[i] = (a.argb[i] & 0xFFFFFF) != (b.argb[i] & 0xFFFFFF);
    return out;
}
int Red(uint32_t argb) { return int((argb >> 16) & 255); }

// Each player's two body meshes and two rigid parts are drawn once more,
// flattened onto the plane; the floor under a shadow is multiplied by 0.5
// once, also where the two left players' shadows overlap, and the frame's
// alpha is kept. The stencil holds 1 exactly where a shadow darkened.
TEST_F(ShadowScene, OverlappingShadowsDarkenTheFloorOnce) {
    ksd3d::Image none, left, right, both;
    GpTeamAssignShadowSettings(team, nullptr);
    ASSERT_TRUE(Frame(&none));
    GpTeamAssignShadowSettings(team, &settings);
    CastersSet({true, false, false, false});
    ASSERT_TRUE(Frame(&left));
    CastersSet({false, true, false, false});
    ASSERT_TRUE(Frame(&right));
    CastersSet({true, true, true, true});
    ASSERT_TRUE(Frame(&both));

    IDirect3DVertexShader9* plain = GpTeamShaderGet(gpTEAMSHADERSHADOW);
    size_t skinned = 0, rigid = 0;
    IDirect3DSurface9* target = nullptr;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        if (!Shadow(d)) continue;
        target = d.depthStencil;
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0xFF808080u);
        EXPECT_EQ(d.renderStates[D3DRS_STENCILREF], 1u);
        EXPECT_EQ(d.renderStates[D3DRS_STENCILFUNC], DWORD(D3DCMP_NOTEQUAL));
        if (d.vertexShader == plain) {
            ++skinned;
            continue;
        }
        // A rigid part's shadow: no shader, its vertices through the world
        // matrix (part LTM x shadow matrix) all lie on the ground plane.
        ++rigid;
        EXPECT_EQ(d.vertexShader, nullptr);
        EXPECT_EQ(d.vertexCount, 24u);
        for (const GxV3d& p : Positions(d)) EXPECT_NEAR(Through(d.world, p).y, kPlane, 1e-4f);
    }
    EXPECT_EQ(skinned, 4u * 2u);
    EXPECT_EQ(rigid, 4u * 2u);

    const std::vector<bool> a = Changed(none, left), b = Changed(none, right), all = Changed(none, both);
    size_t overlap = 0, darkened = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(both.argb[i] >> 24, 255u) << "alpha at " << i;
        if (!all[i]) continue;
        ++darkened;
        // Darkened pixels of the floor (grey 165) are 165 x 128 / 255.
        if (Red(none.argb[i]) == 165) {
            EXPECT_NEAR(Red(both.argb[i]), 83, 1) << i;
        }
        if (a[i] && b[i]) {
            ++overlap;
            EXPECT_EQ(both.argb[i], left.argb[i]) << "darkened twice at " << i;
        }
    }
    EXPECT_GT(overlap, 200u);
    EXPECT_GT(darkened, 2000u);
    // The stencil was set where the last frame's shadows landed.
    ASSERT_NE(target, nullptr);
    std::vector<float> z;
    std::vector<uint8_t> stencil;
    ASSERT_TRUE(ksd3d::ReadDepthStencil(target, &z, &stencil));
    ASSERT_EQ(stencil.size(), all.size());
    size_t marked = 0, markedDark = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (stencil[i] == 1) ++marked, markedDark += all[i] ? 1 : 0;
    EXPECT_EQ(markedDark, darkened);
    EXPECT_LE(marked, darkened + darkened / 50);  // a shadow pixel over black stays black
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "team_shadows.png", both.width, both.height,
                                          both.argb, 16, 0.02));
}

// The shadow pass leaves the stencil test off with its reference 1, not
// equal and replace; the library reads back those values, the ones the
// device holds, and a device reset before the next frame (drawn without
// shadows) rebuilds the same ones.
TEST_F(ShadowScene, StencilStatesReadBackAsTheShadowPassLeftThem) {
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    GxD9StateQueueSend();
    const struct {
        int32_t state;
        D3DRENDERSTATETYPE device;
        DWORD value;
    } cases[] = {
        {gxRENDERSTATESTENCILENABLE, D3DRS_STENCILENABLE, FALSE},
        {gxRENDERSTATESTENCILFAIL, D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
        {gxRENDERSTATESTENCILPASS, D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE},
        {gxRENDERSTATESTENCILFUNCTION, D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL},
        {gxRENDERSTATESTENCILFUNCTIONREF, D3DRS_STENCILREF, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        void* read = nullptr;
        ASSERT_TRUE(GxD9RenderStateRead(c.state, &read));
        EXPECT_EQ(DWORD(reinterpret_cast<intptr_t>(read)), c.value);
        DWORD held = 0xDEAD;
        ASSERT_EQ(Device()->GetRenderState(c.device, &held), D3D_OK);
        EXPECT_EQ(held, c.value);
    }
    GpTeamAssignShadowSettings(team, nullptr);
    ksd3d::SetDeviceState(Device(), ksd3d::DeviceState::NotReset);
    ASSERT_TRUE(Frame(&shown));
    const std::vector<ksd3d::DrawRecord>& draws = ksd3d::Draws(Device());
    ASSERT_FALSE(draws.empty());
    for (const auto& c : cases) EXPECT_EQ(draws.front().renderStates[c.device], c.value) << c.state;
}

// With fog on, the bodies' shadows take the fog shadow shader and every
// shadow draws with white fog, so a fogged shadow fades to no darkening; the
// scene's fog colour comes back after the shadows.
TEST_F(ShadowScene, FoggedShadowsUseTheFogShaderAndWhiteFog) {
    const DWORD blue = 0x005A8CC8;
    GxCameraSetFogDistance(camera, 4);
    ASSERT_TRUE(GxCameraBeginUpdate(camera));  // render states reach the queue inside an update
    ASSERT_TRUE(GxRenderStateSet(gxRENDERSTATEFOGENABLE, reinterpret_cast<void*>(intptr_t(1))));
    ASSERT_TRUE(GxRenderStateSet(gxRENDERSTATEFOGCOLOR, reinterpret_cast<void*>(intptr_t(blue))));
    ASSERT_TRUE(GxRenderStateSet(gxRENDERSTATEFOGTYPE, reinterpret_cast<void*>(intptr_t(gxFOGTYPELINEAR))));
    ASSERT_TRUE(GxCameraEndUpdate(camera));
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    IDirect3DVertexShader9* fogged = GpTeamShaderGet(gpTEAMSHADERSHADOWFOG);
    size_t skinned = 0, rigid = 0;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(Device())) {
        EXPECT_EQ(d.renderStates[D3DRS_FOGENABLE], DWORD(TRUE));
        if (!Shadow(d)) {
            EXPECT_EQ(d.renderStates[D3DRS_FOGCOLOR] & 0xFFFFFF, blue);
            continue;
        }
        EXPECT_EQ(d.renderStates[D3DRS_FOGCOLOR], 0xFFFFFFFFu);
        if (d.vertexShader == fogged)
            ++skinned;
        else if (d.vertexShader == nullptr)
            ++rigid;
        else
            ADD_FAILURE() << "a shadow drawn with another shader";
    }
    EXPECT_EQ(skinned, 4u * 2u);
    EXPECT_EQ(rigid, 4u * 2u);
    // The shadows come last; the scene's fog colour is queued again after them.
    DWORD fogColour = 0;
    GxD9RenderStatePeek(D3DRS_FOGCOLOR, &fogColour);
    EXPECT_EQ(fogColour & 0xFFFFFF, blue);
    ks_test::WritePng(ks_test::ArtifactPath("team_shadows_fog.png"), shown.width, shown.height, shown.argb);
}

// Devices whose shaders cannot hold the team's bones (S = 0): the skin
// plug-in skins the bodies, on the processor (no vertex shaders of 1.1) or
// with its own shaders (1.1 with 95 constants), and each body's shadows are
// drawn from the same block right after it: world = the body's frame x the
// shadow matrix. The picture is the hardware one.
struct ProcessorCase {
    const char* name;
    DWORD version, constants;
    bool skinShaders;
};

class ProcessorShadows : public ShadowScene, public ::testing::WithParamInterface<ProcessorCase> {
protected:
    void SetUp() override {
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        Start(ShaderConfig(GetParam().version, GetParam().constants));
    }
};

D3DMATRIX Product(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX o{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) o.m[r][c] += a.m[r][k] * b.m[k][c];
    return o;
}

TEST_P(ProcessorShadows, FollowEachBodyFromItsBlock) {
    const ProcessorCase& c = GetParam();
    ASSERT_EQ(GpTeamHardwareBoneLimit(), 0);
    ksd3d::Image shown;
    ASSERT_TRUE(Frame(&shown));
    const std::vector<ksd3d::DrawRecord>& draws = ksd3d::Draws(Device());
    size_t bodies = 0, rigid = 0;
    for (size_t i = 0; i < draws.size(); ++i) {
        const ksd3d::DrawRecord& d = draws[i];
        if (!Shadow(d)) continue;
        EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0xFF808080u);
        EXPECT_EQ(d.renderStates[D3DRS_STENCILFUNC], DWORD(D3DCMP_NOTEQUAL));
        if (d.vertexCount == 24) {
            ++rigid;
            continue;
        }
        // Body shadows come in pairs right after the body's two meshes, from the same vertices.
        ++bodies;
        const bool first = !Shadow(draws[i - 1]);
        const size_t body = first ? i - 2 : i - 3;
        ASSERT_GE(i, 3u);
        const ksd3d::DrawRecord& b = draws[body + (first ? 0 : 1)];
        EXPECT_FALSE(Shadow(draws[body])) << i;
        EXPECT_FALSE(Shadow(draws[body + 1])) << i;
        EXPECT_EQ(b.vertexCount, d.vertexCount) << i;
        EXPECT_EQ(b.baseVertex, d.baseVertex) << i;
        // The shader the body ended with (none on the processor path).
        EXPECT_EQ(d.vertexShader, draws[body + 1].vertexShader) << i;
        EXPECT_EQ(d.vertexShader != nullptr, c.skinShaders);
        if (!c.skinShaders) {
            // The processor-skinned vertices through the world matrix lie on the plane.
            for (const GxV3d& p : Positions(d)) EXPECT_NEAR(Through(d.world, p).y, kPlane, 1e-3f);
        } else {
            // The skin plug-in's shader reads (world x view x projection)^T from c0-c3.
            ASSERT_GE(d.vertexConstants.size(), 16u);
            const D3DMATRIX wvp = Product(Product(d.world, d.view), d.projection);
            for (int r = 0; r < 4; ++r)
                for (int col = 0; col < 4; ++col)
                    EXPECT_NEAR(d.vertexConstants[size_t(4 * r + col)], wvp.m[col][r], 1e-3f) << r << col;
            // ... and the world matrix flattens a point 1 m above the plane onto it.
            EXPECT_NEAR(Through(d.world, GxV3d{0, 1, 0}).y - Through(d.world, GxV3d{0, 0, 0}).y, 0.0f, 1e-4f);
        }
    }
    EXPECT_EQ(bodies, 4u * 2u);
    EXPECT_EQ(rigid, 4u * 2u);
    ks_test::WritePng(ks_test::ArtifactPath(std::string("team_shadows_") + c.name + ".png"), shown.width, shown.height,
                      shown.argb);
    EXPECT_TRUE(ks_test::MatchesReference("graphics/d3d9/reference", "team_shadows.png", shown.width, shown.height,
                                          shown.argb, 16, 0.02));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProcessorShadows,
                         ::testing::Values(ProcessorCase{"processor", D3DVS_VERSION(1, 0), 256, false},
                                           ProcessorCase{"skinshaders", D3DVS_VERSION(1, 1), 95, true}),
                         [](const testing::TestParamInfo<ProcessorCase>& i) { return std::string(i.param.name); });

// The texture factor of a strength (worked by hand: colour bytes
// round((1 - s) x 255), alpha 255; strengths outside 0-1 clamped) and the
// projection onto a tilted plane: p -> p + L (n . P - n . p).
TEST(TeamShadowMath, FactorAndProjection) {
    const struct {
        float strength;
        DWORD factor;
    } factors[] = {{0.0f, 0xFFFFFFFF}, {1.0f, 0xFF000000},  {0.5f, 0xFF808080},
                   {0.2f, 0xFFCCCCCC}, {-0.5f, 0xFFFFFFFF}, {1.5f, 0xFF000000}};
    for (const auto& f : factors) EXPECT_EQ(GpTeamShadowFactor(f.strength), f.factor) << f.strength;
    GpTeamPlayer p{};
    const float r = 1.0f / std::sqrt(2.0f);
    p.planeNormal = {0, r, r};  // tilted 45 degrees about x
    p.planePoint = {0, 1, 0};   // n . P = r
    p.shadowDirs[1] = {0.5f, 2.0f, -1.0f};
    GxMatrix m;
    GpTeamShadowMatrix(&m, &p, 1);
    EXPECT_EQ(m.flags, 0u);
    const GxV3d points[] = {{0, 0, 0}, {3, 2, 1}, {-1, 4, -2}};
    for (const GxV3d& q : points) {
        // By hand: t = n . P - n . q; q + L t.
        const float t = r - (r * q.y + r * q.z);
        const GxV3d want = {q.x + 0.5f * t, q.y + 2.0f * t, q.z - 1.0f * t};
        const GxV3d got = {q.x * m.right.x + q.y * m.up.x + q.z * m.at.x + m.pos.x,
                           q.x * m.right.y + q.y * m.up.y + q.z * m.at.y + m.pos.y,
                           q.x * m.right.z + q.y * m.up.z + q.z * m.at.z + m.pos.z};
        EXPECT_NEAR(got.x, want.x, 1e-5f);
        EXPECT_NEAR(got.y, want.y, 1e-5f);
        EXPECT_NEAR(got.z, want.z, 1e-5f);
    }
    // A direction with n . L = 1 (as the visibility step makes them) lands every point on the plane.
    p.shadowDirs[0] = {0.3f, std::sqrt(2.0f), 0.0f};
    GpTeamShadowMatrix(&m, &p, 0);
    for (const GxV3d& q : points) {
        const float y = q.x * m.right.y + q.y * m.up.y + q.z * m.at.y + m.pos.y;
        const float z = q.x * m.right.z + q.y * m.up.z + q.z * m.at.z + m.pos.z;
        EXPECT_NEAR(r * y + r * z, r, 1e-5f);
    }
}

}  // namespace
}  // namespace d9teamshadow_test
