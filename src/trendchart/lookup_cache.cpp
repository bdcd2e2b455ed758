// The full lookups behind lookup_cache.h. Each answers as the lookup without
// a slot does, and keeps its answer only where nothing short of a change
// that moves a stamp or a type's tag can alter it.
#include "lookup_cache.h"

namespace trendchart {
namespace {

// Whether every key is an exact text: a probe by an interned name then
// compares texts alone and runs no code, so unchanged bindings answer alike.
bool only_text_keys(PyObject* dict) {
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(dict, &position, &key, &value))
        if (!PYGLUE_TEXT(CheckExact)(key)) return false;
    return true;
}

// The slot takes its new owner (and dictionary); the old ones are let go
// last, since a release may run code, which then finds the slot whole.
void keep(AttributeSlot& slot, const AttributeSlot& kept) {
    PyObject* const old_owner = slot.owner;
    PyObject* const old_dict = slot.dict;
    Py_INCREF(kept.owner);
    Py_XINCREF(kept.dict);
    slot = kept;
    Py_XDECREF(old_dict);
    Py_XDECREF(old_owner);
}

// The instance dictionaries whose answers are kept are small enough that
// checking their keys at each fill costs little.
constexpr Py_ssize_t max_vouched_size = 64;

Ref find_module_attribute(PyObject* module, PyObject* name, AttributeSlot& slot) {
    PyObject* const dict = PyModule_GetDict(module);
    const bool keepable = watch_dict(dict);
    const Stamp stamp = stamp_of(dict);
    if (PyObject* value = value_of_name(dict, name)) {
        Ref found = borrow(value);
        if (keepable && only_text_keys(dict))
            keep(slot, AttributeSlot{Place::module_value, module, dict, value, stamp, 0});
        return found;
    }
    return steal(PyObject_GetAttr(module, name));
}

}  // namespace

Lookups lookups;

bool builtins_unchanged(const GlobalSlot& slot) {
    PyObject* const builtins = state.builtins;
    return PyModule_CheckExact(builtins) && PyModule_GetDict(builtins) == slot.builtins &&
           stamp_of(slot.builtins) == slot.builtins_stamp;
}

Ref find_global(PyObject* name, GlobalSlot& slot) {
    slot.value = nullptr;
    PyObject* const namespace_ = state.namespace_;
    const bool keepable = watch_dict(namespace_);
    const Stamp namespace_stamp = stamp_of(namespace_);
    if (PyObject* value = value_of_name(namespace_, name)) {
        if (keepable && only_text_keys(namespace_))
            slot = GlobalSlot{value, namespace_, nullptr, namespace_stamp, 0};
        return borrow(value);
    }
    PyObject* const builtins = state.builtins;
    PyObject* const dict = PyModule_CheckExact(builtins) ? PyModule_GetDict(builtins) : nullptr;
    const bool builtins_keepable = keepable && dict && watch_dict(dict);
    const Stamp builtins_stamp = dict ? stamp_of(dict) : 0;
    Ref value = steal(PyObject_GetAttr(builtins, name));
    if (!value) {
        PyErr_Format(PyExc_NameError, "name '%.200s' is not defined", chars_of(name));
        return value;
    }
    // Kept only when it is the binding of the builtins' dictionary: the
    // module type defines none of the module's global names, and what a
    // module __getattr__ makes is bound nowhere.
    if (builtins_keepable && only_text_keys(namespace_) && only_text_keys(dict) &&
        value_of_name(dict, name) == value.get())
        slot = GlobalSlot{value.get(), namespace_, dict, namespace_stamp, builtins_stamp};
    return value;
}

Ref find_attribute(PyObject* object, PyObject* name, AttributeSlot& slot) {
    if (PyModule_CheckExact(object)) return find_module_attribute(object, name, slot);
    PyTypeObject* const type = Py_TYPE(object);
    if (type->tp_getattro != PyObject_GenericGetAttr) return steal(PyObject_GetAttr(object, name));
    const Stamp tag = assign_tag(type, name);
    if (!tag) return steal(PyObject_GetAttr(object, name));
    // A colliding key's __eq__ in the instance dictionary may reassign the
    // object's __class__ and free its old type before the slot keeps it.
    const Ref held_type = borrow(reinterpret_cast<PyObject*>(type));
    AttributeSlot found{Place::elsewhere, reinterpret_cast<PyObject*>(type), nullptr, nullptr, tag, 0};
    // The type lookup reads the dictionaries along the method resolution
    // order; whatever it ran, the tag read before it tells.
    if (PyObject* descriptor = type_lookup(type, name)) {
        if ((found.offset = plain_slot_offset(descriptor, type)) >= 0) {
            found.place = Place::slot;
        } else if (is_method_descriptor(descriptor)) {
            found.place = Place::method;
            found.value = descriptor;
        }
    } else if (type->tp_dictoffset != 0) {
        found.place = Place::instance_dict;
    }
    if (current_tag(type) != tag) return steal(PyObject_GetAttr(object, name));
    Ref value = attribute_by_place(object, name, found);
    keep(slot, found);
    return value;
}

Ref attribute_by_place(PyObject* object, PyObject* name, AttributeSlot& slot) {
    switch (slot.place) {
    case Place::slot:
        if (PyObject* value = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + slot.offset))
            return borrow(value);
        break;
    case Place::instance_dict: {
        slot.seen_dict = nullptr;
        PyObject** place = instance_dict_place(object);
        if (!place || !*place) break;
        // Held: a key's comparison may replace the object's dictionary.
        const Ref dict = borrow(*place);
        const Stamp version = version_of(dict.get());
        if (PyObject* value = value_of_name(dict.get(), name)) {
            if (version_follows_bindings(dict.get()) && small_text_dict(dict.get())) {
                slot.seen_dict = dict.get();
                slot.dict_version = version;
                slot.value = value;
            }
            return borrow(value);
        }
        break;
    }
    default:
        break;
    }
    // A miss, an empty slot, or a probe that raised: the generic fetch looks
    // again and reports what it finds.
    return steal(PyObject_GetAttr(object, name));
}

bool own_dict_lacks(PyObject* object, PyObject* name, AttributeSlot& slot) {
    PyObject** place = instance_dict_place(object);
    // Making the dictionary may have run the collector (3.11), and its code
    // may have changed the type or refilled the slot: the slot must still
    // vouch for its function before anything is read from it or kept in it.
    if (slot.place != Place::method || !type_vouches(object, slot)) return false;
    if (!place || !*place) return place != nullptr;
    PyObject* const dict = *place;
    if (dict == slot.seen_dict && version_of(dict) == slot.dict_version) return true;
    slot.seen_dict = nullptr;
    // Only a probe that runs no code can tell: one of exact text keys.
    if (!small_text_dict(dict)) return false;
    const Stamp version = version_of(dict);
    if (value_of_name(dict, name)) return false;
    if (version_follows_bindings(dict)) {
        slot.seen_dict = dict;
        slot.dict_version = version;
    }
    return true;
}

bool small_text_dict(PyObject* dict) {
    return PyDict_Size(dict) <= max_vouched_size && only_text_keys(dict);
}

void missing_key(PyObject* key) {
    Ref arguments = steal(PyTuple_Pack(1, key));
    if (arguments) PyErr_SetObject(PyExc_KeyError, arguments.get());
}

}  // namespace trendchart
