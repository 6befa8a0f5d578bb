// Mission 9: the player's men in the yard and the opponents round it.
entity npc
{
    name        m_north
    vis_data    objects/human_player.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 8 0 19 }
    angles      { 0 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype squad
    ai.config   scripts/ai/npc_squad.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}

// The player's men differ from one another only in name, origin and angles. They share the player
// model, the squad brain, a rifle and 90 health, against 80 for each opponent. Keep the three
// alike when tuning one.
entity npc
{
    name        m_crates
    vis_data    objects/human_player.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 14 0 12 }
    angles      { 30 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype squad
    ai.config   scripts/ai/npc_squad.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}

// He and o_road start with opposite headings, 180 and 0, about nine units apart: z 6 against -3, x
// 23 against 24. Moving or turning one of them changes how this pair meets.
entity npc
{
    name        m_gate
    vis_data    objects/human_player.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 23 0 6 }
    angles      { 180 0 0 }
    race        human
    health      90
    shadowgroup 2
    ai.braintype squad
    ai.config   scripts/ai/npc_squad.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}

// He stands raised, at y 1.2. His patterns begin with default_flinch, so he flinches when hit. The
// squads of missions 6 and 8 leave that word out so that they do not, which means the list decides
// it and a copied line brings the behaviour along.
entity npc
{
    name        o_dock
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 26.8 1.2 19.5 }
    angles      { 200 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    // Rolls out of the line of fire when he first sees a man, looks
    // round when he loses him.
    patterns { default_flinch default dodge watch }
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}

// The one man here with npc_roof.c, though his braintype is still guard: the brain and its config
// are separate choices. At y 6.6 he is the highest placed of the mission, so his origin has to fit
// the height of the roof.
entity npc
{
    name        o_roof
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 7.5 6.6 25.5 }
    angles      { 160 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_roof.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}

// Set up like o_dock except for name, origin and angles, so a change to one hunter's patterns
// probably belongs in both. He starts furthest out, at z 38, twice the z of m_north, who has the
// opposite heading.
entity npc
{
    name        o_field
    vis_data    objects/human_enemy2.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 14 0 38 }
    angles      { 180 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype hunter
    ai.config   scripts/ai/npc_hunter.c
    // Rolls out of the line of fire when he first sees a man, looks
    // round when he loses him.
    patterns { default_flinch default dodge watch }
    #include "scripts/chars/voice.c"
    #include "scripts/chars/pistol.c"
}

// The only one of the mission placed at a negative z. He is a plain guard with a rifle and has no
// patterns line, unlike the two hunters.
entity npc
{
    name        o_road
    vis_data    objects/human_enemy1.gxs
    #include "scripts/chars/human_anims.c"
    origin      { 24 0 -3 }
    angles      { 0 0 0 }
    race        human
    health      80
    shadowgroup 2
    ai.braintype guard
    ai.config   scripts/ai/npc_guard.c
    #include "scripts/chars/voice.c"
    #include "scripts/chars/rifle.c"
}
