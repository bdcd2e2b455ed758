// The Events type: an event file followed as a Reader follows a log (appends, rewrites,
// replacements, Ctrl-C), framed as TFRecords and decoded by event_format.cpp; its scalars
// are the series table "scalars", viewed as a Reader's series are.
#include "events.h"

#include "event_format.h"
#include "reader_views.h"
#include "stamps.h"

namespace rawlog {
namespace {

constexpr char type_name[] = "Events";

const EventParser& parser_of(const Followed& followed) {
    // The only format an Events object is given.
    return static_cast<const EventParser&>(followed.follower.parser());
}

int events_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char path_keyword[] = "path";
    static char* keywords[] = {path_keyword, nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Events", keywords, &path)) return -1;
    return init_followed(self, path, type_name, [](Followed& events) {
        events.follower.set_line_limit(event_record_limit);
        if (events.follower.use(event_formats())) return true;
        PyErr_NoMemory();
        return false;
    });
}

PyObject* events_read(PyObject* self, PyObject*) { return read_followed(self, type_name); }

PyObject* events_start(PyObject* self, void*) {
    Use events(self, Use::view, type_name);
    if (!events) return nullptr;
    const LogFacts& facts = events->follower.tables().facts();
    if (!facts.have_start) Py_RETURN_NONE;
    return PyFloat_FromDouble(seconds(facts.start));
}

template <long long (*count)(const Followed&)>
PyObject* events_count(PyObject* self, void*) {
    Use events(self, Use::view, type_name);
    return events ? pyglue::integer_from_long_long(count(*events)) : nullptr;
}
long long decoded(const Followed& f) { return parser_of(f).events(); }
long long corrupt(const Followed& f) {
    return f.follower.feed().corrupt_records() + parser_of(f).malformed();
}

PyObject* events_offset(PyObject* self, void*) { return followed_offset(self, type_name); }
PyObject* events_skipped(PyObject* self, void*) { return followed_skipped_lines(self, type_name); }

PyMethodDef events_methods[] = {
    {"read", events_read, METH_NOARGS,
     "read() -> 'appended', 'unchanged' or 'reset'\n\n"
     "Decodes the records appended to the event file since the last call; a record cut off\n"
     "at the end waits for the rest. 'reset': the file shrank, was replaced or was written\n"
     "afresh in place, and the reader started afresh on it. A record whose length or data\n"
     "fails its CRC, or that holds no Event, is counted in corrupt_records and never read;\n"
     "one longer than RECORD_LIMIT bytes is skipped unkept and counted in skipped_records.\n"
     "Ctrl-C, a FIFO, a socket or a device: as Reader.read()."},
    {"series_tables", reader_series_tables, METH_NOARGS,
     "series_tables() -> ('scalars',) once a scalar was read, else ()"},
    {"series", reader_series, METH_O,
     "series('scalars') -> (tags, steps, seconds, values, printed): every scalar tag in the\n"
     "order first read; per record its step and its wall time in seconds since 1970\n"
     "(array.array('d')); per tag an array.array('d') of its values (NaN where none) and a\n"
     "bytes, 1 where the record holds it. A record is one step: the events of one step\n"
     "make one record until a tag comes again."},
    {"sparse_series", reader_sparse_series, METH_O,
     "sparse_series('scalars') -> (tags, steps, seconds, records, values): tags, steps and\n"
     "seconds as series(); per tag only the records that hold it: an array.array('L') of\n"
     "their numbers (indices into steps, ascending) and an array.array('d') of its values"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef events_attributes[] = {
    {const_cast<char*>("start"), events_start, nullptr,
     const_cast<char*>("the first event's wall time (seconds since 1970), or None"), nullptr},
    {const_cast<char*>("events"), events_count<decoded>, nullptr,
     const_cast<char*>("events decoded so far"), nullptr},
    {const_cast<char*>("corrupt_records"), events_count<corrupt>, nullptr,
     const_cast<char*>("records skipped for a failed CRC or bytes that are no Event"), nullptr},
    {const_cast<char*>("skipped_records"), events_skipped, nullptr,
     const_cast<char*>("records longer than RECORD_LIMIT bytes, skipped unread"), nullptr},
    {const_cast<char*>("offset"), events_offset, nullptr,
     const_cast<char*>("bytes of complete (or skipped) records consumed"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject events_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop

}  // namespace

bool add_events_type(const Ref& module) {
    return add_followed_type(module, events_type,
                             {"log.rawlog.Events",
                              "Events(path): one event file's scalars, read as it grows",
                              events_methods, events_attributes, events_init});
}

}  // namespace rawlog
