// The visuals of the effect entities: each effect entity owns one CFXVisual
// that loads the models its definition names, places, shows, hides and
// animates them. CTracerFX stretches a bullet trail between two points and
// turns its flat side to the camera; CGunFireFX shows two muzzle-flash models
// at a hook of a parent object; CBrassFX throws shell cases out of a hook
// that fly, spin, bounce off the shot collision world and come to rest, kept
// in a bounded ring that reuses its oldest shell; CPartSysFX shows a clump of
// standard particle emitters for a limited time.
//
// The entity forwards its position, direction, ends, attachment, show and
// hide calls and runs Update from its own frame.
#pragma once
#include <cstdint>
#include <vector>

#include "core/sys/objects/object3d.h"
#include "graphics/gxmath.h"

struct GpAtomic;
struct GpClump;
struct GxFrame;

// What the visuals read of an effect entity's definition: the flags word (its
// low 16 bits are the particle blend type) and the two file names of its
// visual record (null or empty: not named).
struct TFXVisualDef {
    uint32_t flags;
    const char* FileName;   // "vis_data"
    const char* FileName2;  // "vis_data2"
};

// The largest number of shell cases one brass emitter keeps ("r_maxbrasscount").
extern int32_t g_MaxBrassCount;
// Seed handed to the next particle emitter a particle-system visual loads.
extern int32_t g_EmitterSeed;

// Rotation rows from a direction: at = d (kept as given), right = unit(d x Y)
// (unit(d x Z) when d is along Y), up = unit(right x at). The position stays.
void MatrixFromDirection(const float d[3], GxMatrix* m);
// The matrix of a hook: rows right, up, at and its position; with a parent
// hook, H x P.
void HookMatrix(const THook* hook, GxMatrix* m);

class CFXVisual {
public:
    virtual ~CFXVisual() {}
    virtual int32_t Init() { return 1; }
    // 0 loaded, 1 failed.
    virtual int32_t Load(const TFXVisualDef*) { return 1; }
    virtual int32_t Unload() { return 1; }
    virtual int32_t Update() { return 1; }
    virtual void Attach(I3dObject*, const THook*) {}
    virtual void SetPosition(const float*) {}
    virtual void GetPosition(float*) {}
    // Operations the entity interface carries with no work in any visual.
    virtual void Unused1(void*) {}
    virtual void Unused2(void*) {}
    virtual void Show() {}
    virtual void Hide() {}
    virtual void Unused3() {}
    virtual void SetEnds(const float*, const float*) {}
    virtual void SetDirection(const float*) {}
    virtual float GetParam() { return 0.0f; }
};

// Blend mode of a particle set-up: vertex-alpha flag, source and destination blend.
struct TPsBlendMode {
    uint8_t vertexAlpha;
    int32_t src;
    int32_t dst;
};
// Gives a particle atomic (one with standard emitters) its blend and particle
// render list and puts it into the world's particle list; other atomics are
// left alone. mode null: (1, source alpha, one).
GpAtomic* CB_AtomicSetRenderPartSys(GpAtomic* atomic, void* mode);
// The same for every atomic of a clump. 1.
int32_t SetupClumpPartSys(GpClump* clump, const TPsBlendMode* mode);
// Takes the atomic out of the world's particle list.
GpAtomic* RemoveFromPsList(GpAtomic* atomic, void*);

class CPartSysFX : public CFXVisual {
public:
    struct TPsData {
        float duration;  // D: emission-gap variation
        float total;     // T: life variation + life + emission-gap variation
    };
    ~CPartSysFX() override;
    int32_t Init() override;
    int32_t Load(const TFXVisualDef* def) override;
    int32_t Unload() override;
    int32_t Update() override;
    void SetPosition(const float* p) override;
    void GetPosition(float* p) override;
    void Show() override;
    void Hide() override;
    void SetDirection(const float* d) override;
    float GetParam() override { return m_PsData.total; }

    GpClump* m_Clump = nullptr;
    TPsData m_PsData = {0.0f, 0.0f};
    float m_Elapsed = 0.0f;
    uint16_t m_BlendType = 0;
};

class CTracerFX : public CFXVisual {
public:
    int32_t Init() override;
    int32_t Load(const TFXVisualDef* def) override;
    int32_t Unload() override;
    int32_t Update() override;
    void SetPosition(const float* p) override;
    void GetPosition(float* p) override;
    void Show() override;
    void Hide() override;
    void SetEnds(const float* a, const float* b) override;

    C3dObject m_Tracer;
    int32_t m_Shown = 0;
    float m_Start[3] = {};
    float m_End[3] = {};
};

class CGunFireFX : public CFXVisual {
public:
    int32_t Init() override;
    // Loads what is named; always 0.
    int32_t Load(const TFXVisualDef* def) override;
    int32_t Unload() override;
    int32_t Update() override;
    void Attach(I3dObject* parent, const THook* hook) override;
    void SetPosition(const float* p) override;
    void GetPosition(float* p) override;
    void Show() override;
    void Hide() override;
    void SetDirection(const float* d) override;

    C3dObject m_AFire;
    C3dObject m_BFire;
    int32_t m_Shown = 0;
    int32_t m_Loaded = 0;  // bit 0 m_AFire, bit 1 m_BFire
    float m_Direction[3] = {0.0f, 0.0f, 1.0f};
    GxMatrix m_Hook = {};
    GxFrame* m_ParentFrame = nullptr;
};

// How a shell emitter throws its shells: ejection speed (metres per
// second along the hook's at row), spin speed (degrees per second, negative
// turns clockwise about the hook's up row) and randomness (the spread of
// both, and of the direction, as a fraction).
struct TBrassParams {
    float speed;
    float spinSpeed;
    float randomness;
};
// The shells of the game's weapons.
const TBrassParams kDefaultBrassParams = {3.0f, -800.0f, 0.3f};
// The lowest type id of an entity a shell emitter keeps as its owner (the
// physical entities: items, weapons and characters).
const int32_t kBrassOwnerTypeMin = 256;

class CBrassFX : public CFXVisual {
public:
    struct TShell {
        GpAtomic* atomic;
        float launch[3];
        float axis[3];
        float spin;
        float fall[3];
        int32_t settled;
    };

    ~CBrassFX() override;
    int32_t Init() override;
    int32_t Load(const TFXVisualDef* def) override;
    int32_t Unload() override;
    int32_t Update() override;
    void Attach(I3dObject* parent, const THook* hook) override;
    // Ejects one shell.
    void Show() override;
    // Sets up the shell emitter from the description (Init gives the game's
    // default one). 0, or 1 without a description.
    int32_t InitParams(const TBrassParams* params);

    // Stores the pool's capacity (at least 1); shells beyond it are destroyed.
    void SetCapacity(int32_t capacity);
    // Fills the slot at the cursor with a shell leaving the world matrix w.
    void AddShell(const GxMatrix* w, const float velocity[3], const float axis[3], float spin);
    // One step of one shell over dt seconds.
    void StepShell(TShell* shell, float dt);

    GpClump* m_Clump = nullptr;
    GpAtomic* m_BaseAtomic = nullptr;
    std::vector<TShell> m_Shells;
    int32_t m_Capacity = 0;
    int32_t m_Cursor = 0;
    float m_Speed = 3.0f;
    float m_SpinSpeed = -800.0f;
    float m_Randomness = 0.3f;
    // The physical entity whose object the emitter was attached to, or null.
    void* m_Owner = nullptr;

private:
    void DestroyShell(TShell* shell);
};
