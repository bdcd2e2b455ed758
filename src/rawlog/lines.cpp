// The Lines type: a file followed as a Reader follows a log (the same rewrites, truncations,
// replacements, line limit, refusals and Ctrl-C), in the "lines" format: read() frames the
// complete lines, take() hands them over.
#include "lines.h"

#include "lines_format.h"

namespace rawlog {
namespace {

constexpr char type_name[] = "Lines";

LinesParser& parser_of(Followed& followed) {
    // The only format a Lines object is given.
    return static_cast<LinesParser&>(followed.follower.parser());
}

int lines_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static char path_keyword[] = "path";
    static char* keywords[] = {path_keyword, nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Lines", keywords, &path)) return -1;
    return init_followed(self, path, type_name, [](Followed& lines) {
        if (lines.follower.use(lines_formats())) return true;
        PyErr_NoMemory();
        return false;
    });
}

PyObject* lines_read(PyObject* self, PyObject*) { return read_followed(self, type_name); }

PyObject* lines_take(PyObject* self, PyObject*) {
    Use lines(self, Use::read, type_name);
    if (!lines) return nullptr;
    Buffer<char>& framed = parser_of(*lines).framed();
    PyObject* taken =
        PyBytes_FromStringAndSize(framed.data(), static_cast<Py_ssize_t>(framed.size()));
    if (taken) framed.clear();
    return taken;
}

PyObject* lines_partial(PyObject* self, PyObject*) {
    Use lines(self, Use::view, type_name);
    if (!lines) return nullptr;
    const Feed& feed = lines->follower.feed();
    return PyBytes_FromStringAndSize(feed.unfinished(), static_cast<Py_ssize_t>(feed.pending()));
}

PyObject* lines_offset(PyObject* self, void*) { return followed_offset(self, type_name); }
PyObject* lines_skipped_lines(PyObject* self, void*) {
    return followed_skipped_lines(self, type_name);
}
PyObject* lines_more(PyObject* self, void*) {
    Use lines(self, Use::view, type_name);
    return lines ? PyBool_FromLong(lines->more) : nullptr;
}

PyMethodDef lines_methods[] = {
    {"read", lines_read, METH_NOARGS,
     "read() -> 'appended', 'unchanged' or 'reset'\n\n"
     "Frames the complete lines appended to the file since the last call, for take().\n"
     "'appended': lines were framed; 'unchanged': none, whatever bytes came; 'reset': the\n"
     "file shrank, was replaced or was written afresh in place, and the lines framed and\n"
     "not taken are gone: the reader started afresh on the file it finds now. A read frames\n"
     "about 8 MiB at most and then stops, with `more` set: take() them and read() again\n"
     "while `more` is true. A line longer than LINE_LIMIT bytes is skipped to its end\n"
     "unkept, counted in skipped_lines, and framed as an empty line in its place (so that\n"
     "counting lines numbers them as the file does). Ctrl-C, a FIFO, a socket or a device: as\n"
     "Reader.read()."},
    {"take", lines_take, METH_NOARGS,
     "take() -> bytes: the complete lines framed since the last take(), each ending in\n"
     "b'\\n' (a line may end in \\n, \\r\\n or a lone \\r)"},
    {"partial", lines_partial, METH_NOARGS,
     "partial() -> bytes: the unfinished last line so far, without its end (b'' while a\n"
     "line past LINE_LIMIT is being skipped)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef lines_attributes[] = {
    {const_cast<char*>("offset"), lines_offset, nullptr,
     const_cast<char*>("bytes of complete (or skipped) lines consumed"), nullptr},
    {const_cast<char*>("skipped_lines"), lines_skipped_lines, nullptr,
     const_cast<char*>("lines longer than LINE_LIMIT bytes, skipped unread"), nullptr},
    {const_cast<char*>("more"), lines_more, nullptr,
     const_cast<char*>("the last read() stopped before the file's end: take() and read again"),
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only the header here, the same in both interpreter families; add_lines_type() fills the
// rest.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject lines_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop

}  // namespace

bool add_lines_type(const Ref& module) {
    return add_followed_type(module, lines_type,
                             {"log.rawlog.Lines",
                              "Lines(path): any text file's complete lines, read as it grows",
                              lines_methods, lines_attributes, lines_init});
}

}  // namespace rawlog
