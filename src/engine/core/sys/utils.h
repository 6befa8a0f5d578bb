// The old place of core/util/utils.h, kept so that includes of it still build.
#pragma once
#include "core/util/utils.h"
