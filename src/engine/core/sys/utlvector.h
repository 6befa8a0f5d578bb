// The old place of core/util/utlvector.h, kept so that includes of it still build.
#pragma once
#include "core/util/utlvector.h"
