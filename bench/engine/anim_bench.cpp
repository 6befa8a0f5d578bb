// A crowd of animated people: 100 human bodies, each playing three looping
// clips at once (walk, run and strafe, weights 0.5, 0.3 and 0.2, every body
// at its own phase), a 60th of a second a frame.
//
//   BM_People100x3Channels_Ours: the bodies' own animation layer as the
//       game drives it (C3dObject::Update): each slot's interpolator
//       sampled at its time, the three blended by weight into the base
//       pose, the skeleton's matrices rebuilt.
//   BM_People100x3Channels_Glm: the same work as a plain loop over the same
//       keys with GLM (compiled -O3): per body, clip and bone a key cursor
//       moved forward, the slerp and mix between the two keys, the three
//       samples blended by the same running weights (slerp and mix), the
//       quaternion made a matrix and multiplied with its parent's.
//   Both sides' last frames are checked against each other: every bone
//   matrix of every body within 2e-3.
// Run from the build's bin folder (the sample data lives in bin/data).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/animator/animmanager.h"
#include "core/sys/objects/object3d.h"
#include "graphics/gphanim.h"
#include "graphics/gtanim.h"
#include "graphics/gxframe.h"
#include "sample_level_session.h"
#include "win32/engine.h"

namespace {

constexpr int kPeople = 100;
constexpr int kChannels = 3;
constexpr float kFrame = 1.0f / 60.0f;
const char* const kBody = "objects/human_enemy1.gxs";
const char* const kClips[kChannels] = {"anims/human/walk.anm", "anims/human/run.anm", "anims/human/strafe_l.anm"};
constexpr float kWeights[kChannels] = {0.5f, 0.3f, 0.2f};

// Each body's clips start at their own offsets.
float Phase(int person, int channel) { return 0.037f * float(person) + 0.11f * float(channel); }

// One clip's keys node by node (a node's keys in time order).
struct ClipKeys {
    float duration = 0.0f;
    std::vector<std::vector<float>> time;
    std::vector<std::vector<glm::quat>> q;
    std::vector<std::vector<glm::vec3>> t;
};

ClipKeys KeysOf(const GtAnimAnimation* anim, int nodes) {
    ClipKeys k;
    k.duration = anim->duration;
    k.time.resize(size_t(nodes));
    k.q.resize(size_t(nodes));
    k.t.resize(size_t(nodes));
    const auto* frames = static_cast<const GpHAnimQuatKeyFrame*>(anim->pFrames);
    // The first keys are nodes 0..n-1 in order; every later key follows its
    // node's previous key (its predecessor), so it belongs to that node.
    std::vector<int> nodeOf(size_t(anim->numFrames), -1);
    for (int f = 0; f < anim->numFrames; ++f) {
        const GpHAnimQuatKeyFrame& key = frames[f];
        const int node = f < nodes ? f : (key.prevFrame ? nodeOf[size_t(key.prevFrame - frames)] : -1);
        nodeOf[size_t(f)] = node;
        if (node < 0) continue;
        k.time[size_t(node)].push_back(key.time);
        k.q[size_t(node)].push_back(glm::quat(key.q.w, key.q.x, key.q.y, key.q.z));
        k.t[size_t(node)].push_back(glm::vec3(key.t.x, key.t.y, key.t.z));
    }
    return k;
}

glm::mat4 Glm(const GxMatrix& m) {
    return glm::mat4(glm::vec4(m.right.x, m.right.y, m.right.z, 0), glm::vec4(m.up.x, m.up.y, m.up.z, 0),
                     glm::vec4(m.at.x, m.at.y, m.at.z, 0), glm::vec4(m.pos.x, m.pos.y, m.pos.z, 1));
}

// The bodies, their clips and the skeleton's layout, made once.
struct Crowd {
    SampleLevelSession session;
    std::unique_ptr<CAnimManager> anims;
    std::vector<std::unique_ptr<C3dObject>> people;
    std::vector<std::unique_ptr<TAnimSlot>> slots;
    GtAnimAnimation* clips[kChannels] = {};
    int nodes = 0;
    std::vector<int> parent;       // per node; -1: the body's start matrix
    std::vector<glm::mat4> start;  // per body
    bool ok = false;
    const char* why = "the sample level did not start";
};

Crowd* g_Crowd = nullptr;

void ReleaseCrowd() {
    if (!g_Crowd) return;
    for (auto& p : g_Crowd->people) p->Destroy();
    g_Crowd->people.clear();
    g_Crowd->slots.clear();
    g_pAnimManager = nullptr;
    g_Crowd->anims.reset();
    StopSampleLevel(&g_Crowd->session);
    delete g_Crowd;
    g_Crowd = nullptr;
}

// The people as the game poses them: the idle as the base animation, then
// the three clips as whole-body slots.
Crowd* TheCrowd() {
    if (g_Crowd) return g_Crowd;
    ReleaseKeptSampleLevel();
    g_Crowd = new Crowd;
    Crowd& c = *g_Crowd;
    c.session = StartSampleLevel("KsAnimBench");
    KeepSampleLevelLoaded(ReleaseCrowd);
    if (!c.session.ok) return g_Crowd;
    c.anims = std::make_unique<CAnimManager>();
    g_pAnimManager = c.anims.get();
    GtAnimAnimation* idle = c.anims->LoadAnimationFromFile("anims/human/idle.anm");
    for (int k = 0; k < kChannels; ++k) c.clips[k] = c.anims->LoadAnimationFromFile(kClips[k]);
    c.why = "the clips did not load";
    if (!idle || !c.clips[0] || !c.clips[1] || !c.clips[2]) return g_Crowd;
    g_TotalTime = 0.0f;
    for (int p = 0; p < kPeople; ++p) {
        auto body = std::make_unique<C3dObject>();
        c.why = "a body did not load or take the idle";
        if (body->Load(kBody) != 1 || body->SetAnimation(idle) != 0) return g_Crowd;  // Load: 1 read
        const float at[3] = {float(p % 10), 0.0f, float(p / 10)};
        body->SetPosition(at);
        for (int k = 0; k < kChannels; ++k) {
            auto slot = std::make_unique<TAnimSlot>();
            slot->anim = c.clips[k];
            slot->weight = kWeights[k];
            slot->startTime = 0.0f;
            slot->endTime = -1.0f;  // loops
            slot->length = c.clips[k]->duration;
            slot->tmStOffset = std::fmod(Phase(p, k), c.clips[k]->duration);
            c.why = "a clip's slot was refused";
            if (body->AddAnimation(slot.get()) != 0) return g_Crowd;
            body->GetAnimList()->push_back(slot.get());
            c.slots.push_back(std::move(slot));
        }
        GpHAnimHierarchy* h = body->Hier();
        if (!h) return g_Crowd;
        GxFrame* above = h->parentFrame ? GxFrameGetParent(h->parentFrame) : nullptr;
        c.start.push_back(above ? Glm(*GxFrameGetLTM(above)) : glm::mat4(1.0f));
        c.people.push_back(std::move(body));
    }
    GpHAnimHierarchy* h = c.people[0]->Hier();
    c.nodes = h->numNodes;
    c.why = "a clip does not fit the skeleton";
    for (int k = 0; k < kChannels; ++k)
        if (GtAnimAnimationGetNumNodes(c.clips[k]) != c.nodes) return g_Crowd;
    // The parents as the hierarchy's push and pop flags give them.
    std::vector<int> stack;
    int current = -1;
    for (int i = 0; i < c.nodes; ++i) {
        c.parent.push_back(current);
        const int32_t f = h->pNodeInfo[i].flags & 3;
        if (f == gpHANIMPUSHPARENTMATRIX) {
            stack.push_back(current);
            current = i;
        } else if (f == gpHANIMPOPPARENTMATRIX) {
            current = stack.empty() ? -1 : stack.back();
            if (!stack.empty()) stack.pop_back();
        } else if (f == 0) {
            current = i;
        }
    }
    c.ok = true;
    return g_Crowd;
}

// ---- the peer: a GLM loop over flat local copies of the same keys ----

struct PeerData {
    int nodes = 0;
    std::vector<int> parent;
    std::vector<glm::mat4> start;  // per body
    ClipKeys clips[kChannels];
};

// Per body: the clips' times, the key cursors (channel-major) and the bone matrices.
struct PeerBody {
    float time[kChannels];
    std::vector<int> cursor;
    std::vector<glm::mat4> world;
};

const PeerData& ThePeerData() {
    static PeerData d;
    static bool made = false;
    if (made || !TheCrowd()->ok) return d;
    made = true;
    const Crowd& c = *TheCrowd();
    d.nodes = c.nodes;
    d.parent = c.parent;
    d.start = c.start;
    for (int k = 0; k < kChannels; ++k) d.clips[k] = KeysOf(c.clips[k], c.nodes);
    return d;
}

std::vector<PeerBody> StartBodies(const PeerData& d) {
    std::vector<PeerBody> bodies(kPeople);
    for (int p = 0; p < kPeople; ++p) {
        for (int k = 0; k < kChannels; ++k) bodies[size_t(p)].time[k] = std::fmod(Phase(p, k), d.clips[k].duration);
        bodies[size_t(p)].cursor.assign(size_t(kChannels * d.nodes), 0);
        bodies[size_t(p)].world.assign(size_t(d.nodes), glm::mat4(1.0f));
    }
    return bodies;
}

// One frame of one body: the clips' times moved on (wrapping as the bodies'
// slots wrap), per bone the three samples blended by the running weights,
// the local matrix and its product with the parent's.
inline void PeerFrame(const PeerData& d, const glm::mat4& start, PeerBody& b) {
    for (int k = 0; k < kChannels; ++k) {
        const float duration = d.clips[k].duration;
        const float next = b.time[k] + kFrame;
        if (next - duration < 0.0f) {
            b.time[k] = next;
        } else {
            b.time[k] = next - duration;
            for (int i = 0; i < d.nodes; ++i) b.cursor[size_t(k * d.nodes + i)] = 0;
        }
    }
    for (int i = 0; i < d.nodes; ++i) {
        glm::quat q(1.0f, 0.0f, 0.0f, 0.0f);
        glm::vec3 t(0.0f);
        float sum = 0.0f;
        for (int k = 0; k < kChannels; ++k) {
            const ClipKeys& clip = d.clips[k];
            const float* times = clip.time[size_t(i)].data();
            const glm::quat* qs = clip.q[size_t(i)].data();
            const glm::vec3* ts = clip.t[size_t(i)].data();
            const int last = int(clip.time[size_t(i)].size()) - 1;
            int& j = b.cursor[size_t(k * d.nodes + i)];
            const float now = b.time[k];
            while (j + 1 < last && times[j + 1] <= now) ++j;
            const float span = times[j + 1] - times[j];
            const float u = span != 0.0f ? (now - times[j]) / span : 1.0f;
            const glm::quat sq = glm::slerp(qs[j], qs[j + 1], u);
            const glm::vec3 st = glm::mix(ts[j], ts[j + 1], u);
            sum += kWeights[k];
            const float f = kWeights[k] / sum;
            q = k == 0 ? sq : glm::slerp(q, sq, f);
            t = k == 0 ? st : glm::mix(t, st, f);
        }
        glm::mat4 local = glm::mat4_cast(q);
        local[3] = glm::vec4(t, 1.0f);
        const int p = d.parent[size_t(i)];
        b.world[size_t(i)] = (p < 0 ? start : b.world[size_t(p)]) * local;
    }
}

void PeerFrames(const PeerData& d, std::vector<PeerBody>& bodies) {
    for (int p = 0; p < kPeople; ++p) PeerFrame(d, d.start[size_t(p)], bodies[size_t(p)]);
}

// ---- ours ----

// The bodies back at their start phases (each slot starts again at its offset).
void RestartPeople(Crowd& c) {
    for (auto& p : c.people)
        for (TAnimSlot* slot : *p->GetAnimList()) p->AddAnimation(slot);
    g_TotalTime = 0.0f;
}

void PeopleFrame(Crowd& c) {
    g_TotalTime += kFrame;
    g_FrameTime = kFrame;
    for (auto& p : c.people) p->Update(kFrame);
}

bool Close(const GxMatrix& m, const glm::mat4& g) {
    const GxV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r)
            if (!(std::fabs((&rows[c]->x)[r] - g[c][r]) <= 2e-3f)) return false;
    return true;
}

