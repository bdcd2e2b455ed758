// log.rawlog: reads the solver's log as the training framework writes it into
// the two tables of log.trendchart's schemas, as array.array('d') columns.
// A Reader keeps its place in the file: each read() parses only the bytes
// appended since the last one, and tells when the file shrank, was replaced or
// was written afresh in place.
// The parsing itself is in rawlog.h; this file is the interpreter's side.
#include <Python.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "compat.h"
#include "path.h"
#include "rawlog.h"
#include "ref.h"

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
    Kept appended;
    Kept unchanged;
    Kept reset;
};
Constants constants;

constexpr std::size_t read_chunk = 1 << 20;
// The start of the file kept to recognise it: a log truncated and written
// again keeps its inode, and may have grown past the old end by the next read.
constexpr std::size_t start_kept = 4096;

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

// One log followed through its appends.
class Reader {
public:
    enum class Status { appended, unchanged, reset };
    struct Outcome {
        Status status;
        int error;  // errno of a failed system call, or 0
        bool no_memory;
    };

    Ref path_object;
    Buffer<char> path;  // NUL-terminated
    int year = 0;  // 0: the year of the file's last change
    bool busy = false;  // a read() runs without the interpreter's lock

    Parser parser;
    long long offset = 0;  // bytes of complete lines consumed

