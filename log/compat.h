// What differs between the two interpreter families the module builds for,
// 2.7 and 3.8 onwards, and nothing else: every other file is written once
// against the names defined here. Only this file tests the version, but for
// log/call.cpp, whose fast paths into 2.7's evaluation loop exist on 2.7
// alone.
#pragma once

#include <Python.h>
#include <frameobject.h>

#include <cstdarg>
#include <cstring>

#include "ref.h"

#define TRENDCHART_PYTHON2 (PY_MAJOR_VERSION < 3)

// The type of identifiers and texts: the byte string on 2, str on 3.
#if TRENDCHART_PYTHON2
#define TRENDCHART_TEXT(operation) PyString_##operation
#else
#define TRENDCHART_TEXT(operation) PyUnicode_##operation
#endif

// A row of a constant table that exists on 2.7 only (the func_* aliases of
// the function attributes).
#if TRENDCHART_PYTHON2
#define TRENDCHART_PYTHON2_ONLY(...) __VA_ARGS__
#else
#define TRENDCHART_PYTHON2_ONLY(...)
#endif

// The modules' initialisers, exported as the interpreter looks for them: on 3
// under the names PyInit_trendchart and PyInit_rawlog, returning the module
// (the interpreter takes a reference to it; the initialiser keeps its own).
#define TRENDCHART_EXPORTED __attribute__((visibility("default")))
#if TRENDCHART_PYTHON2
#define TRENDCHART_INITIALISED(module) return
#define TRENDCHART_NOT_INITIALISED return
#else
#define inittrendchart PyInit_trendchart
#define initrawlog PyInit_rawlog
#define TRENDCHART_INITIALISED(module) \
    do {                               \
        Py_INCREF(module);             \
        return (module);               \
    } while (0)
#define TRENDCHART_NOT_INITIALISED return nullptr
#endif

namespace trendchart {

inline PyObject* text_from(const char* text, Py_ssize_t length) {
    return TRENDCHART_TEXT(FromStringAndSize)(text, length);
}
inline void intern_text(PyObject** text) { TRENDCHART_TEXT(InternInPlace)(text); }
inline PyObject* interned_text(const char* text) { return TRENDCHART_TEXT(InternFromString)(text); }
inline bool is_text(PyObject* object) { return TRENDCHART_TEXT(Check)(object); }
inline PyObject* text_from_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyObject* text = TRENDCHART_TEXT(FromFormatV)(format, arguments);
    va_end(arguments);
    return text;
}

#if TRENDCHART_PYTHON2

// 3 has no implicit relative import.
using initialiser_result = void;
constexpr char builtins_module_name[] = "__builtin__";
constexpr long import_level = -1;

// The characters of a text made by this module.
inline const char* chars_of(PyObject* text) { return PyString_AS_STRING(text); }
// A keyword's text as the argument messages show it; null when it has none
// in the default encoding.
inline const char* message_text_of(PyObject* key) { return PyString_AsString(key); }
inline bool equal_text(PyObject* name, PyObject* key) {
    return PyString_GET_SIZE(name) == PyString_GET_SIZE(key) &&
           std::memcmp(PyString_AS_STRING(name), PyString_AS_STRING(key), PyString_GET_SIZE(key)) == 0;
}
inline PyObject* integer_from(long value) { return PyInt_FromLong(value); }
inline PyObject* integer_from_long_long(long long value) {
    return value == static_cast<long>(value) ? PyInt_FromLong(static_cast<long>(value))
                                             : PyLong_FromLongLong(value);
}
// -1 with the exception set when the object is no integer or out of range.
inline long long_of(PyObject* integer) { return PyInt_AsLong(integer); }

// The file system's bytes for a path: a byte string without NUL bytes, or
// unicode in the file system's encoding.
inline Ref path_bytes(PyObject* path) {
    if (PyString_Check(path)) {
        if (std::strlen(PyString_AS_STRING(path)) != static_cast<size_t>(PyString_GET_SIZE(path))) {
            PyErr_SetString(PyExc_TypeError, "path must be a string without NUL bytes");
            return Ref();
        }
        return Ref::borrowed(path);
    }
    if (PyUnicode_Check(path)) {
        Ref bytes(PyUnicode_AsEncodedString(
            path, Py_FileSystemDefaultEncoding ? Py_FileSystemDefaultEncoding : "utf-8",
            "strict"));
        return bytes ? path_bytes(bytes.get()) : Ref();
    }
    PyErr_Format(PyExc_TypeError, "path must be a string, not %.200s", Py_TYPE(path)->tp_name);
    return Ref();
}

