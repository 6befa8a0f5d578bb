// The interface screens of Kestrane: every dialog, the pointer and the HUD.
//
// Layout is on an 800 x 600 screen, y downward. Control ids are 2101, a
// three-digit screen group and a three-digit number (001 main menu, quit and
// mission select, 002 pointer, 003 HUD, 004 option screens, 005 mission
// statistics); the menus' program parts find their controls by these ids.
// The pictures are drawn by tools/ui (ksui) into textures/ui/.
//
// Priorities: HUD 5, screens 10, pop-up screens 50, loading screen 60,
// pointer 100; a control without one is drawn a level above its parent.

// Group ids with a role.
#define ARROW_DOWN 2001001001
// The right-hand arrow of a slider. Every slider uses this same number, so it gives the button's
// role, and the slider it is nested in tells which value it belongs to. Nested controls still use
// screen coordinates: on the difficulty screen the track starts at 272 and is 256 wide, so it ends
// at 528, and the arrow stands at 548, 20 further on. The left arrow keeps the same gap, 220 plus
// 32 being 252. When a slider is moved, its arrows and knob must be moved by the same amount.
#define ARROW_UP 2001001002
// The part that shows a slider's value. In the option screens it is a 32 by 32 knob button. In the
// HUD's slidebars it is a plain window, the coloured bar itself, with the same x, y, dx and dy as
// its track and align 5 instead of 4. The declared x is not the place for the start value: the
// difficulty slider starts at 1, the middle of 0 to 2, yet its knob is written at the track's left
// end like those that start at 0. The HUD bars have a thumb but no arrows.
#define THUMB 2001001003
// The mark a click leaves on a screen. The seven dialogs that set maxdecals, 8 on the main menu
// and 6 on the others, are the ones that declare this decal, so add or remove both together. Its x
// and y of 0 are no fixed spot, since the mark belongs where the click was. Priority 40 puts it
// over the screen's own controls, which lie between 10 and 12, and under the pop-ups at 50, so the
// quit question covers marks left on the main menu.
#define DECAL_CLICK 2002001001
// Joins the five controls of the new campaign question so that one showgroup or hidegroup acts on
// them together. Each has flags 1 and so is out of sight until new game shows the group; a control
// added to the question needs both the group id and the flag, or it would stand on the menu from
// the start. The panel has priority 11 and its contents 12, so they lie on top of it. It starts at
// x 420, clear of the menu buttons, which end at 96 plus 256, or 352.
#define CONFIRM 2101001005
// Covers the twenty buttons of the mission select, two for each mission. Open mission n has id
// 2101001100 plus n and its done button 2101001110 plus n: mission 7 has 2101001107 and
// 2101001117. Both lie exactly over the locked card, which has no id and by default priority 11
// against their 12, so the card is seen when neither is shown. Rows are 66 apart, so mission 8,
// third in the right column, is at 130 plus 132, or 262. The number is also the id of the new game
// button, but here it is used only after groupid.
#define MISSION_BUTTONS 2101001001
// Ties the fourteen key caps, ids 2101004201 to 2101004214, into one radio group. One radio button
// of a group is checked at a time, and the checked picture is key_wait.png, so a single action
// waits for a key. The cap's text is a blank to be filled with the key's name, and its place is
// given in screen coordinates, 12 right of and 9 below the cap: 256 and 112 give 268 and 121. Move
// textx and texty along with x and y. The check boxes, sliders and defaults button, 2101004215 and
// up, stay outside the group.
#define BIND_KEYS 2101004200
// The group of the two music track buttons, 2101004114 and 2101004115, so that choosing one clears
// the other. This number is used only as a group id; the buttons keep ids of their own to be told
// apart. A further track needs this group id, an unused id and its own label, which is a separate
// window 34 to the right of the button, 414 against 380. The rows are 40 apart, at 340 and 380.
#define TRACKS 2101004119
// Unlike the names above this is a control id, used after id and by setalpha. The six screens with
// a back button to the main menu each give it to their title, which starts at alpha 0 and is set
// to 255 by onopen, so blendtime 0.4 makes it fade in. The window and the onopen line need each
// other: without the second the title would stay invisible. The main menu does the same for its
// logo with 2101009002. The quit, won, lost and loading titles have no id and are simply there.
#define TITLE_ID 2101009001

