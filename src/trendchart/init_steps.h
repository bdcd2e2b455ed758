// The initialiser's steps that hold no failure site of their own.
#pragma once

#include "module.h"

namespace trendchart {

// The new module log.trendchart, owned.
Ref create_module();
// True when the running interpreter's major and minor version are those
// built for, or when the mismatch was only warned about. Minor versions may
// have two digits, so the whole of both numbers is compared.
bool version_accepted();
// The code object that describes a module function: its parameters and
// locals, file name and first line.
Ref new_code_description(const FunctionDescriptor& f);
// The defaults tuple that describes a function with optional parameters.
Ref new_defaults(const FunctionDescriptor& f);
// Stores `value` in the namespace under `name`; the namespace then holds it.
bool bind(PyObject* name, const Ref& value);

}  // namespace trendchart
