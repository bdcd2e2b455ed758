// The binding engine: assigns a call's positional arguments and keyword
// dictionary to a module function's parameters, or says why it cannot.
#pragma once

#include "module.h"
#include "ref.h"

namespace trendchart {

enum class Bound {
    complete,
    wrong_count,       // too many or too few, or the first parameter missing
    missing_required,  // a later required parameter missing from the keywords
    keyword_mismatch,  // a keyword that fits no parameter, or fits one twice
};

// The arguments of one call, one slot per parameter in parameter order. A
// positional argument is borrowed from the call, whose caller keeps it for
// the call's duration, and the default from ModuleState. A value taken from
// the keyword dictionary is owned here from the moment it is taken: that
// dictionary may be the caller's own, and any code that runs before the
// body returns (a key's comparison included) can change it.
class BoundArguments {
public:
    BoundArguments() = default;
    BoundArguments(const BoundArguments&) = delete;
    BoundArguments& operator=(const BoundArguments&) = delete;

    PyObject* const* values() const { return values_; }
    void borrow(Py_ssize_t slot, PyObject* value) { values_[slot] = value; }
    void own(Py_ssize_t slot, PyObject* value) {
        values_[slot] = value;
        // Taken before anything can be released: a release may run code.
        owned_[slot] = Ref::borrowed(value);
    }

private:
    PyObject* values_[max_parameters];
    Ref owned_[max_parameters];
};

// Fills `bound` from `given` positional arguments and the keywords. Every
// outcome but `complete` leaves the TypeError (or the exception of a
// keyword comparison) set.
Bound bind_arguments(const FunctionDescriptor& function, PyObject* const* args,
                     Py_ssize_t given, Keywords kw, BoundArguments& bound);

}  // namespace trendchart
