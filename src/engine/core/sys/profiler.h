// The old place of core/util/profiler.h, kept so that includes of it still build.
#pragma once
#include "core/util/profiler.h"