// Both sides `frames` frames on from the start phases; every bone of every body compared.
bool BothAgree(Crowd& c, int64_t frames, const std::vector<PeerBody>* peerDone, const char** why) {
    const PeerData& d = ThePeerData();
    std::vector<PeerBody> peer;
    if (peerDone) {
        peer = *peerDone;
    } else {
        peer = StartBodies(d);
        for (int64_t f = 0; f < frames; ++f) PeerFrames(d, peer);
    }
    if (peerDone) {
        RestartPeople(c);
        for (int64_t f = 0; f < frames; ++f) PeopleFrame(c);
    }
    for (int p = 0; p < kPeople; ++p) {
        const GxMatrix* ours = c.people[size_t(p)]->Hier()->pMatrixArray;
        for (int i = 0; i < c.nodes; ++i)
            if (!Close(ours[i], peer[size_t(p)].world[size_t(i)])) {
                *why = "bone matrices differ between the bodies and the GLM loop";
                return false;
            }
    }
    return true;
}

void BM_People100x3Channels_Ours(benchmark::State& state) {
    Crowd* c = TheCrowd();
    if (!c->ok) {
        state.SkipWithError(c->why);
        return;
    }
    RestartPeople(*c);
    int64_t frames = 0;
    for (auto _ : state) {
        PeopleFrame(*c);
        ++frames;
        benchmark::DoNotOptimize(c->people[0]->Hier()->pMatrixArray);
    }
    state.SetItemsProcessed(state.iterations() * kPeople);
    const char* why = nullptr;
    if (!BothAgree(*c, frames, nullptr, &why)) state.SkipWithError(why);
}
// Goal: <= 1.2x BM_People100x3Channels_Glm.
BENCHMARK(BM_People100x3Channels_Ours)->Unit(benchmark::kMicrosecond);

void BM_People100x3Channels_Glm(benchmark::State& state) {
    Crowd* c = TheCrowd();
    if (!c->ok) {
        state.SkipWithError(c->why);
        return;
    }
    const PeerData& d = ThePeerData();
    std::vector<PeerBody> bodies = StartBodies(d);
    int64_t frames = 0;
    for (auto _ : state) {
        PeerFrames(d, bodies);
        ++frames;
        benchmark::DoNotOptimize(bodies.data());
    }
    state.SetItemsProcessed(state.iterations() * kPeople);
    const char* why = nullptr;
    if (!BothAgree(*c, frames, &bodies, &why)) state.SkipWithError(why);
}
// The peer: a plain -O3 GLM loop doing the same slerps, blends and matrix products.
BENCHMARK(BM_People100x3Channels_Glm)->Unit(benchmark::kMicrosecond);

}  // namespace
