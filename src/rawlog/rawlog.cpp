// log.rawlog: reads the solver's log as the training framework writes it into
// the tables of log.trendchart's schemas, as array.array('d') columns, and every
// value it prints into series by their printed names. This file
// is the interpreter's side only: the Reader type, its methods and the module.
// follower.h follows the file, log_format.h and its formats parse it, tables.h
// holds what they fill.
#include <Python.h>

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "compat.h"
#include "follower.h"
#include "log_format.h"
#include "path.h"
#include "ref.h"
#include "stamps.h"
#include "tables.h"

using trendchart::Kept;
using trendchart::Ref;
using trendchart::borrow;
using trendchart::steal;

namespace rawlog {
namespace {

// Made once at import, kept until the process ends.
struct Constants {
    Kept array_type;  // array.array
    Kept double_code;  // "d"
    Kept unsigned_code;  // "I"
    Kept markers[std::size(marker_names)];
    Kept appended;
    Kept unchanged;
    Kept reset;
};
Constants constants;

// A buffer view that releases itself.
class BufferView {
public:
    BufferView() noexcept = default;
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() {
        if (held_) PyBuffer_Release(&view_);
    }
    bool get(PyObject* object) {
        held_ = PyObject_GetBuffer(object, &view_, PyBUF_SIMPLE) == 0;
        return held_;
    }
    const char* begin() const noexcept { return static_cast<const char*>(view_.buf); }
    const char* end() const noexcept { return begin() + view_.len; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// One Reader's state: its log's follower, and what only the interpreter's side keeps.
struct Reader {
    Ref path_object;
    bool reading = false;  // a read() is under way
    int viewers = 0;  // calls under way that make results from the tables
    Follower follower;

    bool in_use() const noexcept { return reading || viewers; }
};

struct ReaderObject {
    PyObject_HEAD
    Reader* reader;
};

bool refuse_in_use(const Reader& reader) {
    PyErr_SetString(PyExc_RuntimeError, reader.reading
                                            ? "Reader.read() is running"
                                            : "the Reader is in use by a call that has not returned");
    return false;
}

// A call's use of a Reader, for as long as the call runs. Any call into the interpreter
// (an allocation too) may run Python code that calls the same Reader, in this thread or
// another: while a use lasts, its Reader is neither freed nor replaced by __init__, and
// the tables hold still. A view reads them (others may view them at the same time); a
// read changes them and is alone.
class Use {
public:
    enum Kind { view, read };
    Use(PyObject* self, Kind kind) : kind_(kind) {
        Reader* reader = reinterpret_cast<ReaderObject*>(self)->reader;
        if (!reader) {
            PyErr_SetString(PyExc_ValueError, "Reader.__init__() was not called");
            return;
        }
        if (reader->reading || (kind == read && reader->viewers)) {
            refuse_in_use(*reader);
            return;
        }
        reader_ = reader;
        if (kind == read) reader->reading = true;
        else ++reader->viewers;
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use() {
        if (!reader_) return;
        if (kind_ == read) reader_->reading = false;
        else --reader_->viewers;
    }
    explicit operator bool() const noexcept { return reader_ != nullptr; }
    Reader* operator->() const noexcept { return reader_; }

private:
    Kind kind_;
    Reader* reader_ = nullptr;
};

// Text as a message shows it: its first bytes, with NUL and the other control bytes (and
// the backslash) written as \xNN, so that a NUL cuts nothing short.
struct Shown {
    static constexpr std::size_t most = 200;
    char text[4 * most + 4];
};
Shown shown(const char* p, std::size_t length) noexcept {
    Shown out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < length && i < Shown::most; ++i) {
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
Shown shown(const Ref& bytes) noexcept {
    return shown(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
}

// What a file that cannot be a log is.
const char* file_type_name(mode_t type) noexcept {
    switch (type) {
    case S_IFCHR: return "a character device, not a regular file";
    case S_IFBLK: return "a block device, not a regular file";
    case S_IFIFO: return "a FIFO, not a regular file";
    case S_IFSOCK: return "a socket, not a regular file";
    default: return "not a regular file";
    }
}

// EnvironmentError(None, reason, path), as the interpreter's own errors of a file read.
void refuse_file(mode_t type, PyObject* path) {
    Ref reason = steal(PyUnicode_FromString(file_type_name(type)));
    if (!reason) return;
    Ref error = steal(PyTuple_Pack(3, Py_None, reason.get(), path));
    if (error) PyErr_SetObject(PyExc_IOError, error.get());
}

// Text given as bytes or str, as bytes (str in UTF-8); `what` names it in the error.
Ref text_bytes(PyObject* text, const char* what) {
    if (PyBytes_Check(text)) return borrow(text);
    if (PyUnicode_Check(text)) return steal(PyUnicode_AsUTF8String(text));
    PyErr_Format(PyExc_TypeError, "%s must be a string, not %.200s", what,
                 Py_TYPE(text)->tp_name);
    return Ref();
}

// names: {printed output name: column}. A name fills the column in each table
// whose schema has it, and keeps its default in the others.
bool apply_names(NameMap& map, PyObject* names) {
    if (!PyDict_Check(names)) {
        PyErr_Format(PyExc_TypeError, "names must be a dict, not %.200s", Py_TYPE(names)->tp_name);
        return false;
    }
    Ref items = steal(PyDict_Items(names));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        Ref printed = text_bytes(PyTuple_GET_ITEM(item, 0), "names: an output name");
        if (!printed) return false;
        Ref column = text_bytes(PyTuple_GET_ITEM(item, 1), "names: a column");
        if (!column) return false;
        const char* column_name = PyBytes_AS_STRING(column.get());
        switch (map.map(PyBytes_AS_STRING(printed.get()), PyBytes_GET_SIZE(printed.get()),
                        column_name, PyBytes_GET_SIZE(column.get()))) {
        case NameMap::Mapped::yes:
            break;
        case NameMap::Mapped::no_such_column:
            PyErr_Format(PyExc_ValueError, "names: '%s' is no output column of the tables (%s)",
                         shown(column).text, value_column_list());
            return false;
        case NameMap::Mapped::no_memory:
            PyErr_NoMemory();
            return false;
        }
    }
    return true;
}

// The interpreter's lock let go while a read() reads, taken back between its chunks, at
// most every break_interval, to run signal handlers (Ctrl-C): oftener, a thread busy in
// Python would keep the read waiting for the lock at every chunk.
class LockBreaks final : public Follower::Breaks {
public:
    static constexpr long long break_interval = 20 * 1000 * 1000;  // nanoseconds

    LockBreaks() noexcept : saved_(PyEval_SaveThread()), last_(now()) {}
    LockBreaks(const LockBreaks&) = delete;
    LockBreaks& operator=(const LockBreaks&) = delete;
    ~LockBreaks() { PyEval_RestoreThread(saved_); }
    bool go_on() noexcept override {
        const long long at = now();
        if (at - last_ < break_interval) return true;
        PyEval_RestoreThread(saved_);
        const bool go = PyErr_CheckSignals() == 0;
        saved_ = PyEval_SaveThread();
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

int reader_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char path_keyword[] = "path", names_keyword[] = "names", year_keyword[] = "year";
    static char* keywords[] = {path_keyword, names_keyword, year_keyword, nullptr};
    PyObject *path = nullptr, *names = Py_None, *year = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:Reader", keywords, &path, &names, &year))
        return -1;
    ReaderObject* object = reinterpret_cast<ReaderObject*>(self);
    if (object->reader && object->reader->in_use()) return refuse_in_use(*object->reader), -1;
    Reader* reader = new (std::nothrow) Reader;
    if (!reader) {
        PyErr_NoMemory();
        return -1;
    }
    reader->path_object = borrow(path);
    do {
        // The path's __fspath__ and the year's __index__ are Python code.
        Ref bytes = trendchart::path_bytes(path);
        if (!bytes) break;
        if (!reader->follower.set_path(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()))) {
            PyErr_NoMemory();
            break;
        }
        if (const mode_t type = reader->follower.refused_type()) {
            refuse_file(type, path);
            break;
        }
        if (year != Py_None) {
            Ref whole = steal(PyNumber_Index(year));
            if (!whole) break;
            const long value = trendchart::long_of(whole.get());
            if (value == -1 && PyErr_Occurred()) break;
            if (value < 1 || value > 9999) {
                PyErr_Format(PyExc_ValueError, "year must be from 1 to 9999, not %ld", value);
                break;
            }
            reader->follower.set_year(static_cast<int>(value));
        }
        if (!(reader->follower.use(known_formats()) &&
              reader->follower.tables().names().set_defaults())) {
            PyErr_NoMemory();
            break;
        }
        if (names != Py_None && !apply_names(reader->follower.tables().names(), names)) break;
        // The calls above may have let a read, a view or another __init__ in.
        Reader* old = object->reader;
        if (old && old->in_use()) {
            refuse_in_use(*old);
            break;
        }
        // Deleted after the swap: the old path's finaliser may call this reader.
        object->reader = reader;
        delete old;
        return 0;
    } while (false);
    delete reader;
    return -1;
}

void reader_dealloc(PyObject* self) {
    delete reinterpret_cast<ReaderObject*>(self)->reader;
    Py_TYPE(self)->tp_free(self);
}

PyObject* reader_read(PyObject* self, PyObject*) {
    Use reader(self, Use::read);
    if (!reader) return nullptr;
    Follower::Outcome outcome;
    {
        LockBreaks breaks;
        outcome = reader->follower.read(&breaks);
    }
    if (outcome.stopped) return nullptr;  // a signal handler's exception
    if (outcome.refused) {
        refuse_file(outcome.refused, reader->path_object.get());
        return nullptr;
    }
    if (outcome.error) {
        errno = outcome.error;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_IOError, reader->path_object.get());
    }
    if (outcome.no_memory) return PyErr_NoMemory();
    const Kept& status = outcome.status == Follower::Status::reset      ? constants.reset
                         : outcome.status == Follower::Status::appended ? constants.appended
                                                                         : constants.unchanged;
    return borrow(status.get()).release();
}

// A table as a tuple of array.array('d'), one per column of its schema.
PyObject* table_columns(const Follower& follower, int index) {
    const Table& table = follower.tables()[index];
    const std::int64_t origin = follower.parser().time_origin();
    const int columns = fixed_columns + table.values();
    const std::size_t rows = table.rows();
    Ref result = steal(PyTuple_New(columns));
    if (!result) return nullptr;
    for (int c = 0; c < columns; ++c) {
        Ref bytes = steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(rows * sizeof(double))));
        if (!bytes) return nullptr;
        // A bytes object's text need not be aligned for doubles.
        char* out = PyBytes_AS_STRING(bytes.get());
        if (c == 1) {
            for (std::size_t r = 0; r < rows; ++r) {
                const double time = seconds(table.times()[r] - origin);
                std::memcpy(out + r * sizeof time, &time, sizeof time);
            }
        } else {
            const Buffer<double>& column = c == 0   ? table.iters()
                                           : c == 2 ? table.lr()
                                                    : table.value(c - fixed_columns);
            if (rows) std::memcpy(out, column.data(), rows * sizeof(double));
        }
        PyObject* array = PyObject_CallFunctionObjArgs(
            constants.array_type, constants.double_code.get(), bytes.get(), nullptr);
        if (!array) return nullptr;
        PyTuple_SET_ITEM(result.get(), c, array);
    }
    return result.release();
}

template <int index>
PyObject* reader_table(PyObject* self, PyObject*) {
    Use reader(self, Use::view);
    return reader ? table_columns(reader->follower, index) : nullptr;
}

// The layout table that name names for the method `what`, or -1 with the error set.
template <std::size_t N>
int layout_table_named(PyObject* name, const char (&what)[N]) {
    char the_name[N + sizeof ": the name"];
    std::snprintf(the_name, sizeof the_name, "%s: the name", what);
    Ref bytes = text_bytes(name, the_name);
    if (!bytes) return -1;
    const int index = table_named(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
    if (index < 0)
        PyErr_Format(PyExc_ValueError, "%s: '%s' is no table of the log (%s)", what,
                     shown(bytes).text, table_list());
    return index;
}

PyObject* reader_table_named(PyObject* self, PyObject* name) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const int index = layout_table_named(name, "table");
    return index < 0 ? nullptr : table_columns(reader->follower, index);
}

// A printed name or a table's name as str (bytes on 2.7; on 3 undecodable bytes escaped as
// os.fsdecode escapes them).
PyObject* name_text(const char* text, std::size_t length) {
#if PY_MAJOR_VERSION >= 3
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(length), "surrogateescape");
#else
    return PyString_FromStringAndSize(text, static_cast<Py_ssize_t>(length));
#endif
}

// array.array('d') of n doubles from memory that no Python call can change meanwhile.
PyObject* double_array(const double* values, std::size_t n) {
    Ref bytes = steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values),
                                                static_cast<Py_ssize_t>(n * sizeof(double))));
    if (!bytes) return nullptr;
    return PyObject_CallFunctionObjArgs(constants.array_type, constants.double_code.get(),
                                        bytes.get(), nullptr);
}

