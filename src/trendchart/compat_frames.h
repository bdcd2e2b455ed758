// Code objects without code, the frames of traceback entries, and the
// pending exception set aside, as each interpreter family makes them.
#pragma once

#include <frameobject.h>

#include "glue.h"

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

// A traceback entry's frame shows the line of its code's first line; the
// frame's own line is set to the same.
inline void set_frame_line(PyFrameObject* frame, int line) { frame->f_lineno = line; }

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