// 1: the main menu. New game without progress, and continue, post the click
// list of 2101001003 (the mission select); with progress new game shows the
// confirmation group, whose 2101001003 starts a new campaign (Esc takes the
// question back). During a mission continue goes back to it.
ctl dialog {
    id 1
    x 0 y 0 dx 800 dy 600 tex_background "menu_back.png" priority 10
    maxdecals 8
    ctl window { id 2101009002 x 48 y 36 dx 512 dy 128 tex_background "menu_logo.png" alpha 0 blendtime 0.7 }
    ctl button {
        id 2101001001
        x 96 y 200 dx 256 dy 32
        tex_background "cap_newgame.png" tex_hovered "cap_newgame_h.png"
        tex_pressed "cap_newgame_p.png" tex_unhovered "cap_newgame.png"
        offsetx -48 blendtime 0.25 blendpause 0.00
        onclick { showgroup CONFIRM }
    }
    ctl button {
        id 2101001004
        x 96 y 244 dx 256 dy 32
        tex_background "cap_continue.png" tex_hovered "cap_continue_h.png"
        tex_pressed "cap_continue_p.png" tex_unhovered "cap_continue.png"
        offsetx -48 blendtime 0.25 blendpause 0.04
    }
    ctl button {
        id 2101009011
        x 96 y 288 dx 256 dy 32
        tex_background "cap_difficulty.png" tex_hovered "cap_difficulty_h.png"
        tex_pressed "cap_difficulty_p.png" tex_unhovered "cap_difficulty.png"
        offsetx -48 blendtime 0.25 blendpause 0.08
        onclick { opendlg 9 }
    }
    ctl button {
        id 2101009012
        x 96 y 332 dx 256 dy 32
        tex_background "cap_video.png" tex_hovered "cap_video_h.png"
        tex_pressed "cap_video_p.png" tex_unhovered "cap_video.png"
        offsetx -48 blendtime 0.25 blendpause 0.12
        onclick { opendlg 10 }
    }
    ctl button {
        id 2101009013
        x 96 y 376 dx 256 dy 32
        tex_background "cap_sound.png" tex_hovered "cap_sound_h.png"
        tex_pressed "cap_sound_p.png" tex_unhovered "cap_sound.png"
        offsetx -48 blendtime 0.25 blendpause 0.16
        onclick { opendlg 11 }
    }
    ctl button {
        id 2101009014
        x 96 y 420 dx 256 dy 32
        tex_background "cap_controls.png" tex_hovered "cap_controls_h.png"
        tex_pressed "cap_controls_p.png" tex_unhovered "cap_controls.png"
        offsetx -48 blendtime 0.25 blendpause 0.20
        onclick { opendlg 12 }
    }
    ctl button {
        id 2101009015
        x 96 y 464 dx 256 dy 32
        tex_background "cap_credits.png" tex_hovered "cap_credits_h.png"
        tex_pressed "cap_credits_p.png" tex_unhovered "cap_credits.png"
        offsetx -48 blendtime 0.25 blendpause 0.24
        onclick { opendlg 7 }
    }
    ctl button {
        id 2101009016
        x 96 y 532 dx 256 dy 32
        tex_background "cap_quit.png" tex_hovered "cap_quit_h.png"
        tex_pressed "cap_quit_p.png" tex_unhovered "cap_quit.png"
        offsetx -48 blendtime 0.25 blendpause 0.30
        onclick { calldlg 8 }
    }
    ctl window { id 2101001006 x 58 y 202 dx 28 dy 28 tex_background "dec_newgame_att.tif" }
    ctl window { id 2101001007 x 58 y 246 dx 28 dy 28 tex_background "dec_continue0.tif" }
    onopen {
        setalpha 2101009002 255
        moveitem 2101001001 48 0
        moveitem 2101001004 48 0
        moveitem 2101009011 48 0
        moveitem 2101009012 48 0
        moveitem 2101009013 48 0
        moveitem 2101009014 48 0
        moveitem 2101009015 48 0
        moveitem 2101009016 48 0
    }
    // The confirmation before a new campaign (shown by new game with progress).
    ctl window { groupid CONFIRM x 420 y 196 dx 340 dy 180 tex_background "panel.png" flags 1 priority 11 }
    ctl window { groupid CONFIRM x 436 y 206 dx 320 dy 40 tex_background "title_campaign.png" flags 1 priority 12 }
    ctl window { groupid CONFIRM x 444 y 250 dx 256 dy 32 tex_background "lbl_newcampaign.png" flags 1 priority 12 }
    ctl button {
        id 2101001003
        groupid CONFIRM
        x 444 y 292 dx 256 dy 32
        tex_background "cap_campaign.png" tex_hovered "cap_campaign_h.png"
        tex_pressed "cap_campaign_p.png" tex_unhovered "cap_campaign.png"
        flags 1 priority 12
        onclick { opendlg 3 }
    }
    ctl button {
        groupid CONFIRM
        x 444 y 330 dx 256 dy 32
        tex_background "cap_cancel.png" tex_hovered "cap_cancel_h.png"
        tex_pressed "cap_cancel_p.png" tex_unhovered "cap_cancel.png"
        flags 1 priority 12
        onclick { hidegroup CONFIRM }
    }
    ctl base { text "BUILD 624" x 676 y 572 textsize 0.022 textcolor 0xFF8C9BAA }
    ctl decal { groupid DECAL_CLICK x 0 y 0 dx 32 dy 32 align 4 priority 40
                tex_background "dec_hole.png" blendtime 2.5 blendpause 1.5 }
}

// 2: the loading screen; the menus put the mission's picture on it.
ctl dialog {
    id 2
    x 0 y 0 dx 800 dy 600 tex_background "textures/ui/screen_mis_01.bmp" priority 60
    ctl window { x 560 y 36 dx 256 dy 32 tex_background "title_loading.png" }
}

