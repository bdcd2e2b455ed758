// What each interpreter version offers for telling that a lookup's answer
// still holds: a stamp of a dictionary's bindings (a dict watcher's epoch
// from 3.12, the dictionary's version tag on the fast path of 3.8 to 3.11,
// none otherwise), a type's stamp (its version tag on the fast path, a type
// watcher's epoch on the public path from 3.12, none before), the lookup of
// a name along a type's method resolution order, and an object's instance
// dictionary and the version tag that vouches for what it binds (fast path
// only). Each private field or function has its public replacement beside it.
#pragma once

#include <cstdint>
#include <cstring>

#include "compat_path.h"
#include "compat_dict.h"
#include "glue.h"

#include <structmember.h>

namespace trendchart {

using Stamp = std::uint64_t;

#if TRENDCHART_FAST_PATH && !PYGLUE_PYTHON2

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

#else  // 2.7 and the public path: no dictionary version, so no instance dictionary vouches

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
inline DictWatch dict_watch;

inline int on_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
    ++dict_watch.epoch;
    return 0;
}

// Keeps the watcher id just taken; when none was left (-1), nothing is kept
// and nothing raised.
inline void keep_watcher(int& kept, int taken) {
    if (taken < 0)
        PyErr_Clear();
    else
        kept = taken;
}

// Takes a watcher id, once a process; when none is left, lookups stay full
// probes.
inline void start_dict_watch() {
    if (dict_watch.watcher < 0) keep_watcher(dict_watch.watcher, PyDict_AddWatcher(on_dict_event));
}

// Whether stamps of `dict` can be trusted from now on: it is watched.
inline bool watch_dict(PyObject* dict) {
    if (dict_watch.watcher < 0) return false;
    if (PyDict_Watch(dict_watch.watcher, dict) == 0) return true;
    PyErr_Clear();
    return false;
}
inline Stamp stamp_of(PyObject*) { return dict_watch.epoch; }

#elif TRENDCHART_FAST_PATH && !PYGLUE_PYTHON2

// An equal version tag is an unchanged dictionary.
inline void start_dict_watch() {}
inline bool watch_dict(PyObject*) { return true; }
inline Stamp stamp_of(PyObject* dict) { return version_of(dict); }

#else  // 2.7, and the public path before 3.12: no stamp of a dictionary

inline void start_dict_watch() {}
inline bool watch_dict(PyObject*) { return false; }
inline Stamp stamp_of(PyObject*) { return 0; }

#endif

#if TRENDCHART_FAST_PATH

// A type's version tag, once it has one (0: none): until 3.10 a change only
// clears the valid flag and keeps the old tag; 3.11 and 3.12 zero the tag;
// 3.13 never sets the flag. A tag once dropped is never given again.
inline Stamp current_tag(PyTypeObject* type) {
#if PY_VERSION_HEX < 0x030B0000
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
#endif
    return type->tp_version_tag;
}

// Gives the type a version tag if it can have one, and returns it (0: none).
// Before 3.12 the type lookup assigns it, for a name the method cache takes.
inline Stamp assign_tag(PyTypeObject* type, PyObject* name) {
#if PY_VERSION_HEX >= 0x030C0000
    (void)name;
    if (!PyUnstable_Type_AssignVersionTag(type)) return 0;
#else
    (void)_PyType_Lookup(type, name);
#endif
    return current_tag(type);
}

// What the type and its bases bind to the name, borrowed, or null; raises
// nothing. The interpreter's own lookup, through its method cache.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) {
    return _PyType_Lookup(type, name);
}

inline void start_type_watch() {}

#else  // the public path

#if PY_VERSION_HEX >= 0x030C0000

// One type watcher for the module: a change of any type it watches (or of
// one of its bases, which the interpreter reports for each subclass) moves
// the one epoch, which is then every watched type's stamp. The interpreter
// reports a change only of a type that holds a version tag, so a type is
// given one each time it is watched anew.
struct TypeWatch {
    int watcher = -1;  // none: no attribute's answer is kept by its type
    Stamp epoch = 1;
};
inline TypeWatch type_watch;

inline int on_type_event(PyTypeObject*) {
    ++type_watch.epoch;
    return 0;
}