// A series table copied out of the reader before any Python object is made: a call into
// Python (an allocation that runs the collector) may re-initialise the reader.
struct SeriesCopy {
    Buffer<char> text;  // the names, one after the other
    Buffer<std::size_t> lengths;
    Buffer<double> iters, seconds, values;  // values: names by records
    Buffer<unsigned char> printed;

    bool take(const SeriesTable& table) noexcept {
        const std::size_t rows = table.records(), names = table.names().size();
        if (!(text.append(table.names().all_text().data(), table.names().all_text().size()) &&
              lengths.reserve(names) && iters.append(table.iters().data(), rows) &&
              seconds.reserve(rows) && table.dense(values, printed)))
            return false;
        for (std::size_t n = 0; n < names; ++n) lengths.push(table.names().length(n));
        for (std::size_t r = 0; r < rows; ++r) seconds.push(rawlog::seconds(table.times()[r]));
        return true;
    }
};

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

PyObject* series_object(const SeriesCopy& copy) {
    const std::size_t names = copy.lengths.size(), rows = copy.iters.size();
    std::size_t offset = 0;
    Ref name_tuple = steal(tuple_of(names, [&copy, &offset](std::size_t n) {
        PyObject* name = name_text(copy.text.data() + offset, copy.lengths[n]);
        offset += copy.lengths[n];
        return name;
    }));
    if (!name_tuple) return nullptr;
    Ref iters = steal(double_array(copy.iters.data(), rows));
    if (!iters) return nullptr;
    Ref seconds = steal(double_array(copy.seconds.data(), rows));
    if (!seconds) return nullptr;
    Ref values = steal(tuple_of(names, [&copy, rows](std::size_t n) {
        return double_array(copy.values.data() + n * rows, rows);
    }));
    if (!values) return nullptr;
    Ref printed = steal(tuple_of(names, [&copy, rows](std::size_t n) {
        return PyBytes_FromStringAndSize(
            reinterpret_cast<const char*>(copy.printed.data() + n * rows),
            static_cast<Py_ssize_t>(rows));
    }));
    if (!printed) return nullptr;
    return PyTuple_Pack(5, name_tuple.get(), iters.get(), seconds.get(), values.get(),
                        printed.get());
}

