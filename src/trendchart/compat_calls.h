// The call protocol of each interpreter family: how a call reaches a module
// function (a tuple and a dictionary on 2.7, a vectorcall on 3) and how
// module code calls out; on the fast path from 3.11, with the thread state's
// recursion budget and pending exception read in hand, and on the public
// path through the calls that read them.
#pragma once

#include "compat_dict.h"
#include "compat_path.h"
#include "glue.h"

// The thread state is fetched once and handed down on the fast path from
// 3.11, whose private fields the calls read with it in hand.
#if TRENDCHART_FAST_PATH && PY_VERSION_HEX >= 0x030B0000
#define TRENDCHART_THREAD_IN_HAND 1
#else
#define TRENDCHART_THREAD_IN_HAND 0
#endif

// A builtin of one argument or none is called directly, as the
// interpreter's own specialised call does: on the fast path from 3.11, and
// on the public path from 3.12, where a result that disagrees with the
// pending exception is answered through the public interface.
#if TRENDCHART_THREAD_IN_HAND || PY_VERSION_HEX >= 0x030C0000
#define TRENDCHART_BUILTINS_CALLED_DIRECTLY 1
#else
#define TRENDCHART_BUILTINS_CALLED_DIRECTLY 0
#endif

// 2.7's calls take a tuple and a dictionary: there module code calls out by
// the evaluation loop's own paths (call.cpp) instead of by vectorcall.
#define TRENDCHART_CALLS_BY_TUPLE PYGLUE_PYTHON2

namespace trendchart {

// The calling thread's state, fetched once where a module function is entered
// and handed down to the calls it makes, which read it where it is in hand,
// as the interpreter hands its own down; an empty token where nothing reads it.
#if TRENDCHART_THREAD_IN_HAND
using Thread = PyThreadState*;
#else
struct Thread {};
inline Thread current_thread_token() { return Thread{}; }

// Runs `body(thread)` within the recursion guard of the generic call. (With
// the thread state in hand the guard counts with it, below.)
template <typename Body>
PyObject* within_recursion_guard(Thread thread, Body body) {
    if (Py_EnterRecursiveCall(const_cast<char*>(" while calling a Python object"))) return nullptr;
    PyObject* result = body(thread);
    Py_LeaveRecursiveCall();
    return result;
}

inline bool exception_pending(Thread) { return PyErr_Occurred() != nullptr; }
#endif

#if PYGLUE_PYTHON2

// The keyword arguments of a call: its keyword dictionary, or none.
class Keywords {
public:
    // The dictionary may be the caller's own, and any code that runs during
    // the call can change it: what is taken from it must be owned.
    static constexpr bool values_held_by_caller = false;
    explicit Keywords(PyObject* dict) noexcept : dict_(dict) {}
    static Keywords absent() noexcept { return Keywords(nullptr); }
    bool none() const { return !dict_; }
    Py_ssize_t count() const { return PyDict_Size(dict_); }
    // Whether the keywords are the `n` parameters `names`, in order, their
    // values following the positional arguments: never, with a dictionary.
    bool follow_in_order(const Kept* const*, Py_ssize_t n) const { return !dict_ && n == 0; }
    // The value given for an interned parameter name (byte-string or unicode
    // keyword of equal text), borrowed, or null.
    PyObject* find(PyObject* name) const { return value_of_name(dict_, name); }
    bool next(Py_ssize_t* position, PyObject** key, PyObject** value) const {
        return PyDict_Next(dict_, position, key, value);
    }

private:
    PyObject* dict_;
};

// The entry of a callable type: called with a positional tuple and a
// keyword dictionary, which `enter` receives as an array and Keywords.
using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t given, Keywords kw,
                            Thread thread);

struct EntrySlot {};

template <Entry enter>
PyObject* call_by_tuple(PyObject* self, PyObject* args, PyObject* kw) {
    return enter(self, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), Keywords(kw), Thread{});
}

template <Entry enter>
void set_entry(PyTypeObject& type, Py_ssize_t) {
    type.tp_call = call_by_tuple<enter>;
}

template <Entry enter>
void set_entry_slot(EntrySlot&) {}

inline void set_refcount(PyTypeObject& type, Py_ssize_t count) { Py_REFCNT(&type) = count; }

#else  // Python 3

// The keyword arguments of a vectorcall: the tuple of their names and the
// values after the positional arguments, or none.
class Keywords {
public:
    // The caller holds the values for the call, as it holds the positional
    // arguments; a call with a dictionary (`**kwargs`, PyObject_Call) is
    // unpacked by the interpreter into an array of references of its own.
    static constexpr bool values_held_by_caller = true;
    Keywords(PyObject* names, PyObject* const* values) noexcept : names_(names), values_(values) {}
    static Keywords absent() noexcept { return Keywords(nullptr, nullptr); }
    bool none() const { return !names_; }
    Py_ssize_t count() const { return PyTuple_GET_SIZE(names_); }
    // Whether the keywords are the `n` parameters `names`, in order, as the
    // very name objects: their values then follow the positional arguments
    // as the parameters do.
    bool follow_in_order(const Kept* const* names, Py_ssize_t n) const {
        if (!names_) return n == 0;
        if (count() != n) return false;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (PyTuple_GET_ITEM(names_, i) != *names[i]) return false;
        return true;
    }
    // The value given for an interned parameter name, borrowed, or null:
    // keywords written in the caller's source are the very name objects.
    PyObject* find(PyObject* name) const {
        const Py_ssize_t n = count();
        for (Py_ssize_t i = 0; i < n; ++i)
            if (PyTuple_GET_ITEM(names_, i) == name) return values_[i];
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* key = PyTuple_GET_ITEM(names_, i);
            if (PyUnicode_Check(key) && equal_text(name, key)) return values_[i];
        }
        return nullptr;
    }
    bool next(Py_ssize_t* position, PyObject** key, PyObject** value) const {
        if (*position >= count()) return false;
        *key = PyTuple_GET_ITEM(names_, *position);
        *value = values_[*position];
        ++*position;
        return true;
    }

