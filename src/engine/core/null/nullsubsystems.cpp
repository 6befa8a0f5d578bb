// The globals of the null subsystems; CEngine creates and destroys the objects.
#include "core/null/nullsubsystems.h"

CNullSound* g_pSound = nullptr;
CNullGameEditor* g_pGameEditor = nullptr;
