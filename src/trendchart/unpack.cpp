// Exact unpacking, as the interpreter unpacks into a fixed list of names:
// tuples and lists by length, anything else by iteration.
#include "unpack.h"

#include <utility>

namespace trendchart {
namespace {

void too_many(Py_ssize_t expected) {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
}

void too_few(Py_ssize_t found) {
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", found,
                 found == 1 ? "" : "s");
}

// True when the iterator ended cleanly: no exception, or a StopIteration,
// which is cleared.
bool ended_cleanly() {
    if (!PyErr_Occurred()) return true;
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) return false;
    PyErr_Clear();
    return true;
}

}  // namespace

bool unpack_exactly(Ref result, Ref* targets, Py_ssize_t n) {
    PyObject* object = result.get();
    if (PyTuple_CheckExact(object) || PyList_CheckExact(object)) {
        const Py_ssize_t size = Py_SIZE(object);
        if (size != n) {
            size > n ? too_many(n) : too_few(size);
            return false;
        }
        PyObject** items = PyTuple_CheckExact(object) ? &PyTuple_GET_ITEM(object, 0)
                                                      : &PyList_GET_ITEM(object, 0);
        if (Py_REFCNT(object) == 1) {
            // The only reference, about to go: its values move to the
            // targets, and it is freed empty.
            for (Py_ssize_t i = 0; i < n; ++i) {
                targets[i] = steal(items[i]);
                items[i] = nullptr;
            }
            return true;
        }
        for (Py_ssize_t i = 0; i < n; ++i) targets[i] = borrow(items[i]);
        return true;
    }

    Ref iterator = steal(PyObject_GetIter(object));
    if (!iterator) return false;
    result = Ref();
    Ref values[unpacked_at_most];
    for (Py_ssize_t i = 0; i < n; ++i) {
        values[i] = steal(PyIter_Next(iterator.get()));
        if (!values[i]) {
            if (ended_cleanly()) too_few(i);
            return false;
        }
    }
    Ref extra = steal(PyIter_Next(iterator.get()));
    if (extra) {
        extra = Ref();
        too_many(n);
        return false;
    }
    if (!ended_cleanly()) return false;
    for (Py_ssize_t i = 0; i < n; ++i) targets[i] = std::move(values[i]);
    return true;
}

}  // namespace trendchart
