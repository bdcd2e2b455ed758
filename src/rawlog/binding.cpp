// The interpreter's side that the module's types share: constants, uses, the read with the
// lock let go between chunks, the shared methods and attributes, the making of a type, the
// errors of a file and of an object in use.
#include "binding.h"

#include <errno.h>
#include <time.h>

#include <cstring>

#include "stamps.h"

namespace rawlog {
namespace {

// The interpreter's lock let go while a read() reads, taken back between its chunks, at
// most every break_interval, to run signal handlers (Ctrl-C): oftener, a thread busy in
// Python would keep the read waiting for the lock at every chunk.
class LockBreaks final : public Follower::Breaks {
public:
    static constexpr long long break_interval = 20 * 1000 * 1000;  // nanoseconds

    // Must be built by a thread that holds the interpreter's lock. saved_ is declared before
    // last_, so the lock is let go first and the interval counts from then.
    LockBreaks() noexcept : saved_(PyEval_SaveThread()), last_(now()) {}
    LockBreaks(const LockBreaks&) = delete;
    LockBreaks& operator=(const LockBreaks&) = delete;
    ~LockBreaks() { PyEval_RestoreThread(saved_); }
    bool go_on() noexcept override {
        const long long at = now();
        // Until the interval has passed, a chunk costs one clock reading and never touches the
        // lock: 5 ms after the last break the read goes straight on, at 20 ms it takes the lock
        // back.
        if (at - last_ < break_interval) return true;
        PyEval_RestoreThread(saved_);
        // A handler that raises leaves its exception in this thread's state, which outlasts the
        // next release of the lock. The false returned here stops the read, and followed_read()
        // then returns null with that exception still set.
        const bool go = PyErr_CheckSignals() == 0;
        saved_ = PyEval_SaveThread();
        // Read afresh, not copied from `at`, so that time spent waiting for the lock or in a
        // handler does not count towards the next interval.
        last_ = now();
        return go;
    }

private:
    static long long now() noexcept {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return t.tv_sec * 1000000000LL + t.tv_nsec;
    }