PyObject* reader_series_tables(PyObject* self, PyObject*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    Buffer<char> text;
    Buffer<std::size_t> lengths;
    const NameIndex& tables = reader->follower.tables().series().names();
    if (!(text.append(tables.all_text().data(), tables.all_text().size()) &&
          lengths.reserve(tables.size())))
        return PyErr_NoMemory();
    for (std::size_t t = 0; t < tables.size(); ++t) lengths.push(tables.length(t));
    std::size_t offset = 0;
    return tuple_of(lengths.size(), [&text, &lengths, &offset](std::size_t t) {
        PyObject* name = name_text(text.data() + offset, lengths[t]);
        offset += lengths[t];
        return name;
    });
}

PyObject* reader_series(PyObject* self, PyObject* name) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    Ref bytes = text_bytes(name, "series: the table");
    if (!bytes) return nullptr;
    const SeriesTables& tables = reader->follower.tables().series();
    const std::size_t id =
        tables.names().find(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
    if (id == NameIndex::none) {
        PyErr_Format(PyExc_ValueError, "series: '%s' is no table of the log", shown(bytes).text);
        return nullptr;
    }
    SeriesCopy copy;
    if (!copy.take(tables[id])) return PyErr_NoMemory();
    return series_object(copy);
}

// record_attempts(table): each record's attempt, as array.array('I').
PyObject* reader_record_attempts(PyObject* self, PyObject* name) {
    static_assert(sizeof(unsigned int) == sizeof(std::uint32_t), "array code 'I' holds 32 bits");
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    Ref bytes = text_bytes(name, "record_attempts: the table");
    if (!bytes) return nullptr;
    const SeriesTables& tables = reader->follower.tables().series();
    const std::size_t id =
        tables.names().find(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
    if (id == NameIndex::none) {
        PyErr_Format(PyExc_ValueError, "record_attempts: '%s' is no table of the log",
                     shown(bytes).text);
        return nullptr;
    }
    const Buffer<std::uint32_t>& attempts = tables[id].attempts();
    Ref data = steal(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(attempts.data()),
        static_cast<Py_ssize_t>(attempts.size() * sizeof(std::uint32_t))));
    if (!data) return nullptr;
    return PyObject_CallFunctionObjArgs(constants.array_type, constants.unsigned_code.get(),
                                        data.get(), nullptr);
}

