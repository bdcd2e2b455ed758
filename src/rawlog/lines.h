// The Lines type (lines.cpp): any text file's complete lines as it grows, through the same
// follower as a Reader.
#pragma once

#include "binding.h"

namespace rawlog {

// Readies the type and binds it as the module's Lines; false with the error set.
bool add_lines_type(const Ref& module);

}  // namespace rawlog
