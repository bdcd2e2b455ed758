// The lookups of module code that keep their last answer for exactly as
// long as it provably holds: a global name, an attribute of a module, and an
// attribute that an object's type places (a slot, or the instance
// dictionary). Each site has a slot of its own; a use first checks that
// nothing the answer came from has changed since (the stamps of the
// dictionaries, the type's version tag), and otherwise looks up in full and
// fills the slot again. A stamp is always taken before the probe it vouches
// for: code run by the probe may change the dictionary after it was read.
#pragma once

#include "compat_lookup.h"
#include "module.h"
#include "glue.h"

namespace trendchart {

// The last answer for one global name.
struct GlobalSlot {
    PyObject* value = nullptr;  // null: none kept; borrowed from the dictionary binding it
    PyObject* namespace_ = nullptr;  // the dictionaries the stamps are of
    PyObject* builtins = nullptr;  // null: bound in the namespace
    Stamp namespace_stamp = 0;
    Stamp builtins_stamp = 0;
};

// Where a kept attribute is read from.
enum class Place : unsigned char {
    none,           // nothing kept
    module_value,   // the value bound in the module's dictionary
    slot,           // the field at `offset` of every object of the type
    instance_dict,  // the object's own dictionary: its type has nothing of the name
    method,         // a function of the type, unless the object's own dictionary binds the name
    elsewhere,      // anything else (descriptors, class attributes): the generic fetch
};

// The last answer for one attribute site.
struct AttributeSlot {
    Place place = Place::none;
    PyObject* owner = nullptr;  // owned: the module, or the objects' type
    PyObject* dict = nullptr;  // owned, module_value: the module's dictionary
    // module_value, instance_dict: borrowed from that dictionary; method: the
    // function, borrowed from the type's
    PyObject* value = nullptr;
    Stamp stamp = 0;  // module_value: of that dictionary; otherwise the type's version tag
    Py_ssize_t offset = 0;  // slot
    // instance_dict: the dictionary `value` was read from, compared and never
    // read through, and its version tag then; method: the dictionary found
    // without the name. Null: nothing kept of a dictionary.
    PyObject* seen_dict = nullptr;
    Stamp dict_version = 0;
};

// One slot for each global name and each attribute name of a module, a
// column or a title that the module's statements read; the sites of one name share it.
// The report's attributes of its figure and panels have a slot for each
// statement, since its panels are objects of their own.
struct Lookups {
    GlobalSlot pd, plt, os, get_train_data, get_test_data;
    AttributeSlot read_csv, to_numeric, values, path, split, exists, join, figure, show, format;
    AttributeSlot report_statement[last_statement_line + 1];
};
extern Lookups lookups;

// The full lookups, which fill the slots (lookup_cache.cpp).
Ref find_global(PyObject* name, GlobalSlot& slot);
Ref find_attribute(PyObject* object, PyObject* name, AttributeSlot& slot);
Ref attribute_by_place(PyObject* object, PyObject* name, AttributeSlot& slot);
bool own_dict_lacks(PyObject* object, PyObject* name, AttributeSlot& slot);
bool builtins_unchanged(const GlobalSlot& slot);
// Whether a probe of the dictionary by an interned name runs no code (every
// key an exact text), and it is small enough to make sure of at each fill.
bool small_text_dict(PyObject* dict);

// The module namespace first, then the builtins; a miss in both raises
// NameError. Where the slot answers, the value is borrowed from the
// dictionary binding it, and good only until code next runs; otherwise
// `keeper` owns it. For a value handed straight to attribute() with its keeper.
inline PyObject* lookup_global(PyObject* name, GlobalSlot& slot, Ref& keeper) {
    PyObject* const namespace_ = state.namespace_;
    if (slot.value && slot.namespace_ == namespace_ && stamp_of(namespace_) == slot.namespace_stamp &&
        (!slot.builtins || builtins_unchanged(slot)))
        return slot.value;
    keeper = find_global(name, slot);
    return keeper.get();
}

// The same, owned: for a value used across code that may run.
inline Ref lookup_global(PyObject* name, GlobalSlot& slot) {
    Ref keeper;
    PyObject* const value = lookup_global(name, slot, keeper);
    return keeper ? std::move(keeper) : borrow(value);
}

// Whether the object's type is the slot's, at the version tag the slot was
// filled under. The slot owns its type, so the comparison comes first.
inline bool type_vouches(PyObject* object, const AttributeSlot& slot) {
    PyTypeObject* const type = Py_TYPE(object);
    return reinterpret_cast<PyObject*>(type) == slot.owner && current_tag(type) == slot.stamp;
}

// The slot's answer where no code need run to give it: a module's value or
// a plain slot's field, borrowed; null otherwise.
inline PyObject* answer_without_code(PyObject* object, const AttributeSlot& slot) {
    if (slot.place == Place::module_value) {
        // A module keeps the dictionary it was made with.
        if (object == slot.owner && PyModule_CheckExact(object) && stamp_of(slot.dict) == slot.stamp)
            return slot.value;
    } else if (slot.place == Place::slot && type_vouches(object, slot)) {
        return *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(object) + slot.offset);
    }
    return nullptr;
}

