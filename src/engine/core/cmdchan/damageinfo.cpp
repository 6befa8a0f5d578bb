// The damage record (see damageinfo.h).
#include "core/cmdchan/damageinfo.h"

#include "core/entities/physical.h"
#include "core/sys/mathutil.h"

// Leaves pose as it was, so a record made on the stack holds no usable pose until its maker fills
// one in, as MakeKillDamage does.
TDamageInfo* TDamageInfo::Init() {
    attacker = nullptr;
    VecSet(hitPos, 0.0f, 0.0f, 0.0f);
    damage = 0.0f;
    VecSet(normal, 0.0f, 0.0f, 0.0f);
    VecSet(direction, 0.0f, 0.0f, 0.0f);
    hitPart = kNoHitPart;
    VecSet(impulse, 0.0f, 0.0f, 0.0f);
    return this;
}

void TDamageInfo::SetHitPos(const float v[3]) { VecCopy(hitPos, v); }
void TDamageInfo::SetNormal(const float v[3]) { VecCopy(normal, v); }
void TDamageInfo::SetDirection(const float v[3]) { VecCopy(direction, v); }

TDamageInfo* MakeKillDamage(CEBase* victim, TDamageInfo* out) {
    out->Init();
    out->damage = 1000.0f;
    float rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float pos[3] = {0.0f, 0.0f, 0.0f};
    // Without a victim the record keeps the identity axes at the origin, so out is still
    // completely filled.
    if (victim) victim->GetWorldTransform(pos, rot);
    VecCopy(out->pose, pos);
    for (int i = 0; i < 9; ++i) out->pose[3 + i] = rot[i];
    const float up[3] = {0.0f, 1.0f, 0.0f};
    out->SetDirection(up);
    out->SetHitPos(pos);
    VecSet(out->impulse, 0.0f, 10.0f, 0.0f);
    return out;
}

int32_t DeliverDamage(CEBase* victim, TDamageInfo* info) {
    // Type ids are compared by order: an id at or above CEPhysical's counts as physical, and the
    // cast below relies on it.
    if (!victim || !info || victim->GetTypeId() < CEPhysical::kTypeId) return 1;
    static_cast<CEPhysical*>(victim)->OnDamage(info);
    return 0;
}