// 3: mission select. Open missions have a button; done missions a button of
// their card marked done (a done mission can be played again); locked ones
// show their dim card.
ctl dialog {
    id 3
    x 0 y 0 dx 800 dy 600 tex_background "screen_back.png" priority 10
    maxdecals 6
    ctl window { id TITLE_ID x 60 y 40 dx 512 dy 64 tex_background "title_missions.png" alpha 0 blendtime 0.4 }
    onopen { setalpha TITLE_ID 255 }
    ctl window { x 60 y 130 dx 320 dy 48 tex_background "mis_01_locked.png" }
    ctl button { id 2101001101 groupid MISSION_BUTTONS x 60 y 130 dx 320 dy 48 priority 12
        tex_background "mis_01.png" tex_hovered "mis_01_h.png" tex_pressed "mis_01_h.png"
        tex_unhovered "mis_01.png" }
    ctl button { id 2101001111 groupid MISSION_BUTTONS x 60 y 130 dx 320 dy 48 priority 12
        tex_background "mis_01_done.png" tex_hovered "mis_01_done_h.png" tex_pressed "mis_01_done_h.png"
        tex_unhovered "mis_01_done.png" }
    ctl window { x 60 y 196 dx 320 dy 48 tex_background "mis_02_locked.png" }
    ctl button { id 2101001102 groupid MISSION_BUTTONS x 60 y 196 dx 320 dy 48 priority 12
        tex_background "mis_02.png" tex_hovered "mis_02_h.png" tex_pressed "mis_02_h.png"
        tex_unhovered "mis_02.png" }
    ctl button { id 2101001112 groupid MISSION_BUTTONS x 60 y 196 dx 320 dy 48 priority 12
        tex_background "mis_02_done.png" tex_hovered "mis_02_done_h.png" tex_pressed "mis_02_done_h.png"
        tex_unhovered "mis_02_done.png" }
    ctl window { x 60 y 262 dx 320 dy 48 tex_background "mis_03_locked.png" }
    ctl button { id 2101001103 groupid MISSION_BUTTONS x 60 y 262 dx 320 dy 48 priority 12
        tex_background "mis_03.png" tex_hovered "mis_03_h.png" tex_pressed "mis_03_h.png"
        tex_unhovered "mis_03.png" }
    ctl button { id 2101001113 groupid MISSION_BUTTONS x 60 y 262 dx 320 dy 48 priority 12
        tex_background "mis_03_done.png" tex_hovered "mis_03_done_h.png" tex_pressed "mis_03_done_h.png"
        tex_unhovered "mis_03_done.png" }
    ctl window { x 60 y 328 dx 320 dy 48 tex_background "mis_04_locked.png" }
    ctl button { id 2101001104 groupid MISSION_BUTTONS x 60 y 328 dx 320 dy 48 priority 12
        tex_background "mis_04.png" tex_hovered "mis_04_h.png" tex_pressed "mis_04_h.png"
        tex_unhovered "mis_04.png" }
    ctl button { id 2101001114 groupid MISSION_BUTTONS x 60 y 328 dx 320 dy 48 priority 12
        tex_background "mis_04_done.png" tex_hovered "mis_04_done_h.png" tex_pressed "mis_04_done_h.png"
        tex_unhovered "mis_04_done.png" }
    ctl window { x 60 y 394 dx 320 dy 48 tex_background "mis_05_locked.png" }
    ctl button { id 2101001105 groupid MISSION_BUTTONS x 60 y 394 dx 320 dy 48 priority 12
        tex_background "mis_05.png" tex_hovered "mis_05_h.png" tex_pressed "mis_05_h.png"
        tex_unhovered "mis_05.png" }
    ctl button { id 2101001115 groupid MISSION_BUTTONS x 60 y 394 dx 320 dy 48 priority 12
        tex_background "mis_05_done.png" tex_hovered "mis_05_done_h.png" tex_pressed "mis_05_done_h.png"
        tex_unhovered "mis_05_done.png" }
    ctl window { x 420 y 130 dx 320 dy 48 tex_background "mis_06_locked.png" }
    ctl button { id 2101001106 groupid MISSION_BUTTONS x 420 y 130 dx 320 dy 48 priority 12
        tex_background "mis_06.png" tex_hovered "mis_06_h.png" tex_pressed "mis_06_h.png"
        tex_unhovered "mis_06.png" }
    ctl button { id 2101001116 groupid MISSION_BUTTONS x 420 y 130 dx 320 dy 48 priority 12
        tex_background "mis_06_done.png" tex_hovered "mis_06_done_h.png" tex_pressed "mis_06_done_h.png"
        tex_unhovered "mis_06_done.png" }
    ctl window { x 420 y 196 dx 320 dy 48 tex_background "mis_07_locked.png" }
    ctl button { id 2101001107 groupid MISSION_BUTTONS x 420 y 196 dx 320 dy 48 priority 12
        tex_background "mis_07.png" tex_hovered "mis_07_h.png" tex_pressed "mis_07_h.png"
        tex_unhovered "mis_07.png" }
    ctl button { id 2101001117 groupid MISSION_BUTTONS x 420 y 196 dx 320 dy 48 priority 12
        tex_background "mis_07_done.png" tex_hovered "mis_07_done_h.png" tex_pressed "mis_07_done_h.png"
        tex_unhovered "mis_07_done.png" }
    ctl window { x 420 y 262 dx 320 dy 48 tex_background "mis_08_locked.png" }
    ctl button { id 2101001108 groupid MISSION_BUTTONS x 420 y 262 dx 320 dy 48 priority 12
        tex_background "mis_08.png" tex_hovered "mis_08_h.png" tex_pressed "mis_08_h.png"
        tex_unhovered "mis_08.png" }
    ctl button { id 2101001118 groupid MISSION_BUTTONS x 420 y 262 dx 320 dy 48 priority 12
        tex_background "mis_08_done.png" tex_hovered "mis_08_done_h.png" tex_pressed "mis_08_done_h.png"
        tex_unhovered "mis_08_done.png" }
    ctl window { x 420 y 328 dx 320 dy 48 tex_background "mis_09_locked.png" }
    ctl button { id 2101001109 groupid MISSION_BUTTONS x 420 y 328 dx 320 dy 48 priority 12
        tex_background "mis_09.png" tex_hovered "mis_09_h.png" tex_pressed "mis_09_h.png"
        tex_unhovered "mis_09.png" }
    ctl button { id 2101001119 groupid MISSION_BUTTONS x 420 y 328 dx 320 dy 48 priority 12
        tex_background "mis_09_done.png" tex_hovered "mis_09_done_h.png" tex_pressed "mis_09_done_h.png"
        tex_unhovered "mis_09_done.png" }
    ctl window { x 420 y 394 dx 320 dy 48 tex_background "mis_10_locked.png" }
    ctl button { id 2101001110 groupid MISSION_BUTTONS x 420 y 394 dx 320 dy 48 priority 12
        tex_background "mis_10.png" tex_hovered "mis_10_h.png" tex_pressed "mis_10_h.png"
        tex_unhovered "mis_10.png" }
    ctl button { id 2101001120 groupid MISSION_BUTTONS x 420 y 394 dx 320 dy 48 priority 12
        tex_background "mis_10_done.png" tex_hovered "mis_10_done_h.png" tex_pressed "mis_10_done_h.png"
        tex_unhovered "mis_10_done.png" }
    ctl button {
        x 60 y 536 dx 256 dy 32
        tex_background "cap_back.png" tex_hovered "cap_back_h.png"
        tex_pressed "cap_back_p.png" tex_unhovered "cap_back.png"
        onclick { opendlg 1 }
    }
    ctl decal { groupid DECAL_CLICK x 0 y 0 dx 32 dy 32 align 4 priority 40
                tex_background "dec_hole.png" blendtime 2.5 blendpause 1.5 }
}

