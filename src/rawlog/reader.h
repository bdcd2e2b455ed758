// The Reader type (reader.cpp): a solver log read into the tables as it grows.
#pragma once

#include "binding.h"

namespace rawlog {

// Readies the type and binds it as the module's Reader; false with the error set.
bool add_reader_type(const Ref& module);

}  // namespace rawlog