    // Reads what was appended since the last call. Runs without the
    // interpreter's lock.
    Outcome read() noexcept {
        Outcome outcome{Status::unchanged, 0, false};
        const int fd = ::open(path.data(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Outcome{Status::unchanged, errno, false};
        struct stat file;
        if (fstat(fd, &file) != 0) return close_after(fd, Outcome{Status::unchanged, errno, false});
        bool afresh = !have_file_ || damaged_ || file.st_dev != device_ || file.st_ino != inode_ ||
                      file.st_size < offset + static_cast<long long>(buffer_.size());
        if (!afresh && start_.size()) {
            char now[start_kept];
            const ssize_t got = read_fully(fd, now, start_.size());
            if (got < 0) return close_after(fd, Outcome{Status::unchanged, errno, false});
            afresh = static_cast<std::size_t>(got) != start_.size() ||
                     std::memcmp(now, start_.data(), start_.size()) != 0;
        }
        if (afresh) {
            if (have_file_) outcome.status = Status::reset;
            restart(file);
        }
        long long position = offset + static_cast<long long>(buffer_.size());
        const long long solver_lines = parser.solver_lines();
        const bool timed_from_solving = parser.timed_from_solving();
        for (;;) {
            const std::size_t pending = buffer_.size();
            if (!buffer_.reserve(pending + read_chunk)) {
                outcome.no_memory = true;
                break;
            }
            const ssize_t got = read_at(fd, buffer_.data() + pending, read_chunk, position);
            if (got < 0) {
                outcome.error = errno;
                break;
            }
            if (got == 0) break;
            position += got;
            char* begin = buffer_.data();
            char* end = begin + pending + got;
            const char* rest = parser.lines(begin, begin + pending, end);
            if (!rest) {
                outcome.no_memory = true;
                break;
            }
            const std::size_t kept = start_.size();
            if (kept < start_kept &&
                !start_.append(begin, std::min<std::size_t>(rest - begin, start_kept - kept))) {
                outcome.no_memory = true;
                break;
            }
            offset += rest - begin;
            const std::size_t left = end - rest;
            std::memmove(begin, rest, left);
            buffer_.resize(left);
        }
        // Bytes alone change nothing the caller sees: a half-written line, the
        // script's own prints, records that are no solver lines. A first
        // "Solving" record moves the times of the rows there are.
        const bool changed = parser.solver_lines() != solver_lines ||
                             (parser.timed_from_solving() != timed_from_solving &&
                              (parser.train().rows() || parser.test().rows()));
        if (outcome.status == Status::unchanged && changed) outcome.status = Status::appended;
        // Memory ran out within a line, which may be half taken in: the next
        // read starts afresh.
        if (outcome.no_memory) damaged_ = true;
        return close_after(fd, outcome);
    }

private:
    static ssize_t read_at(int fd, char* into, std::size_t size, long long position) noexcept {
        ssize_t got;
        do got = pread(fd, into, size, position);
        while (got < 0 && errno == EINTR);
        return got;
    }
    // The file's first `size` bytes, or fewer where it ends; -1 on an error.
    static ssize_t read_fully(int fd, char* into, std::size_t size) noexcept {
        std::size_t have = 0;
        while (have < size) {
            const ssize_t got = read_at(fd, into + have, size - have, have);
            if (got < 0) return -1;
            if (got == 0) break;
            have += got;
        }
        return static_cast<ssize_t>(have);
    }

    static Outcome close_after(int fd, Outcome outcome) noexcept {
        ::close(fd);
        return outcome;
    }

    void restart(const struct stat& file) noexcept {
        int first_year = year;
        if (!first_year) {
            struct tm local;
            const time_t changed = file.st_mtime;
            first_year = localtime_r(&changed, &local) ? local.tm_year + 1900 : 1970;
        }
        parser.start(first_year);
        offset = 0;
        buffer_.clear();
        start_.clear();
        device_ = file.st_dev;
        inode_ = file.st_ino;
        have_file_ = true;
        damaged_ = false;
    }

    Buffer<char> buffer_;  // the unfinished last line, then what is being parsed
    Buffer<char> start_;  // the file's first bytes of complete lines, up to start_kept
    bool have_file_ = false;
    bool damaged_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

struct ReaderObject {
    PyObject_HEAD
    Reader* reader;
};

Reader* usable(PyObject* self) {
    Reader* reader = reinterpret_cast<ReaderObject*>(self)->reader;
    if (!reader) {
        PyErr_SetString(PyExc_ValueError, "Reader.__init__() was not called");
        return nullptr;
    }
    if (reader->busy) {
        PyErr_SetString(PyExc_RuntimeError, "Reader.read() is running in another thread");
        return nullptr;
    }
    return reader;
}

// Text given as bytes or str, as bytes (str in UTF-8).
Ref text_bytes(PyObject* text, const char* what) {
    if (PyBytes_Check(text)) return borrow(text);
    if (PyUnicode_Check(text)) return steal(PyUnicode_AsUTF8String(text));
    PyErr_Format(PyExc_TypeError, "names: %s must be a string, not %.200s", what,
                 Py_TYPE(text)->tp_name);
    return Ref();
}

// The value columns of both tables, as a message lists them: "bbox_loss,
// cls_loss, ...".
class ValueColumnList {
public:
    constexpr ValueColumnList() : text_() { add(test_columns, add(train_columns, 0)); }
    const char* text() const noexcept { return text_; }

private:
    template <std::size_t N>
    constexpr std::size_t add(const char* const (&columns)[N], std::size_t n) {
        for (std::size_t i = fixed_columns; i < N; ++i) {
            if (n) {
                text_[n++] = ',';
                text_[n++] = ' ';
            }
            for (const char* c = columns[i]; *c; ++c) text_[n++] = *c;
        }
        return n;
    }
    char text_[128];  // too small a size fails at compile time
};
constexpr ValueColumnList value_column_list;

// names: {printed output name: column}. A name fills the column in the table
// whose schema has it, and keeps its default in the other table.
bool apply_names(NameMap& map, PyObject* names) {
    if (!PyDict_Check(names)) {
        PyErr_Format(PyExc_TypeError, "names must be a dict, not %.200s", Py_TYPE(names)->tp_name);
        return false;
    }
    Ref items = steal(PyDict_Items(names));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        Ref printed = text_bytes(PyTuple_GET_ITEM(item, 0), "an output name");
        if (!printed) return false;
        Ref column = text_bytes(PyTuple_GET_ITEM(item, 1), "a column");
        if (!column) return false;
        const char* column_name = PyBytes_AS_STRING(column.get());
        const std::size_t column_length = PyBytes_GET_SIZE(column.get());
        const int train = value_column(train_columns, column_name, column_length);
        const int test = value_column(test_columns, column_name, column_length);
        if (train < 0 && test < 0) {
            PyErr_Format(PyExc_ValueError,
                         "names: '%.200s' is no output column of the tables (%s)", column_name,
                         value_column_list.text());
            return false;
        }
        NameMap::Columns* columns =
            map.columns_of(PyBytes_AS_STRING(printed.get()), PyBytes_GET_SIZE(printed.get()));
        if (!columns) {
            PyErr_NoMemory();
            return false;
        }
        if (train >= 0) columns->train = train;
        if (test >= 0) columns->test = test;
    }
    return true;
}

int reader_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char path_keyword[] = "path", names_keyword[] = "names", year_keyword[] = "year";
    static char* keywords[] = {path_keyword, names_keyword, year_keyword, nullptr};
    PyObject *path = nullptr, *names = Py_None, *year = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:Reader", keywords, &path, &names, &year))
        return -1;
    ReaderObject* object = reinterpret_cast<ReaderObject*>(self);
    if (object->reader && object->reader->busy) {
        PyErr_SetString(PyExc_RuntimeError, "Reader.read() is running in another thread");
        return -1;
    }
    Reader* reader = new (std::nothrow) Reader;
    if (!reader) {
        PyErr_NoMemory();
        return -1;
    }
    reader->path_object = borrow(path);
    do {
        Ref bytes = trendchart::path_bytes(path);
        if (!bytes) break;
        if (!reader->path.append(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()) + 1)) {
            PyErr_NoMemory();
            break;
        }
        if (year != Py_None) {
            const long value = trendchart::long_of(year);
            if (value == -1 && PyErr_Occurred()) break;
            if (value < 1 || value > 9999) {
                PyErr_Format(PyExc_ValueError, "year must be from 1 to 9999, not %ld", value);
                break;
            }
            reader->year = static_cast<int>(value);
        }
        if (!reader->parser.names().set_defaults()) {
            PyErr_NoMemory();
            break;
        }
        if (names != Py_None && !apply_names(reader->parser.names(), names)) break;
        // Deleted after the swap: the old path's finaliser may call this reader.
        Reader* old = object->reader;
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
    Reader* reader = usable(self);
    if (!reader) return nullptr;
    Reader::Outcome outcome;
    reader->busy = true;
    Py_BEGIN_ALLOW_THREADS
    outcome = reader->read();
    Py_END_ALLOW_THREADS
    reader->busy = false;
    if (outcome.error) {
        errno = outcome.error;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_IOError, reader->path_object.get());
    }
    if (outcome.no_memory) return PyErr_NoMemory();
    const Kept& status = outcome.status == Reader::Status::reset      ? constants.reset
                         : outcome.status == Reader::Status::appended ? constants.appended
                                                                       : constants.unchanged;
    return borrow(status.get()).release();
}

