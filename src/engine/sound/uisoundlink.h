// The interface's menu sounds through the sound system (see ui/core/uilinks.h).
#pragma once

// Makes the interface create its menu sounds and music as sound entities of
// g_pSound. Called when the sound system is created; idempotent.
void InstallSoundUILink();