// What a module is made from: its name, documentation and functions.
struct ModuleDefinition {
    ModuleDefinition(const char* name, const char* doc, PyMethodDef* functions) noexcept
        : name(name), doc(doc), functions(functions) {}
    const char* name;
    const char* doc;
    PyMethodDef* functions;
};

// The new module, owned; the module table holds it too.
inline Ref create_module(ModuleDefinition& module) {
    return Ref::borrowed(
        Py_InitModule4(module.name, module.functions, module.doc, nullptr, PYTHON_API_VERSION));
}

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

// A module's attribute from its dictionary, borrowed, as the generic
// attribute fetch finds it there: null when absent, and on 2 a comparison
// that raised is a miss too.
inline PyObject* attribute_in_dict(PyObject* dict, PyObject* name) {
    return value_of_name(dict, name);
}

// A code object that holds no code.
inline Ref new_code(int argument_count, PyObject* local_names, int flags, PyObject* empty_bytes,
                    PyObject* empty_tuple, PyObject* file_name, PyObject* name, int first_line) {
    return Ref(reinterpret_cast<PyObject*>(
        PyCode_New(argument_count, int(PyTuple_GET_SIZE(local_names)), 0, flags, empty_bytes,
                   empty_tuple, empty_tuple, local_names, empty_tuple, empty_tuple, file_name, name,
                   first_line, empty_bytes)));
}

// The code object of a traceback entry: no code, made for a file, a name and
// a first line, which is the line the entry shows.
inline Ref new_entry_code(const char* file_name, const char* name, int first_line,
                          PyObject* empty_bytes, PyObject* empty_tuple) {
    Ref file(PyString_FromString(file_name));
    if (!file) return Ref();
    Ref name_text(PyString_FromString(name));
    if (!name_text) return Ref();
    return Ref(reinterpret_cast<PyObject*>(
        PyCode_New(0, 0, 0, 0, empty_bytes, empty_tuple, empty_tuple, empty_tuple, empty_tuple,
                   empty_tuple, file.get(), name_text.get(), first_line, empty_bytes)));
}

// A traceback entry's frame shows the line of its code's first line; the
// frame's own line is set to the same.
inline void set_frame_line(PyFrameObject* frame, int line) { frame->f_lineno = line; }

// The keyword arguments of a call: its keyword dictionary, or none.
class Keywords {
public:
    explicit Keywords(PyObject* dict) noexcept : dict_(dict) {}
    bool none() const { return !dict_; }
    Py_ssize_t count() const { return PyDict_Size(dict_); }
    // The value given for an interned parameter name (byte-string or unicode
    // keyword of equal text), borrowed, or null.
    PyObject* find(PyObject* name) const { return value_of_name(dict_, name); }
    bool next(Py_ssize_t* position, PyObject** key, PyObject** value) const {
        return PyDict_Next(dict_, position, key, value);
    }

private:
    PyObject* dict_;
};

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

// The entry of a callable type: called with a positional tuple and a
// keyword dictionary, which `enter` receives as an array and Keywords.
using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t given, Keywords kw);

struct EntrySlot {};

template <Entry enter>
PyObject* call_by_tuple(PyObject* self, PyObject* args, PyObject* kw) {
    return enter(self, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), Keywords(kw));
}

template <Entry enter>
void set_entry(PyTypeObject& type, Py_ssize_t) {
    type.tp_call = call_by_tuple<enter>;
}

template <Entry enter>
void set_entry_slot(EntrySlot&) {}

inline void set_refcount(PyTypeObject& type, Py_ssize_t count) { Py_REFCNT(&type) = count; }

#else  // Python 3

using initialiser_result = PyObject*;
constexpr char builtins_module_name[] = "builtins";
constexpr long import_level = 0;

