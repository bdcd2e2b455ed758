// The binding engine. A call without keywords touches no dictionary, and no
// path allocates or takes a reference: the slots borrow from the call.
#include "binding.h"

#include <cstring>

#include "ref.h"
#include "state.h"

namespace trendchart {
namespace {

// The wording follows the limit that was broken. With required 1 and maximum 3, no arguments give
// "at least 1 positional argument (0 given)" and four give "at most 3 positional arguments (4
// given)".
Bound count_failure(const FunctionDescriptor& f, Py_ssize_t given) {
    const bool fixed = f.required == f.maximum;
    const char* qualifier = fixed ? "exactly" : given < f.required ? "at least" : "at most";
    const Py_ssize_t expected = fixed || given < f.required ? f.required : f.maximum;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 f.message_name, qualifier, expected, expected == 1 ? "" : "s", given);
    return Bound::wrong_count;
}

// Sizes are compared first, so memcmp stays within both strings, and a NUL byte inside a name
// counts like any other byte.
bool equal_bytes(PyObject* name, PyObject* key) {
    return PyString_GET_SIZE(name) == PyString_GET_SIZE(key) &&
           std::memcmp(PyString_AS_STRING(name), PyString_AS_STRING(key),
                       PyString_GET_SIZE(key)) == 0;
}

// 1 on a match, 0 on none, -1 when the comparison raised.
int matches(PyObject* name, PyObject* key) {
    if (name == key) return 1;
    if (PyString_Check(key)) return equal_bytes(name, key);
    // A negative result means either "sorts before" or "raised", so the error indicator is
    // consulted only then.
    const int order = PyUnicode_Compare(name, key);
    if (order == 0) return 1;
    return order < 0 && PyErr_Occurred() ? -1 : 0;
}

// The first name in [from, to) that matches the key, `to` when none does, or
// null when a comparison raised.
PyObject* const* const* find(PyObject* const* const* from, PyObject* const* const* to,
                             PyObject* key) {
    for (; from != to; ++from) {
        const int found = matches(**from, key);
        // Both a match and an error end the search; only the sign tells them apart.
        if (found) return found > 0 ? from : nullptr;
    }
    return to;
}

Bound keyword_failure(const char* format, const FunctionDescriptor& f, PyObject* key) {
    const char* text = PyString_AsString(key);
    Ref escaped;
    if (!text) {
        // A unicode keyword without a form in the default encoding.
        PyErr_Clear();
        // `escaped` is declared outside this block because `text` points into its buffer until the
        // message has been formatted.
        escaped = Ref(PyUnicode_AsUnicodeEscapeString(key));
        text = escaped ? PyString_AS_STRING(escaped.get()) : "?";
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError, format, f.message_name, text);
    return Bound::keyword_mismatch;
}

// The keywords left over once the unfilled parameters have been looked up.
Bound match_keywords(const FunctionDescriptor& f, PyObject* kw, Py_ssize_t given,
                     PyObject** slots) {
    PyObject* const* const* const first = f.parameters;
    PyObject* const* const* const unfilled = first + given;
    PyObject* const* const* const last = first + f.maximum;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (PyDict_Next(kw, &position, &key, &value)) {
        // Identity is tried first: an interned keyword is found here without running any
        // comparison.
        PyObject* const* const* name = unfilled;
        while (name != last && **name != key) ++name;
        if (name == last) {
            if (!PyString_Check(key) && !PyUnicode_Check(key))
                return keyword_failure("%.200s() keywords must be strings", f, key);
            name = find(unfilled, last, key);
            if (!name) return Bound::keyword_mismatch;
            if (name == last) {
                // No unfilled parameter fits, so the positional ones are searched to choose the
                // message: a hit there means the argument was given twice. Here `unfilled` is the
                // end of the range and stands for no match.
                PyObject* const* const* earlier = find(first, unfilled, key);
                if (!earlier) return Bound::keyword_mismatch;
                if (earlier != unfilled)
                    return keyword_failure("%s() got multiple values for keyword argument '%s'",
                                           f, key);
                return keyword_failure("%.200s() got an unexpected keyword argument '%.200s'",
                                       f, key);
            }
        }
        slots[name - first] = value;
    }
    return Bound::complete;
}

}  // namespace

Bound bind_arguments(const FunctionDescriptor& f, PyObject* const* args, Py_ssize_t given,
                     PyObject* kw, PyObject** slots) {
    // Checked before any slot is written, as `slots` is filled only up to `maximum`.
    if (given > f.maximum) return count_failure(f, given);
    for (Py_ssize_t i = 0; i < given; ++i) slots[i] = args[i];
    // Defaults start at the first optional parameter: with required 1, slot 2 takes defaults[1].
    // Required slots stay null until a keyword fills them.
    for (Py_ssize_t i = given; i < f.maximum; ++i)
        slots[i] = i < f.required ? nullptr : *f.defaults[i - f.required];
    if (!kw) return given < f.required ? count_failure(f, given) : Bound::complete;

    // Counts the keywords not yet assigned to a parameter; zero at the end proves that all of them
    // fitted.
    Py_ssize_t left = PyDict_Size(kw);
    for (Py_ssize_t i = given; i < f.required; ++i) {
        PyObject* value = value_of_name(kw, *f.parameters[i]);
        if (!value) {
            // `i` parameters are filled at this point, by position or keyword, and the message
            // reports that number as given.
            count_failure(f, i);
            return i == 0 ? Bound::wrong_count : Bound::missing_required;
        }
        slots[i] = value;
        --left;
    }
    // Starts past both the positional and the required parameters, and stops early once no keyword
    // is left.
    for (Py_ssize_t i = given > f.required ? given : f.required; i < f.maximum && left > 0; ++i) {
        PyObject* value = value_of_name(kw, *f.parameters[i]);
        if (value) {
            slots[i] = value;
            --left;
        }
    }
    // A remainder means an unknown or repeated keyword, or a lookup whose comparison raised and
    // counted as a miss. The second pass goes through the whole dictionary to find which, and may
    // store a value already placed again.
    return left > 0 ? match_keywords(f, kw, given, slots) : Bound::complete;
}

}  // namespace trendchart
