// TDamageInfo: the one record in which any harm to an entity travels.
//
// A shot, a melee hit, a fall, the "kill" console command and the mission
// script's damage action all fill one and hand it to the victim's OnDamage.
// A character's command channel keeps one of its own that remembers the
// character's pose and a push direction for its death, from which the
// ragdoll starts. Producers make the record on the stack (or with new) and
// drop it after the OnDamage call; the channel's own record lives until the
// channel's Destroy. The attacker is not owned.
#pragma once
#include <cstdint>

class CEBase;

struct TDamageInfo {
    CEBase* attacker;
    float hitPos[3];
    float damage;
    float normal[3];
    float direction[3];
    int32_t hitPart;  // -1 none, else a collider id of the victim's collision-info table
    float pose[12];   // position, then the right, up and at axes
    float impulse[3];

    // Attacker, hit position, damage, normal, direction and impulse cleared,
    // hit part -1; the pose is not touched. Returns the record.
    TDamageInfo* Init();
    void SetHitPos(const float v[3]);
    void SetNormal(const float v[3]);
    void SetDirection(const float v[3]);
};

// Hit part of a record that names none.
const int32_t kNoHitPart = -1;

// The "kill" command's record for a victim: damage 1000, the victim's pose
// and position, direction (0, 1, 0), impulse (0, 10, 0). Returns out.
TDamageInfo* MakeKillDamage(CEBase* victim, TDamageInfo* out);
// Delivers a record to the victim's damage operation (physical entities and
// characters; others take no damage). 0 delivered, 1 not.
int32_t DeliverDamage(CEBase* victim, TDamageInfo* info);
