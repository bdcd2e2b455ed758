// What differs between the two interpreter families that the modules build
// for, 2.7 and 3.8 onwards, in what every module needs: texts, integers, the
// initialiser's export and the module's creation. The shims that only one
// module needs are in that module's own compat_*.h files; every other file
// is written once against the names these define.
#pragma once

#include <Python.h>

#include <cstdarg>
#include <cstring>

#include "ref.h"
#define PYGLUE_PYTHON2 (PY_MAJOR_VERSION < 3)

// The type of identifiers and texts: the byte string on 2, str on 3.
#if PYGLUE_PYTHON2
#define PYGLUE_TEXT(operation) PyString_##operation
#else
#define PYGLUE_TEXT(operation) PyUnicode_##operation
#endif

// A row of a constant table that exists on 2.7 only (the func_* aliases of
// the function attributes).
#if PYGLUE_PYTHON2
#define PYGLUE_PYTHON2_ONLY(...) __VA_ARGS__
#else
#define PYGLUE_PYTHON2_ONLY(...)
#endif

// The modules' initialisers, exported as the interpreter looks for them: on 3
// under the names PyInit_trendchart and PyInit_rawlog, returning the module
// (the interpreter takes a reference to it; the initialiser keeps its own).
#define PYGLUE_EXPORTED __attribute__((visibility("default")))
#if PYGLUE_PYTHON2
#define PYGLUE_INITIALISED(module) return
#define PYGLUE_NOT_INITIALISED return
#else
#define inittrendchart PyInit_trendchart
#define initrawlog PyInit_rawlog
#define PYGLUE_INITIALISED(module) \
    do {                               \
        Py_INCREF(module);             \
        return (module);               \
    } while (0)
#define PYGLUE_NOT_INITIALISED return nullptr
#endif

namespace pyglue {

inline PyObject* text_from(const char* text, Py_ssize_t length) {
    return PYGLUE_TEXT(FromStringAndSize)(text, length);
}
inline void intern_text(PyObject** text) { PYGLUE_TEXT(InternInPlace)(text); }
inline PyObject* interned_text(const char* text) { return PYGLUE_TEXT(InternFromString)(text); }
inline bool is_text(PyObject* object) { return PYGLUE_TEXT(Check)(object); }
inline PyObject* text_from_format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PyObject* text = PYGLUE_TEXT(FromFormatV)(format, arguments);
    va_end(arguments);
    return text;
}

// A text object as text_from_format takes it: the bytes for "%s" on 2; the
// object itself for "%U" on 3, whatever its characters (a lone surrogate has
// no UTF-8 form).
#if PYGLUE_PYTHON2
#define PYGLUE_TEXT_CONVERSION "%s"
inline const char* text_argument(PyObject* text) { return PyString_AS_STRING(text); }
#else
#define PYGLUE_TEXT_CONVERSION "%U"
inline PyObject* text_argument(PyObject* text) { return text; }
#endif

#if PYGLUE_PYTHON2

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
    return borrow(
        Py_InitModule4(module.name, module.functions, module.doc, nullptr, PYTHON_API_VERSION));
}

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
    return steal(PyModule_Create(&module.definition));
}

#endif

}  // namespace pyglue
