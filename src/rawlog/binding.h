// What the module's types (Reader, Lines, JsonLines, Events) share on the interpreter's side:
// the constants made at import, a followed file and the calls' uses of it, __init__'s common
// part, the methods and attributes that several types have, the making of a type, and the
// messages and texts of their errors.
#pragma once

#include <Python.h>

#include <sys/stat.h>

#include <cstddef>
#include <iterator>
#include <new>

#include "attempts.h"
#include "compat.h"
#include "follower.h"
#include "log_format.h"
#include "path.h"
#include "ref.h"

namespace rawlog {

using pyglue::Kept;
using pyglue::Ref;
using pyglue::borrow;
using pyglue::steal;

// Made once at import, kept until the process ends.
struct Constants {
    Kept array_type;  // array.array
    Kept double_code;  // "d"
    Kept unsigned_code;  // "I"
    Kept record_code;  // "L": a record's number
    Kept appended;
    Kept unchanged;
    Kept reset;
    Kept markers[std::size(marker_names)];
};
extern Constants constants;
bool make_constants();

// One object's followed file, and what only the interpreter's side keeps of it.
struct Followed {
    Ref path_object;
    bool reading = false;  // a read() is under way
    int viewers = 0;  // calls under way that make results from what it holds
    bool more = false;  // the last read stopped before the file's end
    Follower follower;

