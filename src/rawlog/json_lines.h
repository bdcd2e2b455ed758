// The JsonLines type (json_lines.cpp): a JSON-lines log's records as it grows, through the
// same follower as a Reader.
#pragma once

#include "binding.h"

namespace rawlog {

// Readies the type and binds it as the module's JsonLines; false with the error set.
bool add_json_lines_type(const Ref& module);

}  // namespace rawlog