    PyThreadState* saved_;
    long long last_;
};

// What a file that cannot be a log is.
const char* file_type_name(mode_t type) noexcept {
    // Compared whole, so `type` must hold the file type bits alone, without permissions. A
    // directory gets the default text.
    switch (type) {
    case S_IFCHR: return "a character device, not a regular file";
    case S_IFBLK: return "a block device, not a regular file";
    case S_IFIFO: return "a FIFO, not a regular file";
    case S_IFSOCK: return "a socket, not a regular file";
    default: return "not a regular file";
    }
}

}  // namespace

Constants constants;

bool make_constants() {
    Ref array_module = steal(PyImport_ImportModule("array"));
    // The chain stops at the first object that cannot be made, since keep() is false for an empty
    // Ref; what was kept before it stays in place.
    if (!(array_module &&
          constants.array_type.keep(steal(PyObject_GetAttrString(array_module.get(), "array"))) &&
          constants.double_code.keep(steal(pyglue::interned_text("d"))) &&
          constants.unsigned_code.keep(steal(pyglue::interned_text("I"))) &&
          constants.record_code.keep(steal(pyglue::interned_text("L"))) &&
          constants.appended.keep(steal(pyglue::interned_text("appended"))) &&
          constants.unchanged.keep(steal(pyglue::interned_text("unchanged"))) &&
          constants.reset.keep(steal(pyglue::interned_text("reset")))))
        return false;
    // Filled in the order of marker_names, so a Marker's value is also its index here:
    // Marker::restore is 2, and markers[2] is "restore".
    for (std::size_t m = 0; m < std::size(marker_names); ++m)
        if (!constants.markers[m].keep(steal(pyglue::interned_text(marker_names[m]))))
            return false;
    return true;
}

const char* type_name(PyObject* self) noexcept {
    // Every type here is named "log.rawlog.Name", and none can be subclassed.
    const char* name = Py_TYPE(self)->tp_name;
    // "log.rawlog.Reader" gives "Reader". The result points into tp_name, so nothing is allocated
    // and nothing needs freeing.
    const char* dot = std::strrchr(name, '.');
    return dot ? dot + 1 : name;
}

bool refuse_in_use(PyObject* self, const Followed& followed) {
    if (followed.reading)
        PyErr_Format(PyExc_RuntimeError, "%s.read() is running", type_name(self));
    else
        PyErr_Format(PyExc_RuntimeError, "the %s is in use by a call that has not returned",
                     type_name(self));
    return false;
}

Use::Use(PyObject* self, Kind kind) : kind_(kind) {
    Followed* followed = reinterpret_cast<FollowedObject*>(self)->followed;
    // Null until an __init__ has succeeded, because PyType_GenericNew hands out zeroed memory.
    if (!followed) {
        PyErr_Format(PyExc_ValueError, "%s.__init__() was not called", type_name(self));
        return;
    }
    // A read under way refuses both kinds, a view refuses only a read: with two views open,
    // viewers is 2 and a read is refused until both have ended. The test and the marking below run
    // under the interpreter's lock with no interpreter call between them, so no other call can
    // slip in.
    if (followed->reading || (kind == read && followed->viewers)) {
        refuse_in_use(self, *followed);
        return;
    }
    followed_ = followed;
    if (kind == read) followed->reading = true;
    else ++followed->viewers;
}

Use::~Use() {
    // A refused use marked nothing, so it must undo nothing; otherwise it would end the use of the
    // call that refused it.
    if (!followed_) return;
    if (kind_ == read) followed_->reading = false;
    else --followed_->viewers;
}

// The buffer fits the worst case exactly: 200 bytes of four characters each, three dots and the
// final NUL make 804. A newline comes out as \x0a, while bytes from 0x80 up are copied as they
// are.
Shown shown(const char* p, std::size_t length) noexcept {
    Shown out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < length && i < Shown::most; ++i) {
        // Unsigned, since a negative char would pass the test for control bytes and index `hex`
        // below its start.
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7f || c == '\\') {
            static constexpr char hex[] = "0123456789abcdef";
            out.text[n++] = '\\';
            out.text[n++] = 'x';
            out.text[n++] = hex[c >> 4];
            out.text[n++] = hex[c & 15];
        } else {
            out.text[n++] = static_cast<char>(c);
        }
    }
    if (length > Shown::most) {
        for (int dot = 0; dot < 3; ++dot) out.text[n++] = '.';
    }
    out.text[n] = '\0';
    return out;
}

void refuse_file(mode_t type, PyObject* path) {
    Ref reason = steal(PyUnicode_FromString(file_type_name(type)));
    if (!reason) return;
    // As a tuple, these become the exception's constructor arguments: errno, strerror and
    // filename. If the text or the tuple cannot be made, the error of that failure stays set
    // instead.
    Ref error = steal(PyTuple_Pack(3, Py_None, reason.get(), path));
    if (error) PyErr_SetObject(PyExc_IOError, error.get());
}

Ref text_bytes(PyObject* text, const char* what) {
    if (PyBytes_Check(text)) return borrow(text);
    // Encoding can fail, for a lone surrogate say; the Ref is then empty with the encoding error
    // set.
    if (PyUnicode_Check(text)) return steal(PyUnicode_AsUTF8String(text));
    PyErr_Format(PyExc_TypeError, "%s must be a string, not %.200s", what,
                 Py_TYPE(text)->tp_name);
    return Ref();
}

PyObject* name_text(const char* text, std::size_t length) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
#else
    return PyString_FromStringAndSize(text, static_cast<Py_ssize_t>(length));
#endif
}

void followed_dealloc(PyObject* self) {
    // Null when no __init__ succeeded, which delete accepts. It must come before tp_free, which
    // releases the memory that holds the pointer.
    delete reinterpret_cast<FollowedObject*>(self)->followed;
    Py_TYPE(self)->tp_free(self);
}

