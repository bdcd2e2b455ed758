// The binding engine. A call without keywords touches no dictionary, takes
// no reference and allocates nothing; what it takes from a dictionary it owns.
#include "binding.h"

#include <cstring>

#include "glue.h"
#include "state.h"

namespace trendchart {
namespace {

// Appends at most `most` bytes of `text`.
char* append(char* to, const char* text, std::size_t most = 200) {
    while (*text && most--) *to++ = *text++;
    return to;
}

char* append(char* to, Py_ssize_t number) {
    char digits[24];
    char* first = digits + sizeof digits;
    std::size_t magnitude = number < 0 ? 0 - std::size_t(number) : std::size_t(number);
    do *--first = char('0' + magnitude % 10); while (magnitude /= 10);
    if (number < 0) *--first = '-';
    while (first != digits + sizeof digits) *to++ = *first++;
    return to;
}

// "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", the text
// PyErr_Format would make, written straight into a buffer: a repeated
// failure is the path that pays for formatting.
Bound count_failure(const FunctionDescriptor& f, Py_ssize_t given) {
    const bool fixed = f.required == f.maximum;
    const char* qualifier = fixed ? "exactly" : given < f.required ? "at least" : "at most";
    const Py_ssize_t expected = fixed || given < f.required ? f.required : f.maximum;
    char text[320];
    char* end = append(text, f.message_name);
    end = append(end, "() takes ");
    end = append(end, qualifier, 8);
    *end++ = ' ';
    end = append(end, expected);
    end = append(end, " positional argument");
    if (expected != 1) *end++ = 's';
    end = append(end, " (");
    end = append(end, given);
    end = append(end, " given)");
    Ref message = steal(text_from(text, end - text));
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return Bound::wrong_count;
}

// 1 on a match, 0 on none, -1 when the comparison raised.
int matches(PyObject* name, PyObject* key) {
    if (name == key) return 1;
    if (is_text(key)) return equal_text(name, key);
    const int order = PyUnicode_Compare(name, key);
    if (order == 0) return 1;
    return order < 0 && PyErr_Occurred() ? -1 : 0;
}

// The first name in [from, to) that matches the key, `to` when none does, or
// null when a comparison raised.
const Kept* const* find(const Kept* const* from, const Kept* const* to,
                             PyObject* key) {
    for (; from != to; ++from) {
        const int found = matches(**from, key);
        if (found) return found > 0 ? from : nullptr;
    }
    return to;
}

Bound keyword_failure(const char* format, const FunctionDescriptor& f, PyObject* key) {
    const char* text = message_text_of(key);
    Ref escaped;
    if (!text) {
        // A unicode keyword without a form in the default encoding.
        PyErr_Clear();
        escaped = steal(PyUnicode_AsUnicodeEscapeString(key));
        text = escaped ? PyBytes_AS_STRING(escaped.get()) : "?";
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError, format, f.message_name, text);
    return Bound::keyword_mismatch;
}

// The keywords left over once the unfilled parameters have been looked up.
// Each key is held while it is compared: a unicode comparison can run code
// that changes the dictionary.
Bound match_keywords(const FunctionDescriptor& f, Keywords kw, Py_ssize_t given,
                     BoundArguments& bound) {
    const Kept* const* const first = f.parameters;
    const Kept* const* const unfilled = first + given;
    const Kept* const* const last = first + f.maximum;
    Py_ssize_t position = 0;
    PyObject* key;
    PyObject* value;
    while (kw.next(&position, &key, &value)) {
        const Ref held_key = borrow(key);
        const Ref held_value = borrow(value);
        const Kept* const* name = unfilled;
        while (name != last && **name != key) ++name;
        if (name == last) {
            if (!is_text(key) && !PyUnicode_Check(key))
                return keyword_failure("%.200s() keywords must be strings", f, key);
            name = find(unfilled, last, key);
            if (!name) return Bound::keyword_mismatch;
            if (name == last) {
                const Kept* const* earlier = find(first, unfilled, key);
                if (!earlier) return Bound::keyword_mismatch;
                if (earlier != unfilled)
                    return keyword_failure("%s() got multiple values for keyword argument '%s'",
                                           f, key);
                return keyword_failure("%.200s() got an unexpected keyword argument '%.200s'",
                                       f, key);
            }
        }
        bound.keyword(name - first, value);
    }
    return Bound::complete;
}

}  // namespace

void BoundArguments::release_owned() {
    // Cleared before the releases, which may run code.
    unsigned owned = owned_;
    owned_ = 0;
    for (; owned; owned &= owned - 1) Py_DECREF(values_[__builtin_ctz(owned)]);
}

Bound bind_arguments(const FunctionDescriptor& f, PyObject* const* args, Py_ssize_t given,
                     Keywords kw, BoundArguments& bound) {
    if (given > f.maximum) return count_failure(f, given);
    for (Py_ssize_t i = 0; i < given; ++i) bound.borrow(i, args[i]);
    for (Py_ssize_t i = given; i < f.maximum; ++i)
        bound.borrow(i, i < f.required ? nullptr : f.defaults[i - f.required]->get());
    if (kw.none()) return given < f.required ? count_failure(f, given) : Bound::complete;

    Py_ssize_t left = kw.count();
    for (Py_ssize_t i = given; i < f.required; ++i) {
        PyObject* value = kw.find(*f.parameters[i]);
        if (!value) {
            count_failure(f, i);
            return i == 0 ? Bound::wrong_count : Bound::missing_required;
        }
        bound.keyword(i, value);
        --left;
    }
    for (Py_ssize_t i = given > f.required ? given : f.required; i < f.maximum && left > 0; ++i) {
        PyObject* value = kw.find(*f.parameters[i]);
        if (value) {
            bound.keyword(i, value);
            --left;
        }
    }
    return left > 0 ? match_keywords(f, kw, given, bound) : Bound::complete;
}

}  // namespace trendchart
