// The shared layer's names (src/common, namespace pyglue) used as the module's own.
#pragma once

#include "compat.h"
#include "ref.h"

namespace trendchart {
using namespace pyglue;
}  // namespace trendchart