    bool in_use() const noexcept { return reading || viewers; }
};

// The object of every type here: its followed file, made by __init__.
struct FollowedObject {
    PyObject_HEAD
    Followed* followed;
};

// The name of self's type as its messages give it ("Reader"): a type's own name, taken from
// the object, so that no type's message can name another.
const char* type_name(PyObject* self) noexcept;
// RuntimeError for a call that finds self's followed file in use; false.
bool refuse_in_use(PyObject* self, const Followed& followed);

// A call's use of a followed file, for as long as the call runs. Any call into the
// interpreter (an allocation too) may run Python code that calls the same object, in this
// thread or another: while a use lasts, its file is neither freed nor replaced by __init__,
// and what it holds holds still. A view reads it (others may view it at the same time); a
// read changes it and is alone.
class Use {
public:
    enum Kind { view, read };
    Use(PyObject* self, Kind kind);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();
    explicit operator bool() const noexcept { return followed_ != nullptr; }
    Followed* operator->() const noexcept { return followed_; }
    Followed& operator*() const noexcept { return *followed_; }

private:
    Kind kind_;
    Followed* followed_ = nullptr;
};

// Text as a message shows it: its first bytes, with NUL and the other control bytes (and
// the backslash) written as \xNN, so that a NUL cuts nothing short.
struct Shown {
    static constexpr std::size_t most = 200;
    char text[4 * most + 4];
};
Shown shown(const char* p, std::size_t length) noexcept;
inline Shown shown(const Ref& bytes) noexcept {
    return shown(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
}

// EnvironmentError(None, reason, path) for a file that is no regular file.
void refuse_file(mode_t type, PyObject* path);
// Text given as bytes or str, as bytes (str in UTF-8); `what` names it in the error.
Ref text_bytes(PyObject* text, const char* what);
// A printed name or a table's name as str (bytes on 2.7; on 3 undecodable bytes escaped as
// os.fsdecode escapes them).
PyObject* name_text(const char* text, std::size_t length);

// The tuple of n objects that make(i) returns, or null.
template <class Make>
PyObject* tuple_of(std::size_t n, Make make) {
    Ref tuple = steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* item = make(i);
        if (!item) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    return tuple.release();
}

// __init__'s common part: a new followed file at path (refused when it is no regular file),
// set up by configure(Followed&) (false with the error set), put in place of the old one.
// 0, or -1 with the error set.
template <class Configure>
int init_followed(PyObject* self, PyObject* path, Configure configure) {
    FollowedObject* object = reinterpret_cast<FollowedObject*>(self);
    if (object->followed && object->followed->in_use())
        return refuse_in_use(self, *object->followed), -1;
    Followed* followed = new (std::nothrow) Followed;
    if (!followed) {
        PyErr_NoMemory();
        return -1;
    }
    followed->path_object = borrow(path);
    do {
        // The path's __fspath__ is Python code, and configure() may run some.
        Ref bytes = pyglue::path_bytes(path);
        if (!bytes) break;
        if (!followed->follower.set_path(PyBytes_AS_STRING(bytes.get()),
                                         PyBytes_GET_SIZE(bytes.get()))) {
            PyErr_NoMemory();
            break;
        }
        if (const mode_t refused = followed->follower.refused_type()) {
            refuse_file(refused, path);
            break;
        }
        if (!configure(*followed)) break;
        // The calls above may have let a read, a view or another __init__ in.
        Followed* old = object->followed;
        if (old && old->in_use()) {
            refuse_in_use(self, *old);
            break;
        }
        // Deleted after the swap: the old path's finaliser may call this object.
        object->followed = followed;
        delete old;
        return 0;
    } while (false);
    delete followed;
    return -1;
}

// __init__(path) of a type that takes no other argument; `format` is "O:Name". 0, or -1 with
// the error set.
template <class Configure>
int init_path_only(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                   Configure configure) {
    static char path_keyword[] = "path";
    static char* keywords[] = {path_keyword, nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &path)) return -1;
    return init_followed(self, path, configure);
}

// The follower set to read in the formats of the list; false with MemoryError set.
bool use_formats(Followed& followed, const FormatList& formats);

// The parser of the one format a type gives its follower.
template <class Parser>
Parser& parser_of(Followed& followed) {
    return static_cast<Parser&>(followed.follower.parser());
}
template <class Parser>
const Parser& parser_of(const Followed& followed) {
    return static_cast<const Parser&>(followed.follower.parser());
}

void followed_dealloc(PyObject* self);

// The methods and attributes that several types share, each under a use of the followed
// file; a type's table gives them its own doc.
// read(): what was appended, with the lock released; 'appended', 'unchanged' or 'reset'.
PyObject* followed_read(PyObject* self, PyObject*);
// partial(): the unfinished last line so far, without its end.
PyObject* followed_partial(PyObject* self, PyObject*);
PyObject* followed_offset(PyObject* self, void*);
PyObject* followed_skipped_lines(PyObject* self, void*);
// The last read() stopped before the file's end.
PyObject* followed_more(PyObject* self, void*);
// The first record's time in seconds, or None.
PyObject* followed_start(PyObject* self, void*);

// A row of a type's attribute table, read-only; the table ends in a row of nulls.
constexpr PyGetSetDef attribute(const char* name, getter get, const char* doc) noexcept {
    return {const_cast<char*>(name), get, nullptr, const_cast<char*>(doc), nullptr};
}
inline constexpr PyGetSetDef no_more_attributes = {nullptr, nullptr, nullptr, nullptr, nullptr};
// The rows that read the same in the tables of the types that follow lines.
inline constexpr PyGetSetDef lines_offset_attribute =
    attribute("offset", followed_offset, "bytes of complete (or skipped) lines consumed");
inline constexpr PyGetSetDef skipped_lines_attribute = attribute(
    "skipped_lines", followed_skipped_lines, "lines longer than LINE_LIMIT bytes, skipped unread");
inline constexpr PyGetSetDef more_attribute =
    attribute("more", followed_more,
              "the last read() stopped before the file's end: take() and read again");

// What tells one type of followed file from another, for add_followed_type.
struct FollowedType {
    const char* qualified_name;  // "log.rawlog.Reader"
    const char* doc;
    PyMethodDef* methods;
    PyGetSetDef* attributes;
    initproc init;
};
// A type object with only its header filled, the same in both interpreter families.
PyTypeObject blank_type() noexcept;
// `type` filled from `followed`, made ready and added to the module under its own name.
bool ready_followed_type(const Ref& module, PyTypeObject& type, const FollowedType& followed);
// The type that `followed` describes, made once and added to the module; false with the
// error set.
template <const FollowedType& followed>
bool add_followed_type(const Ref& module) {
    static PyTypeObject type = blank_type();
    return ready_followed_type(module, type, followed);
}

}  // namespace rawlog
