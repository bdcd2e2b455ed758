// The binding engine: assigns a call's positional arguments and keyword
// dictionary to a module function's parameters, or says why it cannot.
#pragma once

#include "module.h"

namespace trendchart {

enum class Bound {
    complete,
    wrong_count,       // too many or too few, or the first parameter missing
    missing_required,  // a later required parameter missing from the keywords
    keyword_mismatch,  // a keyword that fits no parameter, or fits one twice
};

// The arguments of one call, one slot per parameter in parameter order. A
// positional argument is borrowed from the call, whose caller keeps it for
// the call's duration, and the default from ModuleState. A keyword's value
// is borrowed too where the caller holds it (Keywords::values_held_by_caller);
// one taken from a keyword dictionary is owned here from the moment it is
// taken: that dictionary may be the caller's own, and any code that runs
// before the body returns (a key's comparison included) can change it.
class BoundArguments {
public:
    BoundArguments() = default;
    BoundArguments(const BoundArguments&) = delete;
    BoundArguments& operator=(const BoundArguments&) = delete;
    // A call by position owns nothing and pays one test here.
    ~BoundArguments() {
        if (owned_) release_owned();
    }

    PyObject* const* values() const { return values_; }
    void borrow(Py_ssize_t slot, PyObject* value) { values_[slot] = value; }
    void keyword(Py_ssize_t slot, PyObject* value) {
        if constexpr (Keywords::values_held_by_caller)
            borrow(slot, value);
        else
            own(slot, value);
    }

private:
    void own(Py_ssize_t slot, PyObject* value) {
        // Taken before anything is released: a release may run code.
        Py_INCREF(value);
        PyObject* const replaced = owned_ & bit(slot) ? values_[slot] : nullptr;
        values_[slot] = value;
        owned_ |= bit(slot);
        Py_XDECREF(replaced);
    }
    static unsigned bit(Py_ssize_t slot) { return 1u << slot; }
    void release_owned();

    PyObject* values_[max_parameters];
    unsigned owned_ = 0;  // one bit per slot that holds a reference of its own
    static_assert(max_parameters <= Py_ssize_t(sizeof(unsigned) * 8), "a bit for every slot");
};

// The argument binding of a module function, the call of every function
// object: binds, then runs the body, or reports at the function's first line.
// Lives with the module's other failure sites.
PyObject* bind_and_run(const FunctionDescriptor& function, PyObject* const* args,
                       Py_ssize_t given, Keywords kw, Thread thread);

// Fills `bound` from `given` positional arguments and the keywords. Every
// outcome but `complete` leaves the TypeError (or the exception of a
// keyword comparison) set.
Bound bind_arguments(const FunctionDescriptor& function, PyObject* const* args,
                     Py_ssize_t given, Keywords kw, BoundArguments& bound);

}  // namespace trendchart