private:
    PyObject* names_;
    PyObject* const* values_;
};

using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t given, Keywords kw,
                            Thread thread);

// Where a callable object keeps its vectorcall entry.
struct EntrySlot {
    vectorcallfunc call;
};

#if TRENDCHART_THREAD_IN_HAND

// From 3.11 a thread's C recursion budget and its pending exception are
// fields of its state, which the interpreter's own guard and its own call of
// a builtin read with the state in hand.
inline PyThreadState* current_thread() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

inline int& recursion_budget(PyThreadState* thread) {
#if PY_VERSION_HEX >= 0x030C0000
    return thread->c_recursion_remaining;
#else
    return thread->recursion_remaining;
#endif
}

inline bool exception_pending(PyThreadState* thread) {
#if PY_VERSION_HEX >= 0x030C0000
    return thread->current_exception != nullptr;
#else
    return thread->curexc_type != nullptr;
#endif
}

inline Thread current_thread_token() { return current_thread(); }

// Runs `body(thread)` within the recursion guard, as Py_EnterRecursiveCall
// and Py_LeaveRecursiveCall count it; a spent budget takes them, which raise.
template <typename Body>
PyObject* within_recursion_guard(Thread thread, Body body) {
    int& budget = recursion_budget(thread);
    if (budget <= 0) {
        if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
        PyObject* result = body(thread);
        Py_LeaveRecursiveCall();
        return result;
    }
    --budget;
    PyObject* result = body(thread);
    ++budget;
    return result;
}

#endif

// A vectorcall reaches the callee without the recursion guard of the tuple
// call, so the entry keeps it: module functions rebound to call each other
// recurse in native code alone.
template <Entry enter>
PyObject* call_by_vector(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    return within_recursion_guard(current_thread_token(), [&](Thread thread) {
        return enter(self, args, given, Keywords(kwnames, args + given), thread);
    });
}

#if TRENDCHART_BUILTINS_CALLED_DIRECTLY

// A result and a pending exception that disagree, answered as the generic
// call answers them: a SystemError, from the pending exception if any.
inline PyObject* disagreeing_result(Thread thread, PyObject* callable, PyObject* result) {
#if PY_VERSION_HEX >= 0x030C0000
    (void)thread;
    if (!result) {
        PyErr_Format(PyExc_SystemError, "%R returned NULL without setting an exception", callable);
        return nullptr;
    }
    const Ref dropped = steal(result);
    PyObject* cause = PyErr_GetRaisedException();
    PyErr_Format(PyExc_SystemError, "%R returned a result with an exception set", callable);
    PyObject* raised = PyErr_GetRaisedException();
    PyException_SetCause(raised, borrow(cause).release());
    PyException_SetContext(raised, cause);
    PyErr_SetRaisedException(raised);
    return nullptr;
#else
    return _Py_CheckFunctionResult(thread, callable, result, nullptr);
#endif
}

#endif

// Calls out of the module, by the vectorcall entry point; the callee may use
// the slot before the arguments. 3.8 documents the protocol as provisional,
// under the names it gives it there, which both paths use.
inline PyObject* vectorcall(PyObject* callable, PyObject* const* args, Py_ssize_t count,
                            PyObject* kwnames) {
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(callable, args, size_t(count) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                               kwnames);
#else
    return _PyObject_Vectorcall(callable, args, size_t(count) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                kwnames);
#endif
}

#if PY_VERSION_HEX >= 0x03090000
constexpr unsigned long vectorcall_flag = Py_TPFLAGS_HAVE_VECTORCALL;
#else
constexpr unsigned long vectorcall_flag = _Py_TPFLAGS_HAVE_VECTORCALL;
#endif

// Calls of the type's objects take their arguments by vectorcall; a call
// with a tuple and a dictionary is converted by the interpreter.
// `slot_offset`: where the objects keep their EntrySlot.
template <Entry enter>
void set_entry(PyTypeObject& type, Py_ssize_t slot_offset) {
    type.tp_call = PyVectorcall_Call;
    type.tp_flags |= vectorcall_flag;
    type.tp_vectorcall_offset = slot_offset;
}

template <Entry enter>
void set_entry_slot(EntrySlot& slot) {
    slot.call = call_by_vector<enter>;
}

inline void set_refcount(PyTypeObject& type, Py_ssize_t count) {
#if PY_VERSION_HEX >= 0x03090000
    Py_SET_REFCNT(&type, count);
#else
    Py_REFCNT(&type) = count;
#endif
}

#endif

}  // namespace trendchart
