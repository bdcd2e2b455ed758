// log.rawlog: reads the solver's log as the training framework writes it into
// the tables of log.trendchart's schemas, as array.array('d') columns, and every
// value it prints into series by their printed names; and any text file's lines as it grows.
// This file is the module: its functions, constants and initialiser. reader.cpp and
// lines.cpp hold its types, binding.cpp what they share; follower.h follows a file,
// log_format.h and its formats parse it, tables.h holds what they fill.
#include <Python.h>

#include <cctype>
#include <cstring>
#include <utility>

#include "binding.h"
#include "crc32c.h"
#include "event_format.h"
#include "events.h"
#include "feed.h"
#include "json_lines.h"
#include "lines.h"
#include "log_format.h"
#include "reader.h"
#include "tables.h"
#include "tfrecord.h"

namespace rawlog {
namespace {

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

// looks_raw(data): does this start of a file hold a record of a log format?
PyObject* module_looks_raw(PyObject*, PyObject* data) {
    BufferView view;
    if (!view.get(data)) return nullptr;
    return PyBool_FromLong(looks_raw(view.begin(), view.end()));
}

// looks_events(data): does this start of a file begin with a TFRecord?
PyObject* module_looks_events(PyObject*, PyObject* data) {
    BufferView view;
    if (!view.get(data)) return nullptr;
    return PyBool_FromLong(starts_tfrecord(view.begin(), view.end()));
}

PyMethodDef module_functions[] = {
    {"looks_raw", module_looks_raw, METH_O,
     "looks_raw(data) -> bool: does this start of a file (bytes) hold a solver log's record?"},
    {"looks_events", module_looks_events, METH_O,
     "looks_events(data) -> bool: does this start of a file (bytes) begin with a TFRecord\n"
     "whose length passes its CRC, as an event file's does?"},
    {nullptr, nullptr, 0, nullptr},
};

constexpr char module_doc[] =
    "Reads the training framework's own solver log into the tables of log.trendchart.\n\n"
    "    r = Reader(path, names=None, year=None)\n"
    "    r.read()             # again whenever the log may have grown\n"
    "    r.train(), r.test()  # the columns of TRAIN_COLUMNS and TEST_COLUMNS\n"
    "    r.sparse_series(t) for t in r.series_tables()  # every value, by its printed name\n\n"
    "names maps printed output names to columns, over the defaults (loss_bbox and\n"
    "loss_cls fill bbox_loss and cls_loss); year is the calendar year of the log's first\n"
    "record (default: the year of the file's last change), an integer, for stamps that print\n"
    "none. Empty cells are NaN; printed() and the series' marks tell a printed nan from none.\n"
    "A path to a FIFO, a socket or a device is refused (EnvironmentError).\n\n"
    "    f = Lines(path)      # any text file followed as a Reader follows a log\n"
    "    f.read(); f.take()   # its complete lines since the last take(), each b'...\\n'\n\n"
    "    e = Events(path)     # an event file's scalars, as it grows\n"
    "    e.read(); e.series('scalars')\n"
    "    j = JsonLines(path, steps, group)  # a JSON-lines log's records, by name";

Ref column_names(const Schema& schema) {
    Ref tuple = steal(PyTuple_New(schema.count));
    if (!tuple) return tuple;
    for (int i = 0; i < schema.count; ++i) {
        PyObject* name = pyglue::interned_text(schema.columns[i]);
        if (!name) return Ref();
        PyTuple_SET_ITEM(tuple.get(), i, name);
    }
    return tuple;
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
        Ref name = steal(pyglue::interned_text(schemas[t].name));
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

extern "C" PYGLUE_EXPORTED pyglue::initialiser_result initrawlog(void) {
    using namespace rawlog;
    static pyglue::ModuleDefinition definition("log.rawlog", module_doc, module_functions);
    Ref module;
    if (!(make_constants() && (module = pyglue::create_module(definition)) &&
          add_reader_type(module) && add_lines_type(module) && add_events_type(module) &&
          add_json_lines_type(module) &&
          add(module, "LINE_LIMIT", steal(pyglue::integer_from_long_long(default_line_limit))) &&
          add(module, "RECORD_LIMIT", steal(pyglue::integer_from_long_long(event_record_limit))) &&
          add(module, "CRC32C_IN_HARDWARE", borrow(crc32c_in_hardware() ? Py_True : Py_False)) &&
          add_tables(module)))
        PYGLUE_NOT_INITIALISED;
    PYGLUE_INITIALISED(module.get());
}
