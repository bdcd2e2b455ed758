// Traceback entries: the one operation through which every failure exit
// reports, adding a frame of the module to the pending exception.
#pragma once

#include "module.h"

namespace trendchart {

// Adds one entry for `function_name` at the given location to the traceback
// of the pending exception. Raises nothing; on a failure of its own the
// entry is left out.
void add_traceback_entry(const char* function_name, const ErrorLocation& where);

}  // namespace trendchart
