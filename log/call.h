// Calls from module code into the interpreter, by the same fast paths that
// the evaluation loop takes for a call written in Python: builtins of one
// or no argument called directly, bound methods unpacked, Python functions
// entered with argument arrays, the module's own functions bound without a
// tuple. Whatever path a call takes, its result and its exceptions are those
// of the generic call.
#pragma once

#include <initializer_list>

#include "ref.h"

namespace trendchart {

// Calls `callable` with `count` positional arguments and `keyword_count`
// keyword arguments given as (interned name, value) pairs. All borrowed.
Ref call_function(PyObject* callable, PyObject* const* arguments, Py_ssize_t count,
                  PyObject* const* keywords, Py_ssize_t keyword_count);

inline Ref call(PyObject* callable, std::initializer_list<PyObject*> arguments) {
    return call_function(callable, arguments.begin(), Py_ssize_t(arguments.size()), nullptr, 0);
}

// `keywords`: name, value, name, value, ...
inline Ref call(PyObject* callable, std::initializer_list<PyObject*> arguments,
                std::initializer_list<PyObject*> keywords) {
    return call_function(callable, arguments.begin(), Py_ssize_t(arguments.size()),
                         keywords.begin(), Py_ssize_t(keywords.size() / 2));
}

}  // namespace trendchart