inline void start_type_watch() {
    if (type_watch.watcher < 0) keep_watcher(type_watch.watcher, PyType_AddWatcher(on_type_event));
}

// A watched type's stamp; compared only for the type a slot was filled for.
inline Stamp current_tag(PyTypeObject*) { return type_watch.epoch; }

// Watches the type, and returns its stamp (0: it cannot be watched).
inline Stamp assign_tag(PyTypeObject* type, PyObject*) {
    if (type_watch.watcher < 0 || !PyUnstable_Type_AssignVersionTag(type)) return 0;
    if (PyType_Watch(type_watch.watcher, reinterpret_cast<PyObject*>(type)) < 0) {
        PyErr_Clear();
        return 0;
    }
    return type_watch.epoch;
}

// The dictionary of a type, static builtin types included.
inline Ref dict_of_type(PyTypeObject* type) { return steal(PyType_GetDict(type)); }

#else  // before 3.12 nothing public tells that a type is unchanged

inline void start_type_watch() {}
inline Stamp current_tag(PyTypeObject*) { return 0; }
inline Stamp assign_tag(PyTypeObject*, PyObject*) { return 0; }
inline Ref dict_of_type(PyTypeObject* type) { return borrow(type->tp_dict); }

#endif

// What the type and its bases bind to the name, borrowed from the type that
// binds it, or null; raises nothing. The walk of the method resolution order
// that the interpreter's own lookup makes, without its cache. The order is
// held: a key's comparison may give the type other bases.
inline PyObject* type_lookup(PyTypeObject* type, PyObject* name) {
    const Ref order = borrow(type->tp_mro);
    if (!order) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(order.get()); ++i) {
        PyObject* const base = PyTuple_GET_ITEM(order.get(), i);
        if (!PyType_Check(base)) continue;
        const Ref dict = dict_of_type(reinterpret_cast<PyTypeObject*>(base));
        if (!dict) continue;
        if (PyObject* value = value_of_name(dict.get(), name)) return value;
    }
    return nullptr;
}

#endif

// The watches the stamps come from, started once a process at import.
inline void start_watches() {
    start_dict_watch();
    start_type_watch();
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
inline bool plain_member(const PyMemberDef* def) {
    return def->type == T_OBJECT_EX && !(def->flags & READ_RESTRICTED);
}

#if TRENDCHART_FAST_PATH

inline Py_ssize_t plain_slot_offset(PyObject* descriptor, PyTypeObject* type) {
    if (Py_TYPE(descriptor) != &PyMemberDescr_Type) return -1;
    if (!PyType_IsSubtype(type, reinterpret_cast<PyDescrObject*>(descriptor)->d_type)) return -1;
    const PyMemberDef* def = reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
    return plain_member(def) ? def->offset : -1;
}

#elif PY_VERSION_HEX >= 0x030C0000

// The public path has no field of the descriptor: its member is found in the
// member list that its class was made with (PyType_GetSlot), by the class and
// the name the descriptor gives of itself, which are the ones it was made
// for. No code runs: the descriptor's type is the interpreter's own.
inline Py_ssize_t plain_slot_offset(PyObject* descriptor, PyTypeObject* type) {
    if (Py_TYPE(descriptor) != &PyMemberDescr_Type) return -1;
    const Ref owner = steal(PyObject_GetAttrString(descriptor, "__objclass__"));
    const Ref name = steal(PyObject_GetAttrString(descriptor, "__name__"));
    const char* text = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (!owner || !PyType_Check(owner.get()) || !text) {
        PyErr_Clear();
        return -1;
    }
    PyTypeObject* const owner_type = reinterpret_cast<PyTypeObject*>(owner.get());
    if (!PyType_IsSubtype(type, owner_type)) return -1;
    auto def = static_cast<const PyMemberDef*>(PyType_GetSlot(owner_type, Py_tp_members));
    if (!def) {
        PyErr_Clear();
        return -1;
    }
    for (; def->name; ++def)
        if (std::strcmp(def->name, text) == 0) return plain_member(def) ? def->offset : -1;
    return -1;
}

#else  // before 3.12 the public path keeps no answer by its type

inline Py_ssize_t plain_slot_offset(PyObject*, PyTypeObject*) { return -1; }

#endif

}  // namespace trendchart
