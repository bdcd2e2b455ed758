// How module code reaches the outside: the global-name lookup that every
// read of a module global goes through, and the import statements' import.
#pragma once

#include "ref.h"

namespace trendchart {

// A dictionary's value under an interned name, borrowed, or null; as
// PyDict_GetItem, but with the name's own hash and the dictionary's own
// lookup called directly, the way the evaluation loop reads its globals.
inline PyObject* value_of_name(PyObject* dict, PyObject* name) {
    const long hash = reinterpret_cast<PyStringObject*>(name)->ob_shash;
    if (hash == -1) return PyDict_GetItem(dict, name);
    PyDictObject* d = reinterpret_cast<PyDictObject*>(dict);
    PyDictEntry* entry = d->ma_lookup(d, name, hash);
    if (!entry) {
        // A key's comparison raised: a miss, as PyDict_GetItem has it.
        PyErr_Clear();
        return nullptr;
    }
    return entry->me_value;
}

// The module namespace first, then the builtins; a miss in both raises
// NameError. Nothing is cached: a rebinding shows at the next use.
Ref lookup_global(PyObject* name);

// Imports through the builtins' __import__, fetched afresh each time.
// `fromlist` may be null for an empty one.
Ref import_module(PyObject* name, PyObject* fromlist, long level);

}  // namespace trendchart
