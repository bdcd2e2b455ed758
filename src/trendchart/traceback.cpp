// Traceback entries, the descriptions (code objects without code) that their
// frames show, the cache that makes each description once, and the switch
// that makes new entries name the native line of the failure site.
#include "traceback.h"

#include <cstring>

#include "compat_frames.h"
#include "entry_cache.h"
#include "lookup_cache.h"
#include "glue.h"
#include "state.h"

namespace trendchart {
namespace {

// Where the native lines of ErrorLocation are counted, relative to the
// project: shown only in annotated names.
constexpr char native_source_path[] = "src/trendchart/trendchart.cpp";

EntryDescriptionCache description_cache;

// An annotated key is made of both lines: the statement line must stay below
// the span.
constexpr int statement_line_span = 64;
static_assert(last_statement_line < statement_line_span, "every statement line fits a key");

// A new description: named `function_name`, or "function_name (path:line)"
// when a native line is given.
Ref new_entry_description(const char* function_name, int native_line, int statement_line,
                          const char* file_name) {
    char annotated[256];
    if (native_line)
        PyOS_snprintf(annotated, sizeof annotated, "%s (%s:%d)", function_name,
                      native_source_path, native_line);
    return new_entry_code(file_name, native_line ? annotated : function_name, statement_line,
                          state.empty_bytes, state.empty_tuple);
}

// Whether a cached entry was made for reports of `function_name`: a plain
// key is shared by every function that can fail at its statement line.
bool made_for(const EntryDescriptionCache::Entry& entry, const char* function_name) {
    return entry.made_for == function_name ||
           (entry.made_for && std::strcmp(entry.made_for, function_name) == 0);
}

// The switch's last reading, for as long as it provably holds: the settings
// module's dictionary unchanged since the stamp taken before its probe, and
// a value of True or False itself, whose truth no code decides.
struct SwitchReading {
    bool kept = false;
    bool on = false;
    PyObject* settings = nullptr;  // owned: the module read from
    PyObject* dict = nullptr;  // its dictionary, which a module keeps for life
    Stamp stamp = 0;
};
SwitchReading switch_reading;

// The reading takes its new module; the old one is let go last, since a
// release may run code, which then finds the reading whole.
void keep(const SwitchReading& kept) {
    PyObject* const old_settings = switch_reading.settings;
    Py_INCREF(kept.settings);
    switch_reading = kept;
    Py_XDECREF(old_settings);
}

// The value of cline_in_traceback in the settings module, borrowed into a
// Ref of its own; an empty Ref when it is absent or cannot be read.
Ref read_switch(PyObject* settings, PyObject* name) {
    // No exception is pending here: a failed lookup is simply a miss.
    switch_reading.kept = false;
    if (PyModule_Check(settings)) {
        PyObject* const dict = PyModule_GetDict(settings);
        const bool keepable = watch_dict(dict);
        const Stamp stamp = stamp_of(dict);
        PyObject* const value = value_of_name(dict, name);
        Ref found = borrow(value);
        if (keepable && (value == Py_True || value == Py_False) && small_text_dict(dict))
            keep(SwitchReading{true, value == Py_True, settings, dict, stamp});
        return found;
    }
    Ref value = steal(PyObject_GetAttr(settings, name));
    if (!value) PyErr_Clear();
    return value;
}

// `native_line` while cline_in_traceback is true, else 0. Raises nothing and
// leaves the exception being reported as it was.
int native_line_shown(int native_line) {
    PyObject* settings = state.traceback_settings;
    if (!settings) return native_line;
    if (switch_reading.kept && settings == switch_reading.settings &&
        stamp_of(switch_reading.dict) == switch_reading.stamp)
        return switch_reading.on ? native_line : 0;
    ExceptionSetAside reported;
    Ref made_name;
    PyObject* name = state.names.cline_in_traceback;
    if (!name) name = (made_name = steal(interned_text("cline_in_traceback"))).get();
    int shown = 0;
    if (name) {
        Ref flag = read_switch(settings, name);
        if (!flag) {
            // Whatever this raises is dropped when the report's exception is
            // put back.
            (void)PyObject_SetAttr(settings, name, Py_False);
        } else if (flag.get() == Py_True) {
            shown = native_line;
        } else if (flag.get() != Py_False) {
            shown = PyObject_Not(flag.get()) == 0 ? native_line : 0;
        }
    }
    return shown;
}

Ref entry_description(const char* function_name, int native_line, int statement_line,
                      const char* file_name) {
    if (native_line) native_line = native_line_shown(native_line);
    // One native site serves several statements (a loop over a schema, the
    // binding of every function), so an annotated key holds both lines: a
    // description found by it shows the statement line of the failure.
    const int key = native_line ? -(native_line * statement_line_span + statement_line)
                                : statement_line;
    const EntryDescriptionCache::Entry* cached = key ? description_cache.entry(key) : nullptr;
    if (cached && made_for(*cached, function_name)) return borrow(cached->description);
    Ref made = new_entry_description(function_name, native_line, statement_line, file_name);
    // A key that another function's description holds keeps it.
    if (made && !cached) description_cache.insert(key, made.get(), function_name);
    return made;
}

}  // namespace

void add_traceback_entry(const char* function_name, const ErrorLocation& where) {
    Ref code = entry_description(function_name, where.native_line, where.statement_line,
                                 where.file_name);
    if (!code) return;
    Ref frame = steal(reinterpret_cast<PyObject*>(
        PyFrame_New(PyThreadState_GET(), reinterpret_cast<PyCodeObject*>(code.get()),
                    state.namespace_, nullptr)));
    if (!frame) return;
    PyFrameObject* f = reinterpret_cast<PyFrameObject*>(frame.get());
    // What the traceback shows is the description's first line, not this:
    // the interpreter reads the line of a frame that has not run from there,
    // which is why each statement line has a description of its own. Set
    // all the same on 2, for code that reads the frame itself.
    set_frame_line(f, where.statement_line);
    PyTraceBack_Here(f);
}

}  // namespace trendchart
