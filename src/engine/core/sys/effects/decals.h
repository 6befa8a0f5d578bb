// Blood and surface marks.
//
// CDecalPool is a fixed ring of decal models laid flat on surfaces: each new
// decal takes the oldest entry, and a pool with a fade count makes the older
// half of its ring transparent and small step by step, so decals disappear
// before they are overwritten. The world owns three pools (impacts, blood
// sprays, blood drops). CFXBloodSpray throws decals around a hit point, away
// from the shot; CFXBloodDropper drips them under a hook of an entity's 3D
// object (reached through the collision side's entity access). Both
// put decals only on surfaces whose game material accepts them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CEBase;
class I3dObject;
struct GpClump;
struct GxFrame;

// The longest decal file name kept (longer names are cut).
const size_t kDecalNameMax = 255;

class CDecalPool {
public:
    struct TEntry {
        GpClump* clump;
        float scale;
    };
    ~CDecalPool() { Clear(); }
    // Rebuilds the ring with size empty entries (cursor at the first) and the fade count.
    void Init(int32_t size, int32_t fadeCount);
    // Lays a decal model on the point, its back against the normal; with a
    // parent frame the decal follows it. angle 0 keeps the model's turn, a
    // negative angle picks one at random. A file without a model adds nothing.
    void Add(const float point[3], const float normal[3], GxFrame* parent, const char* fileName, float angle,
             float scale);
    // Fades the older half (when the pool has a fade count).
    void Update();
    void Fade(int32_t m);
    // Releases every entry's model.
    void Clear();

    int32_t Size() const { return static_cast<int32_t>(m_Entries.size()); }
    int32_t Cursor() const { return m_Cursor; }
    int32_t FadeCount() const { return m_FadeCount; }
    const TEntry& Entry(int32_t i) const { return m_Entries[static_cast<size_t>(i)]; }

private:
    std::vector<TEntry> m_Entries;
    int32_t m_Cursor = 0;
    int32_t m_FadeCount = 0;
};

// Takes a decal model out of its parent frame and the render world and destroys it; clears the entry.
void DestroyWorldClump(CDecalPool::TEntry* entry);
// The turn of a decal laid along a->b on a surface of normal n, in degrees; -1 when a->b is along n.
float GetDecalAngle(const float a[3], const float b[3], const float n[3]);

// The most droplets one spray throws (a trace each), whatever its droplet
// count and strength: a rifle shot of the sample (10 droplets x 25 damage)
// throws 250, a mission's scripted blow of 1000 damage 10,000; the bound
// keeps the droplets of any hit the game plays (and so its random sequence)
// and a hit of absurd strength to a frame's work.
const int32_t kMaxSprayThrows = 65536;

struct TBloodSprayDesc {
    const char* filename;
    float distmin, distmax;
    float sizemax[2];
    int32_t numdroplets;
    int32_t type;
};

class CFXBloodSpray {
public:
    int32_t Init(const TBloodSprayDesc& desc);
    // Throws droplet count x factor droplets from the hit point against the
    // shot direction; at most droplet count of them lay a decal.
    void Spray(const float point[3], const float direction[3], float factor);
    // Decals placed by the last Spray (for the caller's statistics and tests).
    int32_t m_Placed = 0;

private:
    float m_DistMin = 0, m_DistMax = 0;
    float m_HalfSize[2] = {0, 0};
    int32_t m_NumDroplets = 0;
    std::string m_FileName;
    int32_t m_Type = 0;
};

struct TBloodDropperInfo {
    CEBase* Parent;  // the entity the dropper hangs on (on its 3D object's frame)
    float Hook[3];
    float DropletPeriod;
    float Randomization;
    const char* DecalFileName;
};

class CFXBloodDropper {
public:
    CFXBloodDropper();
    ~CFXBloodDropper() { Destroy(); }
    CFXBloodDropper(const CFXBloodDropper&) = delete;
    CFXBloodDropper& operator=(const CFXBloodDropper&) = delete;
    // 0, or 1 after the failing check's message.
    int32_t Create(const TBloodDropperInfo* info);
    void SetRate(float rate);
    // Drops what the rate gives over the frame time.
    void Update();
    void Destroy();
    // One droplet straight from the hook (the randomization turns it).
    void Drop();

    float Accumulator() const { return m_Accum; }
    int32_t Dropped() const { return m_Dropped; }
    // The last droplet's trace, for checks.
    float m_LastStart[3] = {0, 0, 0}, m_LastEnd[3] = {0, 0, 0};

private:
    std::string m_FileName;
    float m_Period = 0;
    float m_Accum = 0;
    float m_Rate = 0;
    GxFrame* m_Frame = nullptr;
    CEBase* m_Parent = nullptr;
    float m_Randomization = 0;
    int32_t m_Dropped = 0;
};
