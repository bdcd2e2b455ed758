// The Events type: an event file followed as a Reader follows a log (appends, rewrites,
// replacements, Ctrl-C), framed as TFRecords and decoded by event_format.cpp; its scalars
// are the series table "scalars", viewed as a Reader's series are.
#include "events.h"

#include "event_format.h"
#include "reader_views.h"

namespace rawlog {
namespace {

// "O:Events" takes exactly one argument and puts the name Events into the error for a wrong count;
// the lambda then sets up the follower for event files.
int events_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return init_path_only(self, args, kwargs, "O:Events", [](Followed& events) {
        // The feed's line limit bounds a record's length here: 16 << 20 is 16777216 bytes, and a
        // longer record is skipped and counted.
        events.follower.set_line_limit(event_record_limit);
        // The list holds event_format alone, so the feed's parser is an EventParser;
        // parser_of<EventParser> in the counters below relies on that.
        return use_formats(events, event_formats());
    });
}

// The counter is a template argument, so each instantiation is a plain getter of its own and the
// closure pointer stays unused.
template <long long (*count)(const Followed&)>
PyObject* events_count(PyObject* self, void*) {
    Use events(self, Use::view);
    return events ? pyglue::integer_from_long_long(count(*events)) : nullptr;
}
// Counts events without a summary too, but no malformed ones; a fresh start of the feed sets it
// back to 0.
long long decoded(const Followed& f) { return parser_of<EventParser>(f).events(); }
// The two counts do not overlap, since the parser sees a record only after its CRC passed: two
// failed sums and one undecodable message give 3.
long long corrupt(const Followed& f) {
    return f.follower.feed().corrupt_records() + parser_of<EventParser>(f).malformed();
}

PyMethodDef events_methods[] = {
    {"read", followed_read, METH_NOARGS,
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

// An event whose wall time is missing, NaN or 1e13 seconds or more in size leaves start to a later
// one. skipped_records reads the counter that a Reader's skipped lines use, as the feed keeps one
// for both.
PyGetSetDef events_attributes[] = {
    attribute("start", followed_start, "the first event's wall time (seconds since 1970), or None"),
    attribute("events", events_count<decoded>, "events decoded so far"),
    attribute("corrupt_records", events_count<corrupt>,
              "records skipped for a failed CRC or bytes that are no Event"),
    attribute("skipped_records", followed_skipped_lines,
              "records longer than RECORD_LIMIT bytes, skipped unread"),
    attribute("offset", followed_offset, "bytes of complete (or skipped) records consumed"),
    no_more_attributes,
};

const FollowedType events_type = {"log.rawlog.Events",
                                  "Events(path): one event file's scalars, read as it grows",
                                  events_methods, events_attributes, events_init};

}  // namespace

// events_type is a template argument here, so it must remain an object with static storage.
bool add_events_type(const Ref& module) { return add_followed_type<events_type>(module); }

}  // namespace rawlog
