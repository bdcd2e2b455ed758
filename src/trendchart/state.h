// How module code reaches the outside: the global-name lookup that every
// read of a module global goes through, and the import statements' import.
#pragma once

#include "compat_dict.h"
#include "ref.h"

namespace trendchart {

// The module namespace first, then the builtins; a miss in both raises
// NameError. Nothing is cached: a rebinding shows at the next use.
Ref lookup_global(PyObject* name);

// An attribute as the generic attribute fetch gives it. A module's own
// attribute is read from its dictionary at once: the module type defines
// only names of the form __x__, which the module's names never are. Anything
// else, a miss or a comparison that raised included, takes the generic fetch,
// which looks again and reports what it finds.
inline Ref attribute(PyObject* object, PyObject* name) {
    if (PyModule_CheckExact(object))
        if (PyObject* value = value_of_name(PyModule_GetDict(object), name)) return borrow(value);
    return steal(PyObject_GetAttr(object, name));
}

// Imports through the builtins' __import__, fetched afresh each time.
// `fromlist` may be null for an empty one.
Ref import_module(PyObject* name, PyObject* fromlist, long level);

}  // namespace trendchart