// 7: the credits, a screen with only a way back.
ctl dialog {
    id 7
    x 0 y 0 dx 800 dy 600 tex_background "screen_back.png" priority 10
    maxdecals 6
    ctl window { id TITLE_ID x 60 y 40 dx 512 dy 64 tex_background "title_credits.png" alpha 0 blendtime 0.4 }
    onopen { setalpha TITLE_ID 255 }
    ctl window { x 96 y 150 dx 256 dy 32 tex_background "lbl_credits1.png" }
    ctl window { x 96 y 190 dx 256 dy 32 tex_background "lbl_credits2.png" }
    ctl window { x 96 y 254 dx 256 dy 32 tex_background "lbl_credits3.png" }
    ctl window { x 96 y 294 dx 256 dy 32 tex_background "lbl_credits4.png" }
    ctl base { text "KESTRANE - BUILD 624" x 96 y 380 textsize 0.03 textcolor 0xFFF2A531 }
    ctl button {
        x 60 y 536 dx 256 dy 32
        tex_background "cap_back.png" tex_hovered "cap_back_h.png"
        tex_pressed "cap_back_p.png" tex_unhovered "cap_back.png"
        onclick { opendlg 1 }
    }
    ctl decal { groupid DECAL_CLICK x 0 y 0 dx 32 dy 32 align 4 priority 40
                tex_background "dec_hole.png" blendtime 2.5 blendpause 1.5 }
}

// 8: leaving the game, called over the main menu.
ctl dialog {
    id 8
    x 0 y 0 dx 800 dy 600 tex_background "shade.png" priority 50
    ctl window { x 200 y 200 dx 400 dy 190 tex_background "panel.png" priority 51 }
    ctl window { x 220 y 212 dx 360 dy 45 tex_background "title_quit.png" priority 52 }
    ctl button {
        id 2101001002
        x 272 y 280 dx 256 dy 32
        tex_background "cap_yes.png" tex_hovered "cap_yes_h.png"
        tex_pressed "cap_yes_p.png" tex_unhovered "cap_yes.png"
        priority 52
    }
    ctl button {
        x 272 y 322 dx 256 dy 32
        tex_background "cap_no.png" tex_hovered "cap_no_h.png"
        tex_pressed "cap_no_p.png" tex_unhovered "cap_no.png"
        priority 52
        onclick { close }
    }
}

