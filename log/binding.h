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

// Fills one borrowed slot per parameter from `given` positional arguments
// and the keywords. Every outcome but `complete` leaves the
// TypeError (or the exception of a keyword comparison) set.
Bound bind_arguments(const FunctionDescriptor& function, PyObject* const* args,
                     Py_ssize_t given, Keywords kw, PyObject** slots);

}  // namespace trendchart
