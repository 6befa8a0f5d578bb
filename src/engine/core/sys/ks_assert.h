// The old place of core/util/ks_assert.h, kept so that includes of it still build.
#pragma once
#include "core/util/ks_assert.h"