// 9: difficulty, a slider of three steps and its badge.
ctl dialog {
    id 9
    x 0 y 0 dx 800 dy 600 tex_background "screen_back.png" priority 10
    maxdecals 6
    ctl window { id TITLE_ID x 60 y 40 dx 512 dy 64 tex_background "title_difficulty.png" alpha 0 blendtime 0.4 }
    onopen { setalpha TITLE_ID 255 }
    ctl window { id 2101004002 x 272 y 170 dx 256 dy 64 tex_background "dec_gameN.tif" }
    ctl slider {
        id 2101004001
        x 272 y 280 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 2 1 sliderpos 1
        ctl button { groupid ARROW_DOWN x 220 y 280 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 548 y 280 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 272 y 280 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl window { x 246 y 320 dx 256 dy 32 tex_background "lbl_easy.png" }
    ctl window { x 370 y 320 dx 256 dy 32 tex_background "lbl_normal.png" }
    ctl window { x 506 y 320 dx 256 dy 32 tex_background "lbl_hard.png" }
    ctl button {
        x 60 y 536 dx 256 dy 32
        tex_background "cap_back.png" tex_hovered "cap_back_h.png"
        tex_pressed "cap_back_p.png" tex_unhovered "cap_back.png"
        onclick { opendlg 1 }
    }
    ctl decal { groupid DECAL_CLICK x 0 y 0 dx 32 dy 32 align 4 priority 40
                tex_background "dec_hole.png" blendtime 2.5 blendpause 1.5 }
}

// 10: video options.
ctl dialog {
    id 10
    x 0 y 0 dx 800 dy 600 tex_background "screen_back.png" priority 10
    maxdecals 6
    ctl window { id TITLE_ID x 60 y 40 dx 512 dy 64 tex_background "title_video.png" alpha 0 blendtime 0.4 }
    onopen { setalpha TITLE_ID 255 }
    ctl window { x 80 y 130 dx 256 dy 32 tex_background "lbl_shadows.png" }
    ctl slider {
        id 2101004301
        x 380 y 130 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 2 1 sliderpos 0
        ctl button { groupid ARROW_DOWN x 328 y 130 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 656 y 130 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 380 y 130 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl window { x 80 y 186 dx 256 dy 32 tex_background "lbl_bloom.png" }
    ctl checkbox { id 2101004302 x 380 y 186 dx 32 dy 32
        tex_background "check.png" tex_hovered "check_h.png" tex_pressed "check_h.png"
        tex_unhovered "check.png" tex_checked "check_tick.png" }
    ctl window { x 80 y 242 dx 256 dy 32 tex_background "lbl_blur.png" }
    ctl checkbox { id 2101004303 x 380 y 242 dx 32 dy 32
        tex_background "check.png" tex_hovered "check_h.png" tex_pressed "check_h.png"
        tex_unhovered "check.png" tex_checked "check_tick.png" }
    ctl window { x 80 y 298 dx 256 dy 32 tex_background "lbl_debris.png" }
    ctl checkbox { id 2101004305 x 380 y 298 dx 32 dy 32
        tex_background "check.png" tex_hovered "check_h.png" tex_pressed "check_h.png"
        tex_unhovered "check.png" tex_checked "check_tick.png" }
    ctl window { x 80 y 354 dx 256 dy 32 tex_background "lbl_decals.png" }
    ctl slider {
        id 2101004304
        x 380 y 354 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 31 4 sliderpos 0
        ctl button { groupid ARROW_DOWN x 328 y 354 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 656 y 354 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 380 y 354 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl window { x 80 y 410 dx 256 dy 32 tex_background "lbl_brass.png" }
    ctl slider {
        id 2101004306
        x 380 y 410 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 63 8 sliderpos 0
        ctl button { groupid ARROW_DOWN x 328 y 410 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 656 y 410 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 380 y 410 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl button {
        x 60 y 536 dx 256 dy 32
        tex_background "cap_back.png" tex_hovered "cap_back_h.png"
        tex_pressed "cap_back_p.png" tex_unhovered "cap_back.png"
        onclick { opendlg 1 }
    }
    ctl decal { groupid DECAL_CLICK x 0 y 0 dx 32 dy 32 align 4 priority 40
                tex_background "dec_hole.png" blendtime 2.5 blendpause 1.5 }
}

// 11: sound options; the volumes apply as the sliders move.
ctl dialog {
    id 11
    x 0 y 0 dx 800 dy 600 tex_background "screen_back.png" priority 10
    maxdecals 6
    ctl window { id TITLE_ID x 60 y 40 dx 512 dy 64 tex_background "title_sound.png" alpha 0 blendtime 0.4 }
    onopen { setalpha TITLE_ID 255 }
    ctl window { x 80 y 140 dx 256 dy 32 tex_background "lbl_master.png" }
    ctl slider {
        id 2101004101
        x 380 y 140 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 100 10 sliderpos 0
        ctl button { groupid ARROW_DOWN x 328 y 140 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 656 y 140 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 380 y 140 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl window { x 80 y 200 dx 256 dy 32 tex_background "lbl_effects.png" }
    ctl slider {
        id 2101004103
        x 380 y 200 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 100 10 sliderpos 0
        ctl button { groupid ARROW_DOWN x 328 y 200 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 656 y 200 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 380 y 200 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl window { x 80 y 260 dx 256 dy 32 tex_background "lbl_music.png" }
    ctl slider {
        id 2101004102
        x 380 y 260 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 100 10 sliderpos 0
        ctl button { groupid ARROW_DOWN x 328 y 260 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 656 y 260 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 380 y 260 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl window { x 80 y 340 dx 256 dy 32 tex_background "lbl_track.png" }
    ctl radiobutton { id 2101004114 groupid TRACKS x 380 y 340 dx 32 dy 32
        tex_background "radio.png" tex_hovered "radio_h.png" tex_pressed "radio_h.png"
        tex_unhovered "radio.png" tex_checked "radio_dot.png" }
    ctl window { x 414 y 340 dx 256 dy 32 tex_background "lbl_track1.png" }
    ctl radiobutton { id 2101004115 groupid TRACKS x 380 y 380 dx 32 dy 32
        tex_background "radio.png" tex_hovered "radio_h.png" tex_pressed "radio_h.png"
        tex_unhovered "radio.png" tex_checked "radio_dot.png" }
    ctl window { x 414 y 380 dx 256 dy 32 tex_background "lbl_track2.png" }
    ctl button {
        x 60 y 536 dx 256 dy 32
        tex_background "cap_back.png" tex_hovered "cap_back_h.png"
        tex_pressed "cap_back_p.png" tex_unhovered "cap_back.png"
        onclick { opendlg 1 }
    }
    ctl decal { groupid DECAL_CLICK x 0 y 0 dx 32 dy 32 align 4 priority 40
                tex_background "dec_hole.png" blendtime 2.5 blendpause 1.5 }
}

// 12: controls. A key cap waits for a key when clicked (Esc cancels).
ctl dialog {
    id 12
    x 0 y 0 dx 800 dy 600 tex_background "screen_back.png" priority 10
    maxdecals 6
    ctl window { id TITLE_ID x 60 y 40 dx 512 dy 64 tex_background "title_controls.png" alpha 0 blendtime 0.4 }
    onopen { setalpha TITLE_ID 255 }
    ctl window { x 60 y 112 dx 256 dy 32 tex_background "lbl_forward.png" }
    ctl radiobutton { id 2101004201 groupid BIND_KEYS x 256 y 112 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 268 texty 121 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 60 y 150 dx 256 dy 32 tex_background "lbl_backward.png" }
    ctl radiobutton { id 2101004202 groupid BIND_KEYS x 256 y 150 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 268 texty 159 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 60 y 188 dx 256 dy 32 tex_background "lbl_left.png" }
    ctl radiobutton { id 2101004203 groupid BIND_KEYS x 256 y 188 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 268 texty 197 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 60 y 226 dx 256 dy 32 tex_background "lbl_right.png" }
    ctl radiobutton { id 2101004204 groupid BIND_KEYS x 256 y 226 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 268 texty 235 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 60 y 264 dx 256 dy 32 tex_background "lbl_run.png" }
    ctl radiobutton { id 2101004205 groupid BIND_KEYS x 256 y 264 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 268 texty 273 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 60 y 302 dx 256 dy 32 tex_background "lbl_jump.png" }
    ctl radiobutton { id 2101004206 groupid BIND_KEYS x 256 y 302 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 268 texty 311 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 60 y 340 dx 256 dy 32 tex_background "lbl_crouch.png" }
    ctl radiobutton { id 2101004207 groupid BIND_KEYS x 256 y 340 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 268 texty 349 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 430 y 112 dx 256 dy 32 tex_background "lbl_fire.png" }
    ctl radiobutton { id 2101004208 groupid BIND_KEYS x 626 y 112 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 638 texty 121 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 430 y 150 dx 256 dy 32 tex_background "lbl_altfire.png" }
    ctl radiobutton { id 2101004209 groupid BIND_KEYS x 626 y 150 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 638 texty 159 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 430 y 188 dx 256 dy 32 tex_background "lbl_reload.png" }
    ctl radiobutton { id 2101004210 groupid BIND_KEYS x 626 y 188 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 638 texty 197 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 430 y 226 dx 256 dy 32 tex_background "lbl_use.png" }
    ctl radiobutton { id 2101004211 groupid BIND_KEYS x 626 y 226 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 638 texty 235 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 430 y 264 dx 256 dy 32 tex_background "lbl_switch.png" }
    ctl radiobutton { id 2101004212 groupid BIND_KEYS x 626 y 264 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 638 texty 273 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 430 y 302 dx 256 dy 32 tex_background "lbl_weapon2.png" }
    ctl radiobutton { id 2101004213 groupid BIND_KEYS x 626 y 302 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 638 texty 311 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 430 y 340 dx 256 dy 32 tex_background "lbl_weapon3.png" }
    ctl radiobutton { id 2101004214 groupid BIND_KEYS x 626 y 340 dx 140 dy 32
        tex_background "key.png" tex_hovered "key_h.png" tex_pressed "key_h.png" tex_unhovered "key.png"
        tex_checked "key_wait.png" text " " textx 638 texty 349 textsize 0.024 textcolor 0xFFD5DEE6 }
    ctl window { x 60 y 388 dx 256 dy 32 tex_background "lbl_alwaysrun.png" }
    ctl checkbox { id 2101004215 x 260 y 388 dx 32 dy 32
        tex_background "check.png" tex_hovered "check_h.png" tex_pressed "check_h.png"
        tex_unhovered "check.png" tex_checked "check_tick.png" }
    ctl window { x 430 y 388 dx 256 dy 32 tex_background "lbl_invert.png" }
    ctl checkbox { id 2101004219 x 630 y 388 dx 32 dy 32
        tex_background "check.png" tex_hovered "check_h.png" tex_pressed "check_h.png"
        tex_unhovered "check.png" tex_checked "check_tick.png" }
    ctl window { x 60 y 432 dx 256 dy 32 tex_background "lbl_mousex.png" }
    ctl slider {
        id 2101004216
        x 300 y 432 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 333 10 sliderpos 0
        ctl button { groupid ARROW_DOWN x 248 y 432 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 576 y 432 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 300 y 432 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl window { x 60 y 476 dx 256 dy 32 tex_background "lbl_mousey.png" }
    ctl slider {
        id 2101004217
        x 300 y 476 dx 256 dy 32 tex_background "slider_track.png"
        slidervalues 0 333 10 sliderpos 0
        ctl button { groupid ARROW_DOWN x 248 y 476 dx 32 dy 32 tex_background "arrow_l.png"
                     tex_hovered "arrow_l_h.png" tex_pressed "arrow_l_h.png" tex_unhovered "arrow_l.png" }
        ctl button { groupid ARROW_UP x 576 y 476 dx 32 dy 32 tex_background "arrow_r.png"
                     tex_hovered "arrow_r_h.png" tex_pressed "arrow_r_h.png" tex_unhovered "arrow_r.png" }
        ctl button { groupid THUMB x 300 y 476 dx 32 dy 32 align 4 blendtime 0.12 tex_background "knob.png"
                     tex_hovered "knob_h.png" tex_pressed "knob_h.png" tex_unhovered "knob.png" soundstate 1 }
    }
    ctl button {
        id 2101004218
        x 500 y 536 dx 256 dy 32
        tex_background "cap_defaults.png" tex_hovered "cap_defaults_h.png"
        tex_pressed "cap_defaults_p.png" tex_unhovered "cap_defaults.png"
    }
    ctl button {
        x 60 y 536 dx 256 dy 32
        tex_background "cap_back.png" tex_hovered "cap_back_h.png"
        tex_pressed "cap_back_p.png" tex_unhovered "cap_back.png"
        onclick { opendlg 1 }
    }
    ctl decal { groupid DECAL_CLICK x 0 y 0 dx 32 dy 32 align 4 priority 40
                tex_background "dec_hole.png" blendtime 2.5 blendpause 1.5 }
}

// 14: the mission is won: difficulty, statistics and play time.
ctl dialog {
    id 14
    x 0 y 0 dx 800 dy 600 tex_background "shade.png" priority 50
    ctl window { x 150 y 110 dx 500 dy 390 tex_background "panel.png" priority 51 }
    ctl window { x 168 y 122 dx 464 dy 58 tex_background "title_won.png" priority 52 }
    ctl window { id 2101004002 x 272 y 188 dx 256 dy 64 tex_background "dec_gameN.tif" priority 52 }
    ctl window { x 200 y 270 dx 256 dy 32 tex_background "lbl_hits.png" priority 52 }
    ctl base { id 2101005001 text " " x 440 y 275 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl window { x 200 y 310 dx 256 dy 32 tex_background "lbl_shots.png" priority 52 }
    ctl base { id 2101005002 text " " x 440 y 315 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl window { x 200 y 350 dx 256 dy 32 tex_background "lbl_kills.png" priority 52 }
    ctl base { id 2101005003 text " " x 440 y 355 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl window { x 200 y 390 dx 256 dy 32 tex_background "lbl_time.png" priority 52 }
    ctl base { id 2101005004 text " " x 440 y 395 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl button {
        x 272 y 440 dx 256 dy 32
        tex_background "cap_next.png" tex_hovered "cap_next_h.png"
        tex_pressed "cap_next_p.png" tex_unhovered "cap_next.png"
        priority 52
    }
}

// 15: the mission is lost: difficulty, statistics and play time.
ctl dialog {
    id 15
    x 0 y 0 dx 800 dy 600 tex_background "shade.png" priority 50
    ctl window { x 150 y 110 dx 500 dy 390 tex_background "panel.png" priority 51 }
    ctl window { x 168 y 122 dx 464 dy 58 tex_background "title_lost.png" priority 52 }
    ctl window { id 2101004002 x 272 y 188 dx 256 dy 64 tex_background "dec_gameN.tif" priority 52 }
    ctl window { x 200 y 270 dx 256 dy 32 tex_background "lbl_hits.png" priority 52 }
    ctl base { id 2101005001 text " " x 440 y 275 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl window { x 200 y 310 dx 256 dy 32 tex_background "lbl_shots.png" priority 52 }
    ctl base { id 2101005002 text " " x 440 y 315 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl window { x 200 y 350 dx 256 dy 32 tex_background "lbl_kills.png" priority 52 }
    ctl base { id 2101005003 text " " x 440 y 355 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl window { x 200 y 390 dx 256 dy 32 tex_background "lbl_time.png" priority 52 }
    ctl base { id 2101005004 text " " x 440 y 395 textsize 0.035 textcolor 0xFFF2A531 priority 52 }
    ctl button {
        x 272 y 440 dx 256 dy 32
        tex_background "cap_next.png" tex_hovered "cap_next_h.png"
        tex_pressed "cap_next_p.png" tex_unhovered "cap_next.png"
        priority 52
    }
}

// The pointer; its child shows a screen's countdown score.
ctl mouse {
    x 0 y 0 dx 32 dy 32 tex_background "pointer.png" priority 100
    ctl base { id 2101002001 text " " x 720 y 16 textsize 0.04 textcolor 0xFFF2A531 }
}

// The HUD: bars, reticle, weapon and pickup icons, ammunition, portrait,
// messages, subtitles and the mission picture; its own text is the frame rate.
ctl hud {
    x 0 y 0 dx 800 dy 600 priority 5
    // The frame rate ("fps: 99999.99 (0.0000)" at the most) ends inside the screen.
    text " " textx 500 texty 6 textsize 0.022 textcolor 0xFFD5DEE6
    ctl window { id 2101003015 x 0 y 0 dx 800 dy 600 tex_background "textures/ui/screen_mis_01.bmp" alpha 0 blendtime 1.5 flags 0x20 priority 30 }
    ctl window { id 2101003002 x 14 y 14 dx 64 dy 64 tex_background "portrait.png" }
    ctl slidebar { id 2101003010 x 88 y 22 dx 200 dy 16 tex_background "bar_track.png"
        slidervalues 0 100 1 sliderpos 100
        ctl window { groupid THUMB x 88 y 22 dx 200 dy 16 align 5 blendtime 0.3 tex_background "bar_health.png" }
    }
    ctl slidebar { id 2101003011 x 88 y 46 dx 200 dy 16 tex_background "bar_track.png"
        slidervalues 0 100 1 sliderpos 0
        ctl window { groupid THUMB x 88 y 46 dx 200 dy 16 align 5 blendtime 0.3 tex_background "bar_rage.png" }
    }
    ctl slidebar { id 2101003012 x 300 y 14 dx 200 dy 16 tex_background "bar_track.png" flags 1
        slidervalues 0 100 1 sliderpos 0
        ctl window { groupid THUMB x 300 y 14 dx 200 dy 16 align 5 blendtime 0.3 tex_background "bar_progress.png" }
    }
    ctl window { id 2101003001 x 368 y 268 dx 64 dy 64 tex_background "cross_1.png" align 4 blendtime 0.15 alpha 0 }
    ctl window { id 2101003005 x 626 y 536 dx 160 dy 48 tex_background "ammo_frame.png" }
    ctl base { id 2101003008 text " " x 664 y 546 textsize 0.045 textcolor 0xFFF2A531 }
    ctl window { id 2101003004 x 646 y 488 dx 128 dy 48 tex_background "icon_0.png" }
    ctl window { id 2101003006 x 352 y 548 dx 96 dy 36 tex_background "icon_0.png" alpha 90 }
    ctl window { groupid 2101003009 x 0 y 0 dx 64 dy 64 tex_background "hud_grid.png" }
    ctl window { groupid 2101003013 x 0 y 0 dx 800 dy 600 tex_background "hud_scope.png" flags 1 }
    ctl base { id 2101003014 text " " x 400 y 96 textalign 1 textsize 0.035 textcolor 0xFFF2A531 }
    ctl window { id 2101003017 x 144 y 532 dx 512 dy 32 tex_background "sub_back.png" flags 1 }
    ctl base { id 2101003016 text " " x 400 y 538 textalign 1 textsize 0.03 flags 1 }
}

// The HUD's reticles and weapon icons by weapon id.
texture_paths {
    crosshair 0 "cross_0.png"  item_icon 0 "icon_0.png"
    crosshair 1 "cross_1.png"  item_icon 1 "icon_1.png"
    crosshair 2 "cross_2.png"  item_icon 2 "icon_2.png"
    crosshair 3 "cross_3.png"  item_icon 3 "icon_3.png"
    crosshair 4 "cross_4.png"  item_icon 4 "icon_4.png"
    crosshair 5 "cross_5.png"  item_icon 5 "icon_5.png"
    crosshair 6 "cross_6.png"  item_icon 6 "icon_6.png"
    crosshair 7 "cross_7.png"  item_icon 7 "icon_7.png"
    crosshair 8 "cross_8.png"  item_icon 8 "icon_8.png"
    crosshair 9 "cross_9.png"  item_icon 9 "icon_9.png"
}
