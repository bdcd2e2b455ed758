// Code objects without code, the frames of traceback entries and of 2.7's
// calls, and the pending exception set aside, as each interpreter family
// makes them; on 2.7's fast path through the thread state's and the frame's
// own fields.
#pragma once

#include <frameobject.h>

#include "compat_path.h"
#include "glue.h"

// 2.7's fast path enters a simple Python function in a frame it fills
// itself, as the evaluation loop does.
#if PYGLUE_PYTHON2 && TRENDCHART_FAST_PATH
#define TRENDCHART_FRAMES_MADE_BY_HAND 1
#else
#define TRENDCHART_FRAMES_MADE_BY_HAND 0
#endif

namespace trendchart {

#if PYGLUE_PYTHON2

// A code object that holds no code.
inline Ref new_code(int argument_count, PyObject* local_names, int flags, PyObject* empty_bytes,
                    PyObject* empty_tuple, PyObject* file_name, PyObject* name, int first_line) {
    return steal(reinterpret_cast<PyObject*>(
        PyCode_New(argument_count, int(PyTuple_GET_SIZE(local_names)), 0, flags, empty_bytes,
                   empty_tuple, empty_tuple, local_names, empty_tuple, empty_tuple, file_name, name,
                   first_line, empty_bytes)));
}

// The code object of a traceback entry: no code, made for a file, a name and
// a first line, which is the line the entry shows.
inline Ref new_entry_code(const char* file_name, const char* name, int first_line,
                          PyObject* empty_bytes, PyObject* empty_tuple) {
    Ref file = steal(PyString_FromString(file_name));
    if (!file) return Ref();
    Ref name_text = steal(PyString_FromString(name));
    if (!name_text) return Ref();
    return steal(reinterpret_cast<PyObject*>(
        PyCode_New(0, 0, 0, 0, empty_bytes, empty_tuple, empty_tuple, empty_tuple, empty_tuple,
                   empty_tuple, file.get(), name_text.get(), first_line, empty_bytes)));
}

#if TRENDCHART_FAST_PATH

// A traceback entry's frame shows the line of its code's first line; the
// frame's own line is set to the same.
inline void set_frame_line(PyFrameObject* frame, int line) { frame->f_lineno = line; }

// Whether a call of the code with `count` positional arguments can enter a
// frame filled by hand: it takes exactly those, and no cell or free variable.
inline bool enters_new_frame(PyCodeObject* code, Py_ssize_t count) {
    return code->co_argcount == count &&
           code->co_flags == (CO_OPTIMIZED | CO_NEWLOCALS | CO_NOFREE);
}

// A simple function entered with its arguments copied into a new frame, as
// the evaluation loop enters it.
inline Ref run_in_new_frame(PyCodeObject* code, PyObject* globals, PyObject* const* arguments,
                            Py_ssize_t count) {
    PyThreadState* thread = PyThreadState_GET();
    PyFrameObject* frame = PyFrame_New(thread, code, globals, nullptr);
    if (!frame) return Ref();
    PyObject** locals = frame->f_localsplus;
    for (Py_ssize_t i = 0; i < count; ++i) locals[i] = borrow(arguments[i]).release();
    Ref result = steal(PyEval_EvalFrameEx(frame, 0));
    // The frame's release may run finalisers: they count as nested.
    ++thread->recursion_depth;
    Py_DECREF(frame);
    --thread->recursion_depth;
    return result;
}

// Takes the pending exception aside for as long as it lives, then puts it
// back and releases whatever was raised meanwhile: PyErr_Fetch and
// PyErr_Restore on the thread state itself, as every report pays for them.
class ExceptionSetAside {
public:
    ExceptionSetAside() noexcept
        : thread_(PyThreadState_GET()),
          type_(thread_->curexc_type),
          value_(thread_->curexc_value),
          traceback_(thread_->curexc_traceback) {
        thread_->curexc_type = thread_->curexc_value = thread_->curexc_traceback = nullptr;
    }
    ExceptionSetAside(const ExceptionSetAside&) = delete;
    ExceptionSetAside& operator=(const ExceptionSetAside&) = delete;
    ~ExceptionSetAside() {
        if (thread_->curexc_type || thread_->curexc_value || thread_->curexc_traceback) {
            PyErr_Restore(type_, value_, traceback_);
            return;
        }
        thread_->curexc_type = type_;
        thread_->curexc_value = value_;
        thread_->curexc_traceback = traceback_;
    }

private:
    PyThreadState* const thread_;
    PyObject* const type_;
    PyObject* const value_;
    PyObject* const traceback_;
};

#else  // the public path

// A new frame's line is its code's first line, which is what a traceback
// reads of a frame that has not run.
inline void set_frame_line(PyFrameObject*, int) {}

#endif

#else  // Python 3

#if PY_VERSION_HEX >= 0x030C0000
#define TRENDCHART_CODE_NEW PyUnstable_Code_New
#else
#define TRENDCHART_CODE_NEW PyCode_New
#endif

// A code object that holds no code. From 3.11 on it takes a qualified name
// and an exception table too.
inline Ref new_code(int argument_count, PyObject* local_names, int flags, PyObject* empty_bytes,
                    PyObject* empty_tuple, PyObject* file_name, PyObject* name, int first_line) {
    const int local_count = int(PyTuple_GET_SIZE(local_names));
#if PY_VERSION_HEX >= 0x030B0000
    return steal(reinterpret_cast<PyObject*>(
        TRENDCHART_CODE_NEW(argument_count, 0, local_count, 0, flags, empty_bytes, empty_tuple,
                            empty_tuple, local_names, empty_tuple, empty_tuple, file_name, name,
                            name, first_line, empty_bytes, empty_bytes)));
#else
    return steal(reinterpret_cast<PyObject*>(
        PyCode_New(argument_count, 0, local_count, 0, flags, empty_bytes, empty_tuple, empty_tuple,
                   local_names, empty_tuple, empty_tuple, file_name, name, first_line, empty_bytes)));
#endif
}

inline Ref new_entry_code(const char* file_name, const char* name, int first_line,
                          PyObject*, PyObject*) {
    return steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file_name, name, first_line)));
}

// A new frame's line is its code's first line; its own line field is not
// part of the interface.
inline void set_frame_line(PyFrameObject*, int) {}

#endif

#if !(PYGLUE_PYTHON2 && TRENDCHART_FAST_PATH)

// Takes the pending exception aside for as long as it lives, then puts it
// back and releases whatever was raised meanwhile. From 3.12 the thread
// holds one exception object, which is taken as it is.
class ExceptionSetAside {
public:
    ExceptionSetAside(const ExceptionSetAside&) = delete;
    ExceptionSetAside& operator=(const ExceptionSetAside&) = delete;
#if PY_VERSION_HEX >= 0x030C0000
    ExceptionSetAside() noexcept : exception_(PyErr_GetRaisedException()) {}
    ~ExceptionSetAside() { PyErr_SetRaisedException(exception_); }

private:
    PyObject* exception_;
#else
    ExceptionSetAside() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~ExceptionSetAside() { PyErr_Restore(type_, value_, traceback_); }

private:
    PyObject* type_;
    PyObject* value_;
    PyObject* traceback_;
#endif
};

#endif

}  // namespace trendchart