inline const char* chars_of(PyObject* text) { return PyUnicode_AsUTF8(text); }
inline const char* message_text_of(PyObject* key) { return PyUnicode_AsUTF8(key); }
inline bool equal_text(PyObject* name, PyObject* key) {
    // No user code runs: a str subclass is compared by its text.
    return PyUnicode_Compare(name, key) == 0;
}
inline PyObject* integer_from(long value) { return PyLong_FromLong(value); }
inline PyObject* integer_from_long_long(long long value) { return PyLong_FromLongLong(value); }
inline long long_of(PyObject* integer) { return PyLong_AsLong(integer); }

// The file system's bytes for a path: str, bytes or os.PathLike.
inline Ref path_bytes(PyObject* path) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(path, &bytes)) return Ref();
    return Ref(bytes);
}

// What a module is made from; kept for as long as the module lives. -1: the
// module keeps process-wide state, so the interpreter runs the initialiser
// once a process, and a later load gets a copy of the first namespace
// instead of replacing that state.
struct ModuleDefinition {
    ModuleDefinition(const char* name, const char* doc, PyMethodDef* functions) noexcept
        : definition{PyModuleDef_HEAD_INIT, name, doc, -1, functions,
                     nullptr, nullptr, nullptr, nullptr} {}
    PyModuleDef definition;
};

// The new module, owned; the interpreter puts it in the module
// table once the initialiser has returned it.
inline Ref create_module(ModuleDefinition& module) {
    return Ref(PyModule_Create(&module.definition));
}

// A dictionary's value under an interned name, borrowed, or null; a
// comparison that raised counts as a miss. The name's hash is cached in it.
inline PyObject* value_of_name(PyObject* dict, PyObject* name) {
    PyObject* value = PyDict_GetItemWithError(dict, name);
    if (!value) PyErr_Clear();
    return value;
}

// Null with the exception set when a comparison raised.
inline PyObject* attribute_in_dict(PyObject* dict, PyObject* name) {
    return PyDict_GetItemWithError(dict, name);
}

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
    return Ref(reinterpret_cast<PyObject*>(
        TRENDCHART_CODE_NEW(argument_count, 0, local_count, 0, flags, empty_bytes, empty_tuple,
                            empty_tuple, local_names, empty_tuple, empty_tuple, file_name, name,
                            name, first_line, empty_bytes, empty_bytes)));
#else
    return Ref(reinterpret_cast<PyObject*>(
        PyCode_New(argument_count, 0, local_count, 0, flags, empty_bytes, empty_tuple, empty_tuple,
                   local_names, empty_tuple, empty_tuple, file_name, name, first_line, empty_bytes)));
#endif
}

inline Ref new_entry_code(const char* file_name, const char* name, int first_line,
                          PyObject*, PyObject*) {
    return Ref(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file_name, name, first_line)));
}

// A new frame's line is its code's first line; its own line field is not
// part of the interface.
inline void set_frame_line(PyFrameObject*, int) {}

// The keyword arguments of a vectorcall: the tuple of their names and the
// values after the positional arguments, or none.
class Keywords {
public:
    Keywords(PyObject* names, PyObject* const* values) noexcept : names_(names), values_(values) {}
    bool none() const { return !names_; }
    Py_ssize_t count() const { return PyTuple_GET_SIZE(names_); }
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

using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t given, Keywords kw);

// Where a callable object keeps its vectorcall entry.
struct EntrySlot {
    vectorcallfunc call;
};

// A vectorcall reaches the callee without the recursion guard of the tuple
// call, so the entry keeps it: module functions rebound to call each other
// recurse in native code alone.
template <Entry enter>
PyObject* call_by_vector(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    if (Py_EnterRecursiveCall(" while calling a Python object")) return nullptr;
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    PyObject* result = enter(self, args, given, Keywords(kwnames, args + given));
    Py_LeaveRecursiveCall();
    return result;
}

// Calls out of the module, by the public vectorcall entry point; the callee
// may use the slot before the arguments.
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

// The new module log.trendchart, owned.
inline Ref create_module(PyMethodDef* no_methods) {
    // Loaded from the package `log`, the interpreter names it log.trendchart.
    static ModuleDefinition definition("trendchart", nullptr, no_methods);
    return create_module(definition);
}

}  // namespace trendchart
