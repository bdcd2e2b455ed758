// Reading a dictionary by an interned name, as each interpreter family's
// evaluation loop reads its globals: on 2.7 through the dictionary's own
// lookup, with the name's cached hash.
#pragma once

#include "glue.h"

namespace trendchart {

#if PYGLUE_PYTHON2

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

#else  // Python 3

// A dictionary's value under an interned name, borrowed, or null; a
// comparison that raised counts as a miss. The name's hash is cached in it.
inline PyObject* value_of_name(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (!value) PyErr_Clear();
    return value;
}

#endif

}  // namespace trendchart