// An attribute as the generic attribute fetch gives it, of an object the
// caller holds.
inline Ref attribute(PyObject* object, PyObject* name, AttributeSlot& slot) {
    if (PyObject* value = answer_without_code(object, slot)) return borrow(value);
    if (slot.place != Place::none && slot.place != Place::module_value && type_vouches(object, slot)) {
        if (slot.place == Place::instance_dict && slot.seen_dict) {
            // Versions are unique in the process: the same dictionary at
            // the same version binds what it bound. (A dictionary made here
            // is never the one seen.)
            PyObject** place = instance_dict_place(object);
            if (place && *place == slot.seen_dict && version_of(*place) == slot.dict_version)
                return borrow(slot.value);
        }
        return attribute_by_place(object, name, slot);
    }
    return find_attribute(object, name, slot);
}

// The same, of an object that lookup_global() or item() found: where it was
// borrowed, only the answers that run no code are given before `keeper`
// takes a reference to it.
inline Ref attribute(PyObject* object, Ref& keeper, PyObject* name, AttributeSlot& slot) {
    if (!keeper) {
        if (PyObject* value = answer_without_code(object, slot)) return borrow(value);
        keeper = borrow(object);
    }
    return attribute(object, name, slot);
}

// What the lookup of a method call finds, as the interpreter's own method
// lookup gives it: a function of the object's type, to be called with the
// object first (`self` set), or any other callable (`self` null). No bound
// method is made just to be called.
struct Method {
    Ref callable;
    PyObject* self = nullptr;  // borrowed from the caller, who holds the object
    explicit operator bool() const noexcept { return bool(callable); }
};

// The object's own dictionary comes before a function of its type: the
// function is called with the object first only where the dictionary
// certainly does not bind the name (own_dict_lacks), and otherwise the
// generic fetch answers.
__attribute__((always_inline)) inline Method method(PyObject* object, PyObject* name, AttributeSlot& slot) {
    if (slot.place == Place::method && type_vouches(object, slot) &&
        (Py_TYPE(object)->tp_dictoffset == 0 || own_dict_lacks(object, name, slot)))
        return Method{borrow(slot.value), object};
    return Method{attribute(object, name, slot), nullptr};
}

// An item, as the subscript gives it: an exact dictionary (which has no
// __missing__) is probed at once, anything else takes the generic subscript.
void missing_key(PyObject* key);

// Where the dictionary is probed at once, the item is borrowed from it, and
// good only until code next runs; otherwise `keeper` owns it. For an item
// handed straight to attribute() with its keeper.
inline PyObject* item(PyObject* container, PyObject* key, Ref& keeper) {
    if (exact_dict_probed && PyDict_CheckExact(container)) {
        if (PyObject* value = probe_reporting_errors(container, key)) return value;
        if (!PyErr_Occurred()) missing_key(key);
        return nullptr;
    }
    keeper = steal(PyObject_GetItem(container, key));
    return keeper.get();
}

}  // namespace trendchart
