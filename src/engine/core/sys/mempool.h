// The old place of core/util/mempool.h, kept so that includes of it still build.
#pragma once
#include "core/util/mempool.h"