// A kept text as str, or None when absent.
template <class Owner>
PyObject* text_or_none(const Owner& owner, const TextSpan& span) {
    if (!span.present) return borrow(Py_None).release();
    return name_text(owner.text(span), span.length);
}

PyObject* reader_attempts(PyObject* self, PyObject*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const Attempts& attempts = reader->follower.tables().facts().attempts;
    Ref list = steal(PyList_New(static_cast<Py_ssize_t>(attempts.size())));
    if (!list) return nullptr;
    for (std::size_t a = 0; a < attempts.size(); ++a) {
        const Attempts::Attempt& attempt = attempts[a];
        Ref net = steal(text_or_none(attempts, attempt.train_net));
        Ref snapshot = steal(text_or_none(attempts, attempt.snapshot));
        if (!(net && snapshot)) return nullptr;
        PyObject* item = PyTuple_Pack(
            3, constants.markers[static_cast<int>(attempt.marker)].get(), net.get(),
            snapshot.get());
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(a), item);
    }
    return list.release();
}

PyObject* reader_parameters(PyObject* self, PyObject*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const Parameters& parameters = reader->follower.tables().facts().parameters;
    Ref dict = steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        Ref key = steal(text_or_none(parameters, parameters[i].key));
        Ref value = steal(text_or_none(parameters, parameters[i].value));
        if (!(key && value && PyDict_SetItem(dict.get(), key.get(), value.get()) == 0))
            return nullptr;
    }
    return dict.release();
}

