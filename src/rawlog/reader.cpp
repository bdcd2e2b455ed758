// The Reader type: one solver log followed through its appends, its __init__, read() and
// attributes; its views of the tables are in reader_views.cpp.
#include "reader.h"

#include "log_format.h"
#include "reader_views.h"
#include "stamps.h"
#include "tables.h"

namespace rawlog {
namespace {

// names: {printed output name: column}. A name fills the column in each table
// whose schema has it, and keeps its default in the others.
bool apply_names(NameMap& map, PyObject* names) {
    // A subclass of dict passes as well. None does not get this far, because reader_init tests for
    // it before the call.
    if (!PyDict_Check(names)) {
        PyErr_Format(PyExc_TypeError, "names must be a dict, not %.200s", Py_TYPE(names)->tp_name);
        return false;
    }
    // PyDict_Items returns a new list of (key, value) pairs with references of its own, so item
    // and the two objects in it can be used as borrowed pointers while items lives, even if the
    // dict changes meanwhile.
    Ref items = steal(PyDict_Items(names));
    if (!items) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        // printed and column own the bytes that map() is given below, each with its length, and
        // both last to the end of this pass of the loop.
        Ref printed = text_bytes(PyTuple_GET_ITEM(item, 0), "names: an output name");
        if (!printed) return false;
        Ref column = text_bytes(PyTuple_GET_ITEM(item, 1), "names: a column");
        if (!column) return false;
        const char* column_name = PyBytes_AS_STRING(column.get());
        // The first failure ends the loop with the Python error set. Pairs mapped before it stay
        // in the map, since nothing here takes them back, so a false result has to fail the whole
        // initialisation.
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
    // An empty dict comes straight here and leaves the map as it was.
    return true;
}

// Parses the arguments, then hands init_followed a callback that prepares the reader in a fixed
// order: year, formats, default names, the caller's names. Failure is -1 with the Python error
// set, as Python expects of an __init__ slot.
int reader_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The keyword list is passed as char**, and a string literal does not convert to char* in C++,
    // so the words are kept in writable arrays. The null at the end closes the list.
    static char path_keyword[] = "path", names_keyword[] = "names", year_keyword[] = "year";
    static char* keywords[] = {path_keyword, names_keyword, year_keyword, nullptr};
    // With Py_None as the default, leaving out names or year is the same as passing None. The
    // parsed pointers are borrowed from args and kwargs, so no reference is dropped here.
    PyObject *path = nullptr, *names = Py_None, *year = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OO:Reader", keywords, &path, &names, &year))
        return -1;
    // The lambda copies the two borrowed pointers, which stay valid while the call's arguments do.
    // It reports failure as false with the Python error already set.
    return init_followed(self, path, [names, year](Followed& reader) {
        // The year's __index__ is Python code.
        if (year != Py_None) {
            // PyNumber_Index takes an int or an object with __index__ and raises TypeError for
            // anything else, so 2017.0 is refused and not cut to 2017.
            Ref whole = steal(PyNumber_Index(year));
            if (!whole) return false;
            const long value = pyglue::long_of(whole.get());
            // -1 is both the error return and a number the caller may have passed, so the pending
            // error has to tell them apart. A real -1 goes on to the range check.
            if (value == -1 && PyErr_Occurred()) return false;
            // Both ends of the range are accepted. The test is made on the long, before the cast
            // to int, so a huge value cannot wrap round into the range.
            if (value < first_year || value > last_year) {
                PyErr_Format(PyExc_ValueError, "year must be from %d to %d, not %ld", first_year,
                             last_year, value);
                return false;
            }
            reader.follower.set_year(static_cast<int>(value));
        }
        if (!use_formats(reader, known_formats())) return false;
        // The defaults go in before the caller's names, which are then laid over them.
        // set_defaults() reports failure only as false, so the MemoryError is raised here.
        if (!reader.follower.tables().names().set_defaults()) {
            PyErr_NoMemory();
            return false;
        }
        return names == Py_None || apply_names(reader.follower.tables().names(), names);
    });
}

PyObject* reader_max_iter(PyObject* self, void*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const double max_iter = reader->follower.tables().facts().max_iter;
    // NaN stands for a max_iter that is not known, and it is the one double unequal to itself.
    // Without this test Python would get a nan where the attribute promises None.
    if (max_iter != max_iter) Py_RETURN_NONE;
    return PyFloat_FromDouble(max_iter);
}

PyObject* reader_solver_lines(PyObject* self, void*) {
    Use reader(self, Use::view);
    // Null comes back both when the view is refused and when the int cannot be made.
    return reader ? pyglue::integer_from_long_long(reader->follower.tables().facts().solver_lines)
                  : nullptr;
}

PyObject* reader_unread_lines(PyObject* self, void*) {
    Use reader(self, Use::view);
    return reader ? pyglue::integer_from_long_long(reader->follower.tables().facts().unread_lines)
                  : nullptr;
}

// METH_NOARGS functions get a null second argument and METH_O functions the argument itself, so
// none of them parses a tuple. Method objects keep pointers to these entries, so the table needs
// static storage, and the entry of nulls must stay last.
PyMethodDef reader_methods[] = {
    {"read", followed_read, METH_NOARGS,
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
     "array.array('d') of its values (NaN where not printed) and a bytes, 1 where printed;\n"
     "names by records in all (sparse_series() costs only what the log printed)"},
    {"sparse_series", reader_sparse_series, METH_O,
     "sparse_series(table) -> (names, iters, seconds, records, values): names, iters and\n"
     "seconds as series(table); per name only the records that printed it: an\n"
     "array.array('L') of their numbers (indices into iters, ascending) and an\n"
     "array.array('d') of the values printed there"},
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
     "value) after the last \"Initializing solver from parameters\" that printed any, and\n"
     "of the training net printed after them its name as net_name and its first batch_size;\n"
     "at most 64 keys, longer keys or values than 256 bytes skipped"},
    {nullptr, nullptr, 0, nullptr},
};

// max_iter, solver_lines and unread_lines are fetched from the tables' facts at each access, so
// they move on with read(). no_more_attributes ends the list and must stay last.
PyGetSetDef reader_attributes[] = {
    attribute("start", followed_start,
              "the first record's time as seconds since the epoch of its stamp read\n"
              "as UTC (the year from the stamp, else from year=), or None"),
    attribute("max_iter", reader_max_iter, "the solver's parameter max_iter as printed, or None"),
    attribute("solver_lines", reader_solver_lines, "solver lines recognised so far"),
    attribute("unread_lines", reader_unread_lines,
              "solver lines that cannot be a record, left out: an iteration past\n"
              "what a 64-bit count holds (18446744073709551615)"),
    attribute("offset", followed_offset, "bytes of complete lines consumed"),
    skipped_lines_attribute,
    no_more_attributes,
};

// The members are given by position, so their order here has to match FollowedType.
const FollowedType reader_type = {
    "log.rawlog.Reader", "Reader(path, names=None, year=None): one solver log, read as it grows",
    reader_methods, reader_attributes, reader_init};

}  // namespace

// reader_type is a template argument, so it has to be an object with static storage; a local one
// would not compile.
bool add_reader_type(const Ref& module) { return add_followed_type<reader_type>(module); }

}  // namespace rawlog
