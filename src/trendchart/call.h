// Calls from module code into the interpreter. On 2.7 by the same fast paths
// that the evaluation loop takes for a call written in Python: builtins of
// one or no argument called directly, bound methods unpacked, Python
// functions entered with argument arrays (in a frame made by hand on the
// fast path), the module's own functions bound without a tuple. On 3 by the
// vectorcall entry point, and builtins of one or no argument directly, as
// the interpreter's specialised call does, where compat_calls.h says so. Whatever path a call takes, its result and its exceptions are
// those of the generic call.
#pragma once

#include "compat_calls.h"
#include "function.h"
#include "lookup_cache.h"
#include "glue.h"

namespace trendchart {

// Calls `callable` with `count` positional arguments followed by one value
// for each name of `keyword_names` (a tuple made at import, or null). All
// borrowed; arguments[-1] is room the callee may use.
// One of the module's own functions, entered as its own entry enters it,
// without the trip through the interpreter's call (call.cpp).
PyObject* call_module_function(Thread thread, PyObject* function, PyObject* const* arguments,
                               Py_ssize_t count);

#if TRENDCHART_CALLS_BY_TUPLE
Ref call_function(PyObject* callable, PyObject* const* arguments, Py_ssize_t count,
                  PyObject* keyword_names);
inline Ref call_function(Thread, PyObject* callable, PyObject* const* arguments, Py_ssize_t count,
                         PyObject* keyword_names) {
    return call_function(callable, arguments, count, keyword_names);
}
#else

#if TRENDCHART_BUILTINS_CALLED_DIRECTLY
// A builtin of one argument or none, without keywords, is called as the
// interpreter's own specialised call calls it (call.cpp).
inline bool called_directly(PyObject* callable, Py_ssize_t count, PyObject* keyword_names) {
    if (keyword_names || !Py_IS_TYPE(callable, &PyCFunction_Type)) return false;
    const int kind = PyCFunction_GET_FLAGS(callable) &
                     (METH_VARARGS | METH_FASTCALL | METH_NOARGS | METH_O | METH_KEYWORDS | METH_METHOD);
    return (kind == METH_O && count == 1) || (kind == METH_NOARGS && count == 0);
}
PyObject* call_builtin(Thread thread, PyObject* callable, PyObject* const* arguments, Py_ssize_t count);
#endif

// Inlined at each site, so that a call costs no frame of the module's own on
// its way to the callee.
inline Ref call_function(Thread thread, PyObject* callable, PyObject* const* arguments,
                         Py_ssize_t count, PyObject* keyword_names) {
#if TRENDCHART_BUILTINS_CALLED_DIRECTLY
    if (called_directly(callable, count, keyword_names))
        return steal(call_builtin(thread, callable, arguments, count));
#endif
    if (!keyword_names && Py_TYPE(callable) == function_type())
        return steal(call_module_function(thread, callable, arguments, count));
    return steal(vectorcall(callable, arguments, count, keyword_names));
}

inline Ref call_function(PyObject* callable, PyObject* const* arguments, Py_ssize_t count,
                         PyObject* keyword_names) {
    return call_function(current_thread_token(), callable, arguments, count, keyword_names);
}

#endif

// Each argument is a PyObject* or a Kept entry of ModuleState. `thread` is
// the state handed to the calling module function, where it has one.
template <typename... Arguments>
Ref call(Thread thread, PyObject* callable, const Arguments&... arguments) {
    PyObject* stack[] = {nullptr, static_cast<PyObject*>(arguments)...};
    return call_function(thread, callable, stack + 1, Py_ssize_t(sizeof...(arguments)), nullptr);
}

template <typename... Arguments>
Ref call(PyObject* callable, const Arguments&... arguments) {
    return call(current_thread_token(), callable, arguments...);
}

// A method found by its object's type: called with the object first.
template <typename... Arguments>
__attribute__((always_inline)) inline Ref call(Thread thread, const Method& method,
                                               const Arguments&... arguments) {
    PyObject* stack[] = {nullptr, method.self, static_cast<PyObject*>(arguments)...};
    PyObject* const* first = method.self ? stack + 1 : stack + 2;
    return call_function(thread, method.callable.get(), first,
                         Py_ssize_t(sizeof...(arguments)) + (method.self ? 1 : 0), nullptr);
}

// The last arguments are the values of the keywords in `keyword_names`.
template <typename... Arguments>
Ref call_with_keywords(Thread thread, PyObject* callable, PyObject* keyword_names,
                       const Arguments&... arguments) {
    PyObject* stack[] = {nullptr, static_cast<PyObject*>(arguments)...};
    const Py_ssize_t count = Py_ssize_t(sizeof...(arguments)) - PyTuple_GET_SIZE(keyword_names);
    return call_function(thread, callable, stack + 1, count, keyword_names);
}

template <typename... Arguments>
Ref call_with_keywords(Thread thread, const Method& method, PyObject* keyword_names,
                       const Arguments&... arguments) {
    PyObject* stack[] = {nullptr, method.self, static_cast<PyObject*>(arguments)...};
    PyObject* const* first = method.self ? stack + 1 : stack + 2;
    const Py_ssize_t count = Py_ssize_t(sizeof...(arguments)) - PyTuple_GET_SIZE(keyword_names) +
                             (method.self ? 1 : 0);
    return call_function(thread, method.callable.get(), first, count, keyword_names);
}

}  // namespace trendchart