// printed(name): for a layout table, one bytes per value column, 1 where the row printed it.
PyObject* reader_printed(PyObject* self, PyObject* name) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const int index = layout_table_named(name, "printed");
    if (index < 0) return nullptr;
    const Table& table = reader->follower.tables()[index];
    const std::size_t rows = table.rows();
    Buffer<unsigned char> marks;
    for (int c = 0; c < table.values(); ++c)
        if (!marks.append(table.printed(c).data(), rows)) return PyErr_NoMemory();
    return tuple_of(static_cast<std::size_t>(table.values()), [&marks, rows](std::size_t c) {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(marks.data() + c * rows),
                                         static_cast<Py_ssize_t>(rows));
    });
}

PyObject* reader_start(PyObject* self, void*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const LogFacts& facts = reader->follower.tables().facts();
    if (!facts.have_start) Py_RETURN_NONE;
    return PyFloat_FromDouble(seconds(facts.start));
}

PyObject* reader_max_iter(PyObject* self, void*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const double max_iter = reader->follower.tables().facts().max_iter;
    if (max_iter != max_iter) Py_RETURN_NONE;
    return PyFloat_FromDouble(max_iter);
}

PyObject* reader_solver_lines(PyObject* self, void*) {
    Use reader(self, Use::view);
    return reader ? trendchart::integer_from_long_long(reader->follower.parser().solver_lines())
                  : nullptr;
}

