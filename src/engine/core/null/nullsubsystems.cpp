// The globals of the null subsystems; CEngine creates and destroys the objects.
#include "core/null/nullsubsystems.h"

CNullGameEditor* g_pGameEditor = nullptr;
