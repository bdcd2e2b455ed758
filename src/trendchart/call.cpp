// Calls into the interpreter. On 2.7 by the evaluation loop's own fast
// paths: no argument tuple or keyword dictionary is made where the callee
// does not need one, and every other callable gets the generic call. On 3
// the vectorcall protocol does the same; where compat_calls.h says so, a
// builtin of one argument or none is called directly, as the interpreter's
// own specialised call does.
#include "call.h"

#include "binding.h"
#include "compat_frames.h"
#include "function.h"

namespace trendchart {

#if TRENDCHART_CALLS_BY_TUPLE
namespace {

// The most keyword arguments of any call the module makes.
constexpr Py_ssize_t most_keywords = 2;

// Room for the arguments of a bound method and its self.
constexpr Py_ssize_t most_unpacked = 4;

Ref call_python_function(PyObject* function, PyObject* const* arguments, Py_ssize_t count,
                         PyObject* const* keywords, Py_ssize_t keyword_count) {
    PyCodeObject* code = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(function));
    PyObject* globals = PyFunction_GET_GLOBALS(function);
    PyObject* defaults = PyFunction_GET_DEFAULTS(function);
#if TRENDCHART_FRAMES_MADE_BY_HAND
    if (!defaults && keyword_count == 0 && enters_new_frame(code, count))
        return run_in_new_frame(code, globals, arguments, count);
#endif
    PyObject** first_default = defaults ? &PyTuple_GET_ITEM(defaults, 0) : nullptr;
    const int default_count = defaults ? int(PyTuple_GET_SIZE(defaults)) : 0;
    return steal(PyEval_EvalCodeEx(code, globals, nullptr, const_cast<PyObject**>(arguments),
                                 int(count), const_cast<PyObject**>(keywords), int(keyword_count),
                                 first_default, default_count, PyFunction_GET_CLOSURE(function)));
}

Ref call_generic(PyObject* callable, PyObject* const* arguments, Py_ssize_t count,
                 PyObject* keyword_names) {
    Ref tuple = new_tuple_of(arguments, count);
    if (!tuple) return Ref();
    Ref dict;
    if (keyword_names) {
        if (!(dict = steal(PyDict_New()))) return Ref();
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(keyword_names); ++i)
            if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(keyword_names, i),
                               arguments[count + i]) < 0)
                return Ref();
    }
    return steal(PyObject_Call(callable, tuple.get(), dict.get()));
}

}  // namespace

Ref call_function(PyObject* callable, PyObject* const* arguments, Py_ssize_t count,
                  PyObject* keyword_names) {
    const Py_ssize_t keyword_count = keyword_names ? PyTuple_GET_SIZE(keyword_names) : 0;
    if (PyCFunction_Check(callable) && keyword_count == 0) {
        const int flags = PyCFunction_GET_FLAGS(callable);
        if ((flags & METH_NOARGS) && count == 0)
            return steal(PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable), nullptr));
        if ((flags & METH_O) && count == 1)
            return steal(PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable),
                                                          arguments[0]));
        return call_generic(callable, arguments, count, nullptr);
    }
    PyObject* with_self[1 + most_unpacked];
    if (PyMethod_Check(callable) && PyMethod_GET_SELF(callable) &&
        count + keyword_count < most_unpacked) {
        with_self[1] = PyMethod_GET_SELF(callable);
        for (Py_ssize_t i = 0; i < count + keyword_count; ++i) with_self[i + 2] = arguments[i];
        // Self and the function are borrowed from the method, which the
        // caller's reference keeps alive for the whole call.
        return call_function(PyMethod_GET_FUNCTION(callable), with_self + 1, count + 1,
                             keyword_names);
    }
    if (PyFunction_Check(callable) && keyword_count <= most_keywords) {
        // The evaluation loop takes keywords as name, value pairs.
        PyObject* pairs[2 * most_keywords];
        for (Py_ssize_t i = 0; i < keyword_count; ++i) {
            pairs[2 * i] = PyTuple_GET_ITEM(keyword_names, i);
            pairs[2 * i + 1] = arguments[count + i];
        }
        return call_python_function(callable, arguments, count, pairs, keyword_count);
    }
    if (Py_TYPE(callable) == function_type() && keyword_count == 0)
        return steal(call_module_function(Thread{}, callable, arguments, count));
    return call_generic(callable, arguments, count, keyword_names);
}

#elif TRENDCHART_BUILTINS_CALLED_DIRECTLY

// The thread state, where it is in hand, serves the recursion guard and the
// check of the result; the builtin's vectorcall entry would fetch it three
// times.
PyObject* call_builtin(Thread thread, PyObject* callable, PyObject* const* arguments, Py_ssize_t count) {
    PyObject* const result = within_recursion_guard(thread, [&](Thread) {
        return PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable), count ? arguments[0] : nullptr);
    });
    if ((result != nullptr) == exception_pending(thread)) return disagreeing_result(thread, callable, result);
    return result;
}

#endif

// The generic call's guard: a module function rebound to call itself
// recurses in native code alone.
PyObject* call_module_function(Thread thread, PyObject* function, PyObject* const* arguments,
                               Py_ssize_t count) {
    const FunctionDescriptor& f = *reinterpret_cast<FunctionObject*>(function)->descriptor;
    return within_recursion_guard(thread, [&](Thread thread) {
        return bind_and_run(f, arguments, count, Keywords::absent(), thread);
    });
}

}  // namespace trendchart
