// The JsonLines type: a file followed as a Reader follows a log (the same rewrites,
// truncations, replacements, line limit, refusals and Ctrl-C), in the "json lines" format:
// read() scans the complete lines, take() hands over what they held as flat arrays.
#include "json_lines.h"

#include <cstdint>
#include <utility>

#include "json_lines_format.h"

namespace rawlog {
namespace {

// steps: a sequence of texts, at most most_step_keys of them; group: a text.
bool configure(Followed& followed, PyObject* steps, PyObject* group) {
    Ref sequence = steal(PySequence_Fast(steps, "steps must be a sequence of strings"));
    if (!sequence) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence.get());
    // The range is checked before the arrays below are filled: they have most_step_keys places, so
    // a ninth key would be written past their end.
    if (count < 1 || count > static_cast<Py_ssize_t>(JsonLinesParser::most_step_keys)) {
        PyErr_Format(PyExc_ValueError, "steps must name 1 to %d keys",
                     static_cast<int>(JsonLinesParser::most_step_keys));
        return false;
    }
    // texts owns the bytes objects that keys points into, so it has to outlive the parser's
    // configure(), which appends the bytes to a buffer of its own.
    Ref texts[JsonLinesParser::most_step_keys];
    const char* keys[JsonLinesParser::most_step_keys];
    std::size_t lengths[JsonLinesParser::most_step_keys];
    for (Py_ssize_t i = 0; i < count; ++i) {
        texts[i] = text_bytes(PySequence_Fast_GET_ITEM(sequence.get(), i), "a step key");
        if (!texts[i]) return false;
        keys[i] = PyBytes_AS_STRING(texts[i].get());
        lengths[i] = static_cast<std::size_t>(PyBytes_GET_SIZE(texts[i].get()));
    }
    Ref group_text = text_bytes(group, "group");
    if (!group_text) return false;
    // The format list is set first: it holds the one format whose parser is a JsonLinesParser, the
    // type that parser_of then asks for.
    if (!use_formats(followed, json_lines_formats())) return false;
    // A key named twice shows as a missing name: steps ('step', 'epoch') with group 'epoch' leave
    // 2 distinct names where 3 are expected, and the result is false.
    if (!parser_of<JsonLinesParser>(followed).configure(keys, lengths, static_cast<std::size_t>(count),
                                       PyBytes_AS_STRING(group_text.get()),
                                       static_cast<std::size_t>(PyBytes_GET_SIZE(group_text.get())))) {
        PyErr_SetString(PyExc_ValueError, "steps and group must name different keys");
        return false;
    }
    return true;
}

int json_lines_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The keyword table holds plain char pointers, to which a string literal does not convert, so
    // the names are arrays.
    static char path_keyword[] = "path";
    static char steps_keyword[] = "steps";
    static char group_keyword[] = "group";
    static char* keywords[] = {path_keyword, steps_keyword, group_keyword, nullptr};
    PyObject *path = nullptr, *steps = nullptr, *group = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:JsonLines", keywords, &path, &steps,
                                     &group))
        return -1;
    // steps and group are references borrowed from the arguments; the callback can hold them bare
    // only while this call lasts.
    return init_followed(self, path, [steps, group](Followed& followed) {
        return configure(followed, steps, group);
    });
}

// Copies the buffer's memory as it lies, in the machine's byte order: 3 steps give 24 bytes. Being
// a copy, it stays whole when taken() clears the buffer.
template <class T>
PyObject* bytes_of(const Buffer<T>& buffer) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(buffer.data()),
                                     static_cast<Py_ssize_t>(buffer.size() * sizeof(T)));
}

// The names with ids from first up, so 5 names and first = 3 give ids 3 and 4. first must not
// exceed names.size(), or the unsigned difference wraps round.
PyObject* names_from(const NameIndex& names, std::size_t first) {
    return tuple_of(names.size() - first, [&names, first](std::size_t i) {
        return name_text(names.text(first + i), names.length(first + i));
    });
}

