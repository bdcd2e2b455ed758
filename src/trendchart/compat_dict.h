// Reading a dictionary by an interned name, as each interpreter family's
// evaluation loop reads its globals: on 2.7's fast path through the
// dictionary's own lookup, with the name's cached hash; and an item of an
// exact dictionary, where the family has a probe that reports errors.
#pragma once

#include "compat_path.h"
#include "glue.h"

namespace trendchart {

#if PYGLUE_PYTHON2

#if TRENDCHART_FAST_PATH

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

#else

// The public path: the same through PyDict_GetItem, which hashes the name
// (its hash is cached in it) and takes a comparison that raised as a miss.
inline PyObject* value_of_name(PyObject* dict, PyObject* name) {
    return PyDict_GetItem(dict, name);
}

#endif

// 2.7 has no probe of a dictionary that reports a comparison's error, which
// the subscript raises: an item takes the generic subscript.
constexpr bool exact_dict_probed = false;
inline PyObject* probe_reporting_errors(PyObject*, PyObject*) { return nullptr; }

#else  // Python 3

// A dictionary's value under an interned name, borrowed, or null; a
// comparison that raised counts as a miss. The name's hash is cached in it.
inline PyObject* value_of_name(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (!value) PyErr_Clear();
    return value;
}

// An exact dictionary's item, borrowed; null for a miss, or with the
// exception set when a comparison raised.
constexpr bool exact_dict_probed = true;
inline PyObject* probe_reporting_errors(PyObject* dict, PyObject* key) {
    return PyDict_GetItemWithError(dict, key);
}

#endif

}  // namespace trendchart
