// Owning references. A Ref owns the one reference it holds and releases it
// when it goes; a plain PyObject* is always borrowed.
#pragma once

#include <Python.h>

namespace trendchart {

class Ref {
public:
    Ref() noexcept = default;
    // Takes over a new reference, or null, as the C interface returns them.
    explicit Ref(PyObject* owned) noexcept : object_(owned) {}
    static Ref borrowed(PyObject* object) noexcept {
        Py_XINCREF(object);
        return Ref(object);
    }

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
    PyObject* object_ = nullptr;
};

}  // namespace trendchart
