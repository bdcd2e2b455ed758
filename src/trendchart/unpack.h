// Exact unpacking: a result bound to a fixed number of names, or a
// ValueError whose messages are the module's own, worded as the
// interpreter words them for the same statement.
#pragma once

#include "glue.h"

namespace trendchart {

// The most values an unpacking binds.
constexpr Py_ssize_t unpacked_at_most = 8;

// Binds the n values of `result` to targets[0..n), or binds nothing and
// returns false with the exception set. Consumes `result`. n is at most
// unpacked_at_most: the report checks that of each unpacking at compile time.
bool unpack_exactly(Ref result, Ref* targets, Py_ssize_t n);

// The interpreter's truth test, without a call for True, False and None;
// -1 when the test raised.
inline int truth_of(PyObject* object) {
    if (object == Py_True) return 1;
    if (object == Py_False || object == Py_None) return 0;
    return PyObject_IsTrue(object);
}

}  // namespace trendchart
