// A path argument as the file system's bytes, as each interpreter family
// takes paths.
#pragma once

#include "compat.h"

namespace pyglue {

#if PYGLUE_PYTHON2

// The file system's bytes for a path: a byte string without NUL bytes, or
// unicode in the file system's encoding.
inline Ref path_bytes(PyObject* path) {
    if (PyString_Check(path)) {
        if (std::strlen(PyString_AS_STRING(path)) != static_cast<size_t>(PyString_GET_SIZE(path))) {
            PyErr_SetString(PyExc_TypeError, "path must be a string without NUL bytes");
            return Ref();
        }
        return borrow(path);
    }
    if (PyUnicode_Check(path)) {
        Ref bytes = steal(PyUnicode_AsEncodedString(
            path, Py_FileSystemDefaultEncoding ? Py_FileSystemDefaultEncoding : "utf-8",
            "strict"));
        return bytes ? path_bytes(bytes.get()) : Ref();
    }
    PyErr_Format(PyExc_TypeError, "path must be a string, not %.200s", Py_TYPE(path)->tp_name);
    return Ref();
}

#else  // Python 3

// The file system's bytes for a path: str, bytes or os.PathLike.
inline Ref path_bytes(PyObject* path) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(path, &bytes)) return Ref();
    return steal(bytes);
}

#endif

}  // namespace pyglue