PyObject* reader_offset(PyObject* self, void*) {
    Use reader(self, Use::view);
    return reader ? trendchart::integer_from_long_long(reader->follower.offset()) : nullptr;
}

PyObject* reader_skipped_lines(PyObject* self, void*) {
    Use reader(self, Use::view);
    return reader ? trendchart::integer_from_long_long(reader->follower.skipped_lines()) : nullptr;
}

// looks_raw(data): does this start of a file hold a record of a log format?
PyObject* module_looks_raw(PyObject*, PyObject* data) {
    BufferView view;
    if (!view.get(data)) return nullptr;
    return PyBool_FromLong(looks_raw(view.begin(), view.end()));
}

PyMethodDef reader_methods[] = {
    {"read", reader_read, METH_NOARGS,
     "read() -> 'appended', 'unchanged' or 'reset'\n\n"
     "Parses the lines appended to the log since the last call; an unfinished last line\n"
     "waits for its end. 'appended': the tables or solver_lines may have changed;\n"
     "'unchanged': they have not, whatever bytes came. 'reset': the file shrank, was\n"
     "replaced or was written afresh in place, and the reader started afresh on the file\n"
     "it finds now. A change of attempts() or parameters() is 'appended' too. A line\n"
     "longer than LINE_LIMIT bytes is no record: it is skipped to its end unkept, and\n"
     "counted in skipped_lines. The lock is taken back between chunks of\n"
     "the file every 20 ms, so a signal handler's exception (KeyboardInterrupt) ends a long\n"
     "read; what it had read stays read. EnvironmentError when the file cannot be read, or\n"
     "when it is a FIFO, a socket or a device (as Reader() refuses one)."},
    // train() and test() are methods of their own; table(name) reaches every table.
    {"train", reader_table<train_table>, METH_NOARGS,
     "train() -> the training table so far: one array.array('d') per TRAIN_COLUMNS entry"},
    {"test", reader_table<test_table>, METH_NOARGS,
     "test() -> the test table so far: one array.array('d') per TEST_COLUMNS entry"},
    {"table", reader_table_named, METH_O,
     "table(name) -> the table of that name (one of TABLES) so far: one array.array('d')\n"
     "per entry of its columns"},
    {"printed", reader_printed, METH_O,
     "printed(name) -> for the table of that name (one of TABLES), one bytes per value\n"
     "column of table(name): byte 1 where the row printed a value (a nan too), 0 where not"},
    {"series_tables", reader_series_tables, METH_NOARGS,
     "series_tables() -> the series tables seen so far, in first-seen order: 'solver'\n"
     "(loss, lr), 'train', 'test' (test net #0), 'test#1', ... (further test nets)"},
    {"series", reader_series, METH_O,
     "series(table) -> (names, iters, seconds, values, printed): every name the table's\n"
     "lines print, as printed, in first-printed order; per record its iteration and its\n"
     "time in seconds since the log's first record (array.array('d')); per name an\n"
     "array.array('d') of its values (NaN where not printed) and a bytes, 1 where printed"},
    {"record_attempts", reader_record_attempts, METH_O,
     "record_attempts(table) -> array.array('I'): per record of series(table), in the same\n"
     "order as its iters, the attempt (an index into attempts()) it was printed in"},
    {"attempts", reader_attempts, METH_NOARGS,
     "attempts() -> [(marker, train_net, snapshot), ...]: the solver's attempts in the log,\n"
     "in order; attempt 0 starts with the log. A new one opens, once the current one has an\n"
     "iteration, at a record of \"Initializing solver from parameters\", \"Solving \" or\n"
     "\"Restoring previous solver status from\", or where the iterations fall back. marker:\n"
     "'start' (attempt 0 without a marker), 'solver', 'restore' (it restored a snapshot) or\n"
     "'fallback' (opened by iterations falling back); train_net: the training net's file as\n"
     "printed, or None; snapshot: the solver state it restored, as printed, or None"},
    {"parameters", reader_parameters, METH_NOARGS,
     "parameters() -> {key: value}: the solver's top-level \"key: value\" lines (text as\n"
     "printed, quotes stripped; nested blocks left out; a key printed twice keeps its first\n"
     "value) after the last \"Initializing solver from parameters\" that printed any; at\n"
     "most 64 keys, longer keys or values than 256 bytes skipped"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef reader_attributes[] = {
    {const_cast<char*>("start"), reader_start, nullptr,
     const_cast<char*>("the first record's time as seconds since the epoch of its stamp read\n"
                       "as UTC (the year from the stamp, else from year=), or None"),
     nullptr},
    {const_cast<char*>("max_iter"), reader_max_iter, nullptr,
     const_cast<char*>("the solver's parameter max_iter as printed, or None"), nullptr},
    {const_cast<char*>("solver_lines"), reader_solver_lines, nullptr,
     const_cast<char*>("solver lines recognised so far"), nullptr},
    {const_cast<char*>("offset"), reader_offset, nullptr,
     const_cast<char*>("bytes of complete lines consumed"), nullptr},
    {const_cast<char*>("skipped_lines"), reader_skipped_lines, nullptr,
     const_cast<char*>("lines longer than LINE_LIMIT bytes, skipped unread"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only the header here, the same in both interpreter families; add_type() fills the rest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject reader_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop

PyMethodDef module_functions[] = {
    {"looks_raw", module_looks_raw, METH_O,
     "looks_raw(data) -> bool: does this start of a file (bytes) hold a solver log's record?"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char module_doc[] =
    "Reads the training framework's own solver log into the tables of log.trendchart.\n\n"
    "    r = Reader(path, names=None, year=None)\n"
    "    r.read()             # again whenever the log may have grown\n"
    "    r.train(), r.test()  # the columns of TRAIN_COLUMNS and TEST_COLUMNS\n"
    "    r.series(t) for t in r.series_tables()  # every value, by its printed name\n\n"
    "names maps printed output names to columns, over the defaults (loss_bbox and\n"
    "loss_cls fill bbox_loss and cls_loss); year is the calendar year of the log's first\n"
    "record (default: the year of the file's last change), an integer, for stamps that print\n"
    "none. Empty cells are NaN; printed() and the series' marks tell a printed nan from none.\n"
    "A path to a FIFO, a socket or a device is refused (EnvironmentError).";

Ref column_names(const Schema& schema) {
    Ref tuple = steal(PyTuple_New(schema.count));
    if (!tuple) return tuple;
    for (int i = 0; i < schema.count; ++i) {
        PyObject* name = trendchart::interned_text(schema.columns[i]);
        if (!name) return Ref();
        PyTuple_SET_ITEM(tuple.get(), i, name);
    }
    return tuple;
}

bool make_marker_names() {
    for (std::size_t m = 0; m < std::size(marker_names); ++m)
        if (!constants.markers[m].keep(steal(trendchart::interned_text(marker_names[m]))))
            return false;
    return true;
}

bool make_constants() {
    Ref array_module = steal(PyImport_ImportModule("array"));
    return array_module &&
           constants.array_type.keep(steal(PyObject_GetAttrString(array_module.get(), "array"))) &&
           constants.double_code.keep(steal(trendchart::interned_text("d"))) &&
           constants.unsigned_code.keep(steal(trendchart::interned_text("I"))) &&
           make_marker_names() &&
           constants.appended.keep(steal(trendchart::interned_text("appended"))) &&
           constants.unchanged.keep(steal(trendchart::interned_text("unchanged"))) &&
           constants.reset.keep(steal(trendchart::interned_text("reset")));
}

bool add_type() {
    reader_type.tp_name = "log.rawlog.Reader";
    reader_type.tp_basicsize = sizeof(ReaderObject);
    reader_type.tp_dealloc = reader_dealloc;
    reader_type.tp_flags = Py_TPFLAGS_DEFAULT;
    reader_type.tp_doc = "Reader(path, names=None, year=None): one solver log, read as it grows";
    reader_type.tp_methods = reader_methods;
    reader_type.tp_getset = reader_attributes;
    reader_type.tp_init = reader_init;
    reader_type.tp_new = PyType_GenericNew;
    return PyType_Ready(&reader_type) == 0;
}

// Binds a module attribute; the module takes the reference.
bool add(const Ref& module, const char* name, Ref value) {
    if (!value || PyModule_AddObject(module.get(), name, value.get()) < 0) return false;
    value.release();
    return true;
}

// NAME_COLUMNS for each table, and TABLES: ((name, columns), ...) in the schemas' order.
bool add_tables(const Ref& module) {
    Ref tables = steal(PyTuple_New(table_count));
    if (!tables) return false;
    for (int t = 0; t < table_count; ++t) {
        Ref columns = column_names(schemas[t]);
        Ref name = steal(trendchart::interned_text(schemas[t].name));
        if (!(columns && name)) return false;
        Ref table = steal(PyTuple_Pack(2, name.get(), columns.get()));
        char attribute[longest_table_name() + sizeof "_COLUMNS"];
        std::size_t n = 0;
        for (const char* c = schemas[t].name; *c; ++c)
            attribute[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        std::memcpy(attribute + n, "_COLUMNS", sizeof "_COLUMNS");
        if (!(table && add(module, attribute, std::move(columns)))) return false;
        PyTuple_SET_ITEM(tables.get(), t, table.release());
    }
    return add(module, "TABLES", std::move(tables));
}

}  // namespace
}  // namespace rawlog

extern "C" TRENDCHART_EXPORTED trendchart::initialiser_result initrawlog(void) {
    using namespace rawlog;
    static trendchart::ModuleDefinition definition("log.rawlog", module_doc, module_functions);
    Ref module;
    if (!(make_constants() && add_type() &&
          (module = trendchart::create_module(definition)) &&
          add(module, "Reader", borrow(reinterpret_cast<PyObject*>(&reader_type))) &&
          add(module, "LINE_LIMIT", steal(trendchart::integer_from_long_long(default_line_limit))) &&
          add_tables(module)))
        TRENDCHART_NOT_INITIALISED;
    TRENDCHART_INITIALISED(module.get());
}