// A table as a tuple of array.array('d'), one per column of its schema.
PyObject* table_columns(const Parser& parser, const Table& table) {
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
                const double seconds = parser.seconds(table.times()[r]);
                std::memcpy(out + r * sizeof seconds, &seconds, sizeof seconds);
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

PyObject* reader_train(PyObject* self, PyObject*) {
    Reader* reader = usable(self);
    return reader ? table_columns(reader->parser, reader->parser.train()) : nullptr;
}

PyObject* reader_test(PyObject* self, PyObject*) {
    Reader* reader = usable(self);
    return reader ? table_columns(reader->parser, reader->parser.test()) : nullptr;
}

PyObject* reader_solver_lines(PyObject* self, void*) {
    Reader* reader = usable(self);
    return reader ? trendchart::integer_from_long_long(reader->parser.solver_lines()) : nullptr;
}

PyObject* reader_offset(PyObject* self, void*) {
    Reader* reader = usable(self);
    return reader ? trendchart::integer_from_long_long(reader->offset) : nullptr;
}

// looks_raw(data): does this start of a file hold a glog record?
PyObject* looks_raw(PyObject*, PyObject* data) {
    BufferView view;
    if (!view.get(data)) return nullptr;
    const char* p = view.begin();
    const char* end = view.end();
    bool found = false;
    while (p < end && !found) {
        const char* stop = p;
        while (stop < end && *stop != '\n' && *stop != '\r') ++stop;
        Stamp stamp;
        found = find_record(p, stop, &stamp) != nullptr;
        p = stop + 1;
    }
    return PyBool_FromLong(found);
}

PyMethodDef reader_methods[] = {
    {"read", reader_read, METH_NOARGS,
     "read() -> 'appended', 'unchanged' or 'reset'\n\n"
     "Parses the lines appended to the log since the last call; an unfinished last line\n"
     "waits for its end. 'appended': the tables or solver_lines may have changed;\n"
     "'unchanged': they have not, whatever bytes came. 'reset': the file shrank, was\n"
     "replaced or was written afresh in place, and the reader started afresh on the file\n"
     "it finds now."},
    {"train", reader_train, METH_NOARGS,
     "train() -> the training table so far: one array.array('d') per TRAIN_COLUMNS entry"},
    {"test", reader_test, METH_NOARGS,
     "test() -> the test table so far: one array.array('d') per TEST_COLUMNS entry"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef reader_attributes[] = {
    {const_cast<char*>("solver_lines"), reader_solver_lines, nullptr,
     const_cast<char*>("solver lines recognised so far"), nullptr},
    {const_cast<char*>("offset"), reader_offset, nullptr,
     const_cast<char*>("bytes of complete lines consumed"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only the header here, the same in both interpreter families; add_type() fills the rest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject reader_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop

PyMethodDef module_functions[] = {
    {"looks_raw", looks_raw, METH_O,
     "looks_raw(data) -> bool: does this start of a file (bytes) hold a solver log's record?"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char module_doc[] =
    "Reads the training framework's own solver log into the tables of log.trendchart.\n\n"
    "    r = Reader(path, names=None, year=None)\n"
    "    r.read()             # again whenever the log may have grown\n"
    "    r.train(), r.test()  # the columns of TRAIN_COLUMNS and TEST_COLUMNS\n\n"
    "names maps printed output names to columns, over the defaults (loss_bbox and\n"
    "loss_cls fill bbox_loss and cls_loss); year is the calendar year of the log's first\n"
    "record (default: the year of the file's last change). Empty cells are NaN.";

template <std::size_t N>
PyObject* column_names(const char* const (&names)[N]) {
    Ref tuple = steal(PyTuple_New(N));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < N; ++i) {
        PyObject* name = trendchart::interned_text(names[i]);
        if (!name) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, name);
    }
    return tuple.release();
}

bool make_constants() {
    Ref array_module = steal(PyImport_ImportModule("array"));
    return array_module &&
           constants.array_type.keep(steal(PyObject_GetAttrString(array_module.get(), "array"))) &&
           constants.double_code.keep(steal(trendchart::interned_text("d"))) &&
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

}  // namespace
}  // namespace rawlog

extern "C" TRENDCHART_EXPORTED trendchart::initialiser_result initrawlog(void) {
    using namespace rawlog;
    static trendchart::ModuleDefinition definition("log.rawlog", module_doc, module_functions);
    Ref module;
    if (!(make_constants() && add_type() &&
          (module = trendchart::create_module(definition)) &&
          add(module, "Reader", borrow(reinterpret_cast<PyObject*>(&reader_type))) &&
          add(module, "TRAIN_COLUMNS", steal(column_names(train_columns))) &&
          add(module, "TEST_COLUMNS", steal(column_names(test_columns)))))
        TRENDCHART_NOT_INITIALISED;
    TRENDCHART_INITIALISED(module.get());
}
