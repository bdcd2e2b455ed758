// The Lines type: a file followed as a Reader follows a log (the same rewrites, truncations,
// replacements, line limit, refusals and Ctrl-C), in the "lines" format: read() frames the
// complete lines, take() hands them over.
#include "lines.h"

#include "lines_format.h"

namespace rawlog {
namespace {

// Takes one argument, the path. The list passed on holds a single format whose head test accepts
// any bytes, so no file is turned down for its contents, and lines_take() can count on the parser
// being a LinesParser.
int lines_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return init_path_only(self, args, kwargs, "O:Lines", [](Followed& lines) {
        return use_formats(lines, lines_formats());
    });
}

// Copies the parser's framed lines into a new bytes object, then empties the buffer. After a read
// of "a\r\nb\rc" it gives b'a\nb\n', while "c" waits as the unfinished line; a second take() with
// no read between gives b''.
PyObject* lines_take(PyObject* self, PyObject*) {
    Use lines(self, Use::read);
    if (!lines) return nullptr;
    // A reference, not a copy: the clear below must empty the parser's own buffer, whose size
    // full() compares with 8 MiB to stop a read.
    Buffer<char>& framed = parser_of<LinesParser>(*lines).framed();
    PyObject* taken =
        PyBytes_FromStringAndSize(framed.data(), static_cast<Py_ssize_t>(framed.size()));
    // Cleared only once the copy exists, so that when memory runs out the lines stay for another
    // take().
    if (taken) framed.clear();
    return taken;
}

PyMethodDef lines_methods[] = {
    {"read", followed_read, METH_NOARGS,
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
    {"partial", followed_partial, METH_NOARGS,
     "partial() -> bytes: the unfinished last line so far, without its end (b'' while a\n"
     "line past LINE_LIMIT is being skipped)"},
    {nullptr, nullptr, 0, nullptr},
};

// Python walks this array up to its terminator, so new attributes go before the last entry.
PyGetSetDef lines_attributes[] = {
    lines_offset_attribute,
    skipped_lines_attribute,
    more_attribute,
    no_more_attributes,
};

const FollowedType lines_type = {"log.rawlog.Lines",
                                 "Lines(path): any text file's complete lines, read as it grows",
                                 lines_methods, lines_attributes, lines_init};

}  // namespace

// The description is a template argument, so lines_type must keep static storage.
bool add_lines_type(const Ref& module) { return add_followed_type<lines_type>(module); }

}  // namespace rawlog
