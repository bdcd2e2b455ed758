// What each interpreter version offers for telling that a lookup's answer
// still holds: a stamp of a dictionary's bindings (a dict watcher's epoch
// from 3.12, the dictionary's version tag on 3.8 to 3.11, none on 2.7), a
// type's version tag, and an object's instance dictionary and the version tag
// that vouches for what it binds.
#pragma once

#include <cstdint>

#include "glue.h"

#include <structmember.h>

namespace trendchart {

using Stamp = std::uint64_t;

#if !PYGLUE_PYTHON2

// A dictionary's version tag, which moves at every change of its bindings
// and is unique in the process (3.12 deprecates the field, 3.14 drops it).
inline Stamp version_of(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic pop
#endif
}

// Whether every change of this instance dictionary's bindings moves its
// version tag. On 3.13 a dictionary that shares its object's own attribute
// values sees them change in place, with the tag unmoved; once it holds its
// values itself, it always does, and it never goes back.
inline bool version_follows_bindings(PyObject* dict) {
#if PY_VERSION_HEX >= 0x030D0000
    return reinterpret_cast<PyDictObject*>(dict)->ma_values == nullptr;
#else
    (void)dict;
    return true;
#endif
}

#else  // 2.7: no dictionary versions, so no instance dictionary vouches

inline Stamp version_of(PyObject*) { return 0; }
inline bool version_follows_bindings(PyObject*) { return false; }

#endif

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

#elif !PYGLUE_PYTHON2

// An equal version tag is an unchanged dictionary.
inline void start_dict_watch() {}
inline bool watch_dict(PyObject*) { return true; }
inline Stamp stamp_of(PyObject* dict) { return version_of(dict); }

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

// Where an object keeps its instance dictionary (made there first when the
// object still keeps its attributes in the interpreter's own place, from
// 3.11), or null; borrowed, and only as long as no code runs.
inline PyObject** instance_dict_place(PyObject* object) { return _PyObject_GetDictPtr(object); }

// Whether a type attribute is a function that its type's method lookup
// calls with the object first instead of binding it (3.8 on: functions and
// method descriptors; 2.7 has no such mark).
inline bool is_method_descriptor(PyObject* descriptor) {
#if PYGLUE_PYTHON2
    (void)descriptor;
    return false;
#else
    return PyType_HasFeature(Py_TYPE(descriptor), Py_TPFLAGS_METHOD_DESCRIPTOR);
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
