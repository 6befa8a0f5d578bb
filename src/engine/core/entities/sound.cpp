// The sound entity (see sound.h).
#include "core/entities/sound.h"

CEBase* CESound::CreateFunc() { return new CESound; }
