// How module code reaches the outside: the global-name lookup that every
// read of a module global goes through, and the import statements' import.
#pragma once

#include "compat.h"
#include "ref.h"

namespace trendchart {

// The module namespace first, then the builtins; a miss in both raises
// NameError. Nothing is cached: a rebinding shows at the next use.
Ref lookup_global(PyObject* name);

// Imports through the builtins' __import__, fetched afresh each time.
// `fromlist` may be null for an empty one.
Ref import_module(PyObject* name, PyObject* fromlist, long level);

}  // namespace trendchart
