// Brains of the non-player characters: each brain is a set of AI states.
// A state names a behaviour (behid), may time out (continuance seconds,
// spread by continuance_bias), and lists transitions: when condition N
// holds, go to the named state (the first that holds wins).
//
// Behaviours: 1 combat, 2 stand idle, 3 wander the nodes, 5 look about,
// 6 shoot from where it stands, 8 fight (shoot, side-step), 9 chase the
// enemy's last known position, 10 run to the hint, 11 follow the target,
// 13 scripted fight (holds still), 14 follow the target, shooting, 15 take
// aim at where the enemy was last seen (then look about, aiming).
// Conditions: 2 a new enemy in sight, 3 the enemy in sight, 6 the enemy
// lost, 7 no enemy or a dead one, 8 hurt, 20 the state's time is up,
// 21 a squad mate hit or lost, 22 a shot heard, 23 the enemy within 5 m,
// 24 the enemy farther.

#define SEEN 3
#define NEW_ENEMY 2
#define LOST 6
#define NO_ENEMY 7
#define HURT 8
#define TIME_UP 20
#define SQUAD 21
#define NOISE 22
#define NEAR 23
#define NOT_NEAR 24

// The states mission scripts order every brain into: run_to_npc follows the
// target character (npc_follow); run_to_npc_i follows it but fights what
// comes in sight (npc_joinfriend); run_to_hint runs to the hint and stands
// there (npc_movetohint); run_to_hint_i does so fighting what comes in sight
// (npc_attackmovetohint); sim fights the enemy the mission names, holding
// still (npc_set_enemy); hold stands until something happens.
#define MISSION_STATES                                                                 \
    state run_to_npc { behid 11 conditions { HURT fight } }                            \
    state run_to_npc_i { behid 14 conditions { SEEN fight HURT fight } }               \
    state run_to_hint { behid 10 conditions { TIME_UP hold } }                         \
    state run_to_hint_i { behid 10 conditions { SEEN fight HURT fight TIME_UP hold } } \
    state sim { behid 13 conditions { NO_ENEMY hold } }                                \
    state hold { behid 2 conditions { NEW_ENEMY fight SEEN fight HURT fight } }

// A guard walks from node to node. A player it sees (on its round or
// looking about) it first takes aim at: it stops, turns to him and raises
// its weapon, and fires only after that reaction (spot, about a second), a
// warning the player can see and act on; a hit starts the fight at once. A
// shot heard makes it look about. When the player gets out of sight it
// chases his last known position, then searches (a squad mate hit or lost
// meanwhile makes it look about afresh), then goes back to its round. Once
// its enemy is dead it stands (done) unless hit. A mate hit while it walks
// its round does not stop it.
brain guard
{
    def_state patrol
    state patrol { behid 3 conditions { SEEN spot HURT fight NOISE alert } }
    state alert  { behid 5 continuance 6 continuance_bias 1 conditions { SEEN spot HURT fight TIME_UP patrol } }
    state spot   { behid 15 continuance 1 continuance_bias 0.3 conditions { HURT fight TIME_UP fight } }
    state fight  { behid 8 conditions { LOST hunt NO_ENEMY done } }
    state done   { behid 2 conditions { HURT fight } }
    state hunt   { behid 9 continuance 15 conditions { SEEN fight TIME_UP search } }
    state search { behid 5 continuance 6 conditions { SEEN fight HURT fight SQUAD alert TIME_UP patrol } }
    MISSION_STATES
}

// A hunter waits until it sees someone, then runs at him and shoots once
// within 5 m; when he gets away it runs after him again. A shot heard, a
// hit or a squad mate hit or lost makes it look about for the shooter.
brain hunter
{
    def_state watch
    state watch  { behid 2 conditions { NEW_ENEMY chase SEEN chase HURT listen NOISE listen SQUAD listen } }
    state listen { behid 5 continuance 6 conditions { NEW_ENEMY chase SEEN chase TIME_UP watch } }
    state chase { behid 9 conditions { NEAR shoot TIME_UP chase } }
    state shoot { behid 6 conditions { NO_ENEMY done NOT_NEAR chase LOST chase } }
    state fight { behid 8 conditions { NO_ENEMY done LOST chase } }
    state done  { behid 2 conditions { HURT fight } }
    MISSION_STATES
}

// A marksman holds his post: he shoots at whoever he sees from where he
// stands (behaviour 6), and when he loses him he looks about from there;
// a shot heard makes him look about too. He never leaves his place of his
// own accord (a mission may send him away).
brain marksman
{
    def_state post
    state post   { behid 6 conditions { NO_ENEMY watch LOST search } }
    state watch  { behid 2 conditions { NEW_ENEMY post SEEN post HURT post NOISE search } }
    state search { behid 5 continuance 6 conditions { NEW_ENEMY post SEEN post HURT post TIME_UP watch } }
    MISSION_STATES
}

// A squad rifleman holds its post; a player in sight or a hit starts a
// fight. A squad mate hit or lost names no enemy: the rifleman looks about
// for the shooter (alert) and fights once it sees him; a fight without an
// enemy would end at its next think (no enemy: back to the post) and the
// next report of the mate's trouble would start it again. It fights in the
// open (behaviour 1: shoot, face, chase when the enemy is lost), and every
// hit makes it decide again at once: hit, it steps sideways out of the
// shooter's line into cover and waits there, and fights on when the
// shooter shows again. Set on an enemy by a mission (sim) it holds still
// and shoots; a hit sends it into cover, and a mate hit or lost makes it
// fight on its own, for 4 seconds; then it holds and shoots again.
// Pushing (push, which a mission orders before an attack-move such as
// team_attackmove) it fights on the way: the order runs until it sees the
// enemy or is hit, and neither a mate's trouble nor a shot heard nor the
// end of a look about ends it (every change of state drops the order);
// there it fights.
brain squad
{
    def_state post
    state post  { behid 2 conditions { NEW_ENEMY fight SEEN fight HURT fight SQUAD alert NOISE alert } }
    state alert { behid 5 continuance 6 continuance_bias 1 conditions { NEW_ENEMY fight SEEN fight HURT fight TIME_UP post } }
    state fight { behid 1 conditions { HURT fight NO_ENEMY post } }
    state run_to_npc { behid 11 conditions { HURT fight } }
    state run_to_npc_i { behid 14 conditions { SEEN fight HURT fight } }
    state run_to_hint { behid 10 conditions { TIME_UP hold } }
    state run_to_hint_i { behid 10 conditions { SEEN fight HURT fight TIME_UP hold } }
    state sim { behid 13 conditions { NO_ENEMY hold HURT cover SQUAD cover } }
    state cover { behid 1 continuance 4 conditions { NO_ENEMY hold TIME_UP sim } }
    state hold { behid 2 conditions { NEW_ENEMY fight SEEN fight HURT fight SQUAD alert } }
    state push { behid 1 conditions { NEW_ENEMY fight SEEN fight HURT fight } }
}
