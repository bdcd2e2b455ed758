// What each interpreter version offers for telling that a lookup's answer
// still holds: a stamp of a dictionary's bindings (a dict watcher's epoch
// from 3.12, the dictionary's version tag on 3.8 to 3.11, none on 2.7), a
// type's version tag, and an object's instance dictionary.
#pragma once

#include <cstdint>

#include "compat.h"

#include <structmember.h>

namespace trendchart {

using Stamp = std::uint64_t;

#if PY_VERSION_HEX >= 0x030C0000

// One watcher for the module; any event on a dictionary it watches moves the
// one epoch, so a stamp taken of any watched dictionary is the epoch.
struct DictWatch {
    int watcher = -1;  // none: every lookup is a full probe
    Stamp epoch = 1;
};
extern DictWatch dict_watch;

// Takes a watcher id, once a process; when none is left, lookups stay full
// probes and nothing is raised.
void start_dict_watch();

// Whether stamps of `dict` can be trusted from now on: it is watched.
inline bool watch_dict(PyObject* dict) {
    if (dict_watch.watcher < 0) return false;
    if (PyDict_Watch(dict_watch.watcher, dict) == 0) return true;
    PyErr_Clear();
    return false;
}
inline Stamp stamp_of(PyObject*) { return dict_watch.epoch; }

#elif !TRENDCHART_PYTHON2

// The version tag moves at every change of the dictionary and is unique in
// the process: an equal tag is an unchanged dictionary.
inline void start_dict_watch() {}
inline bool watch_dict(PyObject*) { return true; }
inline Stamp stamp_of(PyObject* dict) {
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
}

#else  // 2.7: no dictionary versions

inline void start_dict_watch() {}
inline bool watch_dict(PyObject*) { return false; }
inline Stamp stamp_of(PyObject*) { return 0; }

#endif

// A type's version tag, once it has one (0: none): until 3.10 a change only
// clears the valid flag and keeps the old tag; 3.11 and 3.12 zero the tag;
// 3.13 never sets the flag. A tag once dropped is never given again.
inline unsigned current_tag(PyTypeObject* type) {
#if PY_VERSION_HEX < 0x030B0000
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
    return type->tp_version_tag;
}

// Gives the type a version tag if it can have one, and returns it (0: none).
// Before 3.12 the type lookup assigns it, for a name the method cache takes.
inline unsigned assign_tag(PyTypeObject* type, PyObject* name) {
#if PY_VERSION_HEX >= 0x030C0000
    (void)name;
    if (!PyUnstable_Type_AssignVersionTag(type)) return 0;
#else
    (void)_PyType_Lookup(type, name);
#endif
    return current_tag(type);
}

// The instance dictionary of an object whose type has one, as a new
// reference, or null with no exception. From 3.11 a class's instances keep
// it in a place of the interpreter's own, which only the generic getter
// reaches.
inline PyObject* instance_dict(PyObject* object) {
#if PY_VERSION_HEX >= 0x030B0000
    PyObject* dict = PyObject_GenericGetDict(object, nullptr);
    if (!dict) PyErr_Clear();
    return dict;
#else
    PyObject** place = _PyObject_GetDictPtr(object);
    if (!place || !*place) return nullptr;
    Py_INCREF(*place);
    return *place;
#endif
}

// A member descriptor's slot that reads as the object's own attribute: an
// object field (T_OBJECT_EX) read without an audit event. -1: none such.
inline Py_ssize_t plain_slot_offset(PyObject* descriptor, PyTypeObject* type) {
    if (Py_TYPE(descriptor) != &PyMemberDescr_Type) return -1;
    if (!PyType_IsSubtype(type, reinterpret_cast<PyDescrObject*>(descriptor)->d_type)) return -1;
    const PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
    if (def->type != T_OBJECT_EX || (def->flags & READ_RESTRICTED)) return -1;
    return def->offset;
}

}  // namespace trendchart
