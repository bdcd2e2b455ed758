// Owning references. A Ref owns the one reference it holds and releases it
// when it goes; a Kept holds one for the life of the process; a plain
// PyObject* is always borrowed. A Ref is made from a raw pointer only by
// steal() (a new reference, taken over) or borrow() (a reference of its own
// taken), and turns back into one only by get() or release(), so that an
// owning reference never takes over one it does not own by accident. And the
// one way to build a tuple or a list of borrowed objects.
#pragma once

#include <Python.h>

namespace pyglue {

class Ref {
public:
    Ref() noexcept = default;

    Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        // Released after the swap: a finaliser then sees a consistent Ref.
        PyObject* old = object_;
        object_ = other.object_;
        other.object_ = nullptr;
        Py_XDECREF(old);
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }
    // Hands the reference to the caller, for APIs that steal it.
    PyObject* release() noexcept {
        PyObject* object = object_;
        object_ = nullptr;
        return object;
    }

private:
    explicit Ref(PyObject* object) noexcept : object_(object) {}
    friend Ref steal(PyObject* owned) noexcept;
    friend Ref borrow(PyObject* object) noexcept;

    PyObject* object_ = nullptr;
};

// Takes over a new reference, or null, as the C interface returns them.
inline Ref steal(PyObject* owned) noexcept { return Ref(owned); }
// A reference of its own to a borrowed object, or an empty Ref for null.
inline Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
}

// A reference kept until the process ends, for the module's process-wide
// records: never released on its own (the interpreter is gone by the time a
// destructor of static storage would run). Keeping another object in its
// place, as a repeated initialisation does, leaves the old one alive.
class Kept {
public:
    constexpr Kept() noexcept = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    PyObject* get() const noexcept { return object_; }
    // A Kept outlives every call, so it reads as the borrowed pointer it is
    // wherever one is taken; a Ref is still made from it only by borrow().
    operator PyObject*() const noexcept { return object_; }
    // Keeps `owned`; false when it is empty.
    bool keep(Ref owned) noexcept {
        object_ = owned.release();
        return object_ != nullptr;
    }
    bool keep_borrowed(PyObject* object) noexcept { return keep(borrow(object)); }
    // For a text: the interned text of equal characters in its place, by the
    // interpreter family's own interning (compat.h's intern_text).
    void intern(void (*intern_in_place)(PyObject**)) noexcept { intern_in_place(&object_); }
    // Lets go of it after all: only the module is, when initialisation fails.
    void let_go() noexcept { Py_CLEAR(object_); }

private:
    PyObject* object_ = nullptr;
};

inline PyObject* object_at(PyObject* const* objects, Py_ssize_t i) { return objects[i]; }
inline PyObject* object_at(const Kept* objects, Py_ssize_t i) { return objects[i].get(); }
// Through a table of process-wide entries (a ModuleState field each).
inline PyObject* object_at(const Kept* const* entries, Py_ssize_t i) { return entries[i]->get(); }

// `made` (a new tuple or list, or empty) filled with references of its own
// to `count` borrowed objects by `store`.
template <class Objects, class Store>
Ref filled(Ref made, Objects objects, Py_ssize_t count, Store store) {
    if (made)
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* item = object_at(objects, i);
            Py_INCREF(item);
            store(made.get(), i, item);
        }
    return made;
}

// A new tuple, or list, holding references of its own to `count` borrowed
// objects; an empty Ref with the exception set when it cannot be made.
template <class Objects>
Ref new_tuple_of(Objects objects, Py_ssize_t count) {
    return filled(steal(PyTuple_New(count)), objects, count,
                  [](PyObject* tuple, Py_ssize_t i, PyObject* item) { PyTuple_SET_ITEM(tuple, i, item); });
}

template <class Objects>
Ref new_list_of(Objects objects, Py_ssize_t count) {
    return filled(steal(PyList_New(count)), objects, count,
                  [](PyObject* list, Py_ssize_t i, PyObject* item) { PyList_SET_ITEM(list, i, item); });
}

}  // namespace pyglue