bool use_formats(Followed& followed, const FormatList& formats) {
    if (followed.follower.use(formats)) return true;
    PyErr_NoMemory();
    return false;
}

PyObject* followed_read(PyObject* self, PyObject*) {
    // Taken before the lock is let go and held past its return: other threads that call this
    // object meanwhile find `reading` set and are refused.
    Use followed(self, Use::read);
    if (!followed) return nullptr;
    Follower::Outcome outcome;
    {
        // The inner block ends the breaks, and so takes the lock back, before any of the
        // interpreter calls below.
        LockBreaks breaks;
        outcome = followed->follower.read(&breaks);
    }
    // Set before the error returns, so that a read stopped by a signal also tells that there is
    // more.
    followed->more = outcome.more || outcome.stopped;
    if (outcome.stopped) return nullptr;  // a signal handler's exception
    if (outcome.refused) {
        refuse_file(outcome.refused, followed->path_object.get());
        return nullptr;
    }
    if (outcome.error) {
        // Set again from the saved value, as the calls since the failure, taking the lock back
        // among them, may have changed errno.
        errno = outcome.error;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_IOError, followed->path_object.get());
    }
    if (outcome.no_memory) return PyErr_NoMemory();
    const Kept& status = outcome.status == Follower::Status::reset      ? constants.reset
                         : outcome.status == Follower::Status::appended ? constants.appended
                                                                         : constants.unchanged;
    return borrow(status.get()).release();
}

PyTypeObject blank_type() noexcept {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop
    return type;
}

bool ready_followed_type(const Ref& module, PyTypeObject& type, const FollowedType& followed) {
    type.tp_name = followed.qualified_name;
    type.tp_basicsize = sizeof(FollowedObject);
    type.tp_dealloc = followed_dealloc;
    // Without Py_TPFLAGS_BASETYPE no subclass can be made, which type_name() relies on.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = followed.doc;
    type.tp_methods = followed.methods;
    type.tp_getset = followed.attributes;
    type.tp_init = followed.init;
    type.tp_new = PyType_GenericNew;
    if (PyType_Ready(&type) != 0) return false;
    // The qualified name must contain a dot, as strrchr's result is used unchecked.
    const char* name = std::strrchr(followed.qualified_name, '.') + 1;
    Ref added = borrow(reinterpret_cast<PyObject*>(&type));
    if (PyModule_AddObject(module.get(), name, added.get()) < 0) return false;
    // PyModule_AddObject takes over the reference only when it succeeds, so the Ref gives it up
    // only here and on failure still releases it.
    added.release();
    return true;
}

PyObject* followed_partial(PyObject* self, PyObject*) {
    Use followed(self, Use::view);
    if (!followed) return nullptr;
    const Feed& feed = followed->follower.feed();
    // The bytes are copied while the view lasts, so a later read() cannot change what the caller
    // got.
    return PyBytes_FromStringAndSize(feed.unfinished(), static_cast<Py_ssize_t>(feed.pending()));
}

PyObject* followed_offset(PyObject* self, void*) {
    Use followed(self, Use::view);
    // A refused use returns null with the error that Use has set, as in the attributes below.
    return followed ? pyglue::integer_from_long_long(followed->follower.offset()) : nullptr;
}

PyObject* followed_skipped_lines(PyObject* self, void*) {
    Use followed(self, Use::view);
    return followed ? pyglue::integer_from_long_long(followed->follower.skipped_lines())
                    : nullptr;
}

PyObject* followed_more(PyObject* self, void*) {
    Use followed(self, Use::view);
    return followed ? PyBool_FromLong(followed->more) : nullptr;
}

PyObject* followed_start(PyObject* self, void*) {
    Use followed(self, Use::view);
    if (!followed) return nullptr;
    const LogFacts& facts = followed->follower.tables().facts();
    // The flag decides, not the value of `start`.
    if (!facts.have_start) Py_RETURN_NONE;
    return PyFloat_FromDouble(seconds(facts.start));
}

}  // namespace rawlog
