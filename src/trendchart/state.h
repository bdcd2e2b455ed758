// How module code reaches the outside at import: the import statements'
// import. (The lookups of the statements are lookup_cache.h's.)
#pragma once

#include "compat_dict.h"
#include "glue.h"

namespace trendchart {

// Imports through the builtins' __import__, fetched afresh each time.
// `fromlist` may be null for an empty one.
Ref import_module(PyObject* name, PyObject* fromlist, long level);

}  // namespace trendchart
