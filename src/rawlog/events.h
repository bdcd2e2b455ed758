// The Events type (events.cpp): one event file's scalars as it grows, through the same
// follower as a Reader.
#pragma once

#include "binding.h"

namespace rawlog {

// Readies the type and binds it as the module's Events; false with the error set.
bool add_events_type(const Ref& module);

}  // namespace rawlog
