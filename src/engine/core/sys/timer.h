// The old place of core/util/timer.h, kept so that includes of it still build.
#pragma once
#include "core/util/timer.h"