// Counts the values per name, lays them out into new bytes objects, builds the tuple, and only
// when that has succeeded lets the parser forget what it held.
PyObject* json_lines_take(PyObject* self, PyObject*) {
    Use followed(self, Use::read);
    if (!followed) return nullptr;
    JsonLinesParser& parser = parser_of<JsonLinesParser>(*followed);
    if (!parser.count_by_name()) return PyErr_NoMemory();
    // The values laid out by name straight into the bytes handed over.
    const std::size_t numbers = parser.values().size();
    // A null source leaves the bytes unfilled for lay_out_by_name() to write, which is allowed
    // while no other code holds the objects. Each number takes 4 bytes for its record and 8 for
    // itself: 1000 numbers need 4000 and 8000.
    Ref records = steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(numbers * 4)));
    Ref values = steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(numbers * 8)));
    if (!(records && values)) return nullptr;
    parser.lay_out_by_name(PyBytes_AS_STRING(records.get()), PyBytes_AS_STRING(values.get()));
    Ref parts[] = {
        steal(names_from(parser.names(), parser.names_told())),
        steal(names_from(parser.groups(), 0)),
        steal(bytes_of(parser.steps())),
        steal(bytes_of(parser.step_key_of())),
        steal(bytes_of(parser.group_of())),
        steal(bytes_of(parser.name_counts())),
        std::move(records),
        std::move(values),
        steal(bytes_of(parser.other_lines())),
    };
    constexpr std::size_t count = sizeof parts / sizeof parts[0];
    // Leaving here on a failed part drops nothing that the parser has yet to hand over, so a later
    // take() can offer it again.
    for (const Ref& part : parts)
        if (!part) return nullptr;
    PyObject* taken = tuple_of(count, [&parts](std::size_t i) { return parts[i].release(); });
    // Names are told once: with 5 names known now, the next take() starts at id 5. Groups are
    // listed in full each time.
    if (taken) {
        parser.told_names();
        parser.taken();
    }
    return taken;
}

// A count the parser keeps, as an attribute.
template <long long (JsonLinesParser::*count)() const noexcept>
PyObject* parser_count(PyObject* self, void*) {
    // The counter is a template argument, so each attribute gets a getter of its own and the
    // closure pointer stays unused.
    Use followed(self, Use::view);
    return followed
               ? pyglue::integer_from_long_long((parser_of<JsonLinesParser>(*followed).*count)())
               : nullptr;
}

PyMethodDef json_lines_methods[] = {
    {"read", followed_read, METH_NOARGS,
     "read() -> 'appended', 'unchanged' or 'reset'\n\n"
     "Scans the complete lines appended since the last call, for take(); as Lines.read():\n"
     "'reset' when the file was replaced, shrank or was written afresh (what was not taken is\n"
     "gone, and the names start again), and `more` set when a read stopped at the values it\n"
     "may hold: take() them and read() again while `more` is true."},
    {"take", json_lines_take, METH_NOARGS,
     "take() -> (names, groups, steps, step_keys, record_groups, name_counts, value_records,\n"
     "values, other_lines): what the lines scanned since the last take() held.\n"
     "names: the names first seen since (ids go on from the names taken before; the step\n"
     "keys and then the group key are the first); groups: every group's name (0: none).\n"
     "The rest are bytes: per record its step (float64), the index of its step key (uint8)\n"
     "and its group (uint32); per name id the count of its numbers (uint64); per number,\n"
     "by name id and then in record order, its record (uint32, 0 for the first record taken\n"
     "now) and itself (float64); and the lines of other objects (an\n"
     "object without a step key), each ending in b'\\n', the first few only."},
    {"partial", followed_partial, METH_NOARGS,
     "partial() -> bytes: the unfinished last line so far, without its end"},
    {nullptr, nullptr, 0, nullptr},
};

// The parser's three counts run on across take(); start() sets them back to 0.
PyGetSetDef json_lines_attributes[] = {
    lines_offset_attribute,
    skipped_lines_attribute,
    more_attribute,
    attribute("bad_lines", parser_count<&JsonLinesParser::bad_lines>,
              "lines that hold no JSON object"),
    attribute("other_lines", parser_count<&JsonLinesParser::other_count>,
              "objects without a step key"),
    attribute("records", parser_count<&JsonLinesParser::records>,
              "records scanned since the file was started on"),
    no_more_attributes,
};

const FollowedType json_lines_type = {
    "log.rawlog.JsonLines",
    "JsonLines(path, steps, group): a JSON-lines log's records, read as it grows. steps\n"
    "names the keys that give a record its step, the first found taken; group the key\n"
    "whose string sorts records into groups (such as 'mode').",
    json_lines_methods, json_lines_attributes, json_lines_init};

}  // namespace

bool add_json_lines_type(const Ref& module) { return add_followed_type<json_lines_type>(module); }

}  // namespace rawlog
