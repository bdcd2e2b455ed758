// Traceback entries and the descriptions (code objects without code) that
// their frames show.
#include "traceback.h"

#include "ref.h"

namespace trendchart {
namespace {

// A new description named `function_name`, or null.
PyObject* new_entry_description(const char* function_name, int statement_line,
                                const char* file_name) {
    Ref file(PyString_FromString(file_name));
    if (!file) return nullptr;
    Ref name(PyString_FromString(function_name));
    if (!name) return nullptr;
    // No arguments, locals, stack or flags: the code object is never run and only carries names
    // and a line. PyCode_New takes references of its own, so file and name release theirs on
    // return.
    return reinterpret_cast<PyObject*>(
        PyCode_New(0, 0, 0, 0, state.empty_bytes, state.empty_tuple, state.empty_tuple,
                   state.empty_tuple, state.empty_tuple, state.empty_tuple, file.get(),
                   name.get(), statement_line, state.empty_bytes));
}

PyObject* entry_description(const char* function_name, int /*native_line*/, int statement_line,
                            const char* file_name) {
    return new_entry_description(function_name, statement_line, file_name);
}

}  // namespace

// Needs an exception already set: PyTraceBack_Here puts the new entry in front of the pending
// traceback, so nested callers add theirs innermost first.
void add_traceback_entry(const char* function_name, const ErrorLocation& where) {
    Ref code(entry_description(function_name, where.native_line, where.statement_line,
                               where.file_name));
    if (!code) return;
    // With null locals and flags of 0, the frame uses the module namespace as its locals too.
    Ref frame(reinterpret_cast<PyObject*>(
        PyFrame_New(PyThreadState_GET(), reinterpret_cast<PyCodeObject*>(code.get()),
                    state.namespace_, nullptr)));
    if (!frame) return;
    PyFrameObject* f = reinterpret_cast<PyFrameObject*>(frame.get());
    // Set before the entry is made, which records the frame's line; for statement 42, both this
    // and the description's first line are 42.
    f->f_lineno = where.statement_line;
    PyTraceBack_Here(f);
}

}  // namespace trendchart
