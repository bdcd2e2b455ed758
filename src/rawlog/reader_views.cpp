// The Reader's views of what it holds: the layout tables, the series tables and their
// records' attempts, the printed marks, the attempts and the solver's parameters, each made
// into Python objects under a view of the reader.
#include "reader_views.h"

#include <cstdio>
#include <cstring>

#include "stamps.h"
#include "tables.h"

namespace rawlog {

namespace {

// A table as a tuple of array.array('d'), one per column of its schema.
PyObject* table_columns(const Follower& follower, int index) {
    const Table& table = follower.tables()[index];
    const std::int64_t origin = follower.tables().facts().time_origin;
    // The tuple starts with the fixed columns: 0 is the iteration, 1 the time, 2 the learning
    // rate. Value column v follows at fixed_columns + v, so a change to the fixed columns must
    // also change the choices by c below.
    const int columns = fixed_columns + table.values();
    const std::size_t rows = table.rows();
    // The slots start out null and are filled in order. An early return drops the tuple half
    // filled, which its deallocation allows for.
    Ref result = steal(PyTuple_New(columns));
    if (!result) return nullptr;
    for (int c = 0; c < columns; ++c) {
        // With a null source the bytes object comes uninitialised. It may be written to only
        // because nothing else refers to it yet, and the code below fills all rows *
        // sizeof(double) bytes.
        Ref bytes = steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(rows * sizeof(double))));
        if (!bytes) return nullptr;
        // A bytes object's text need not be aligned for doubles.
        char* out = PyBytes_AS_STRING(bytes.get());
        if (c == 1) {
            for (std::size_t r = 0; r < rows; ++r) {
                // The origin is taken off while both are still integers, so the difference is
                // exact and only the small result is turned into a double.
                const double time = seconds(table.times()[r] - origin);
                std::memcpy(out + r * sizeof time, &time, sizeof time);
            }
        } else {
            const Buffer<double>& column = c == 0   ? table.iters()
                                           : c == 2 ? table.lr()
                                                    : table.value(c - fixed_columns);
            // A column without rows may have a null data pointer, which memcpy must not be given
            // even for zero bytes.
            if (rows) std::memcpy(out, column.data(), rows * sizeof(double));
        }
        // array.array given a type code and a bytes object takes the bytes as machine values and
        // copies them: 3 rows make 24 bytes and an array of 3 doubles. The bytes object can go
        // afterwards.
        PyObject* array = PyObject_CallFunctionObjArgs(
            constants.array_type, constants.double_code.get(), bytes.get(), nullptr);
        if (!array) return nullptr;
        // PyTuple_SET_ITEM takes over the reference, which is why array is a plain pointer and is
        // not released here.
        PyTuple_SET_ITEM(result.get(), c, array);
    }
    return result.release();
}

}  // namespace

PyObject* reader_table_at(PyObject* self, int index) {
    // index is used as it comes, without a range check; reader_table passes it as a template
    // argument, fixed at compile time.
    Use reader(self, Use::view);
    return reader ? table_columns(reader->follower, index) : nullptr;
}

namespace {

// The layout table that name names for the method `what`, or -1 with the error set.
template <std::size_t N>
int layout_table_named(PyObject* name, const char (&what)[N]) {
    // N counts the terminator of what, and sizeof counts the one of ": the name", so the buffer
    // has one byte to spare. For "table" it is 6 + 11 = 17 bytes, and the text needs 16.
    char the_name[N + sizeof ": the name"];
    std::snprintf(the_name, sizeof the_name, "%s: the name", what);
    Ref bytes = text_bytes(name, the_name);
    if (!bytes) return -1;
    const int index = table_named(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
    // The message lists the valid names, which works because the layout tables are a fixed set.
    // The index goes back negative after the error is set, and callers test for below zero.
    if (index < 0)
        PyErr_Format(PyExc_ValueError, "%s: '%s' is no table of the log (%s)", what,
                     shown(bytes).text, table_list());
    return index;
}

}  // namespace

PyObject* reader_table_named(PyObject* self, PyObject* name) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    // The name is resolved while the view is held, and the same view then covers the copying of
    // the columns.
    const int index = layout_table_named(name, "table");
    return index < 0 ? nullptr : table_columns(reader->follower, index);
}


namespace {

// array.array('d') of n doubles from memory that no Python call can change meanwhile.
PyObject* double_array(const double* values, std::size_t n) {
    // The doubles are copied once into the bytes object and again into the array, so the result
    // shares no memory with values. With n = 0 a null pointer is fine too and gives an empty
    // array.
    Ref bytes = steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values),
                                                static_cast<Py_ssize_t>(n * sizeof(double))));
    if (!bytes) return nullptr;
    return PyObject_CallFunctionObjArgs(constants.array_type, constants.double_code.get(),
                                        bytes.get(), nullptr);
}

// array.array('L') of n record numbers.
PyObject* record_array(const unsigned long* records, std::size_t n) {
    Ref bytes = steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(records),
                                                static_cast<Py_ssize_t>(n * sizeof *records)));
    if (!bytes) return nullptr;
    return PyObject_CallFunctionObjArgs(constants.array_type, constants.record_code.get(),
                                        bytes.get(), nullptr);
}
// On platforms where unsigned long has 32 bits and size_t 64, such as 64-bit Windows, the build
// stops here.
static_assert(sizeof(unsigned long) == sizeof(std::size_t), "array code 'L' holds a record");

// A series table copied out of the reader before any Python object is made: a call into
// Python (an allocation that runs the collector) may re-initialise the reader. Dense: every
// name's values over every record; sparse: each name's records and values only.
struct SeriesCopy {
    // No separator stands between the names, so lengths is needed to split them: "loss" and "lr"
    // are kept as "losslr" with the lengths 4 and 2.
    Buffer<char> text;  // the names, one after the other
    Buffer<std::size_t> lengths;
    // In the dense form the value of name n at record r is at n * rows + r.
    Buffer<double> iters, seconds, values;  // dense: names by records; sparse: by name
    Buffer<unsigned char> printed;           // dense only
    // Holds one entry more than there are names, so that name n runs from starts[n] up to, but not
    // including, starts[n + 1]. With starts of 0, 3, 5 the second name owns the values at 3 and 4.
    Buffer<std::size_t> starts;             // sparse only: where each name's values start
    Buffer<unsigned long> records;          // sparse only: the record of each value

    // False means that memory ran out. The copy may then be partly filled and must be thrown away;
    // no Python error is set here, so the caller raises it.
    bool take(const SeriesTable& table, bool dense) noexcept {
        const std::size_t rows = table.records(), names = table.names().size();
        // Everything that can fail is done in this one condition. The room reserved for lengths
        // and seconds is what lets the two loops below push without checking.
        if (!(text.append(table.names().all_text().data(), table.names().all_text().size()) &&
              lengths.reserve(names) && iters.append(table.iters().data(), rows) &&
              seconds.reserve(rows) &&
              (dense ? table.dense(values, printed) : table.sparse(starts, records, values))))
            return false;
        for (std::size_t n = 0; n < names; ++n) lengths.push(table.names().length(n));
        // The qualified name is needed because the member seconds hides the function of that name
        // inside this struct.
        for (std::size_t r = 0; r < rows; ++r) seconds.push(rawlog::seconds(table.times()[r]));
        return true;
    }

    // The names, then the records' iterations and seconds, as Python objects.
    bool common(Ref* names, Ref* iter_array, Ref* second_array) const {
        // The lambda adds up the lengths as it goes, so it depends on being called once for each
        // name in ascending order.
        std::size_t offset = 0;
        *names = steal(tuple_of(lengths.size(), [this, &offset](std::size_t n) {
            PyObject* name = name_text(text.data() + offset, lengths[n]);
            offset += lengths[n];
            return name;
        }));
        // Each object is checked before the next is made, so no further Python call runs with an
        // error pending. What was already made stays in the caller's Refs, which release it.
        if (!*names) return false;
        *iter_array = steal(double_array(iters.data(), iters.size()));
        if (!*iter_array) return false;
        *second_array = steal(double_array(seconds.data(), seconds.size()));
        return static_cast<bool>(*second_array);
    }
};

PyObject* series_object(const SeriesCopy& copy) {
    // Both counts are taken from the copy, not from the table, so they fit its buffers whatever
    // happens to the reader from here on.
    const std::size_t names = copy.lengths.size(), rows = copy.iters.size();
    Ref name_tuple, iters, seconds;
    if (!copy.common(&name_tuple, &iters, &seconds)) return nullptr;
    Ref values = steal(tuple_of(names, [&copy, rows](std::size_t n) {
        // Each name has a full run of rows values: with 2 names and 4 records the second name's
        // run starts at 4.
        return double_array(copy.values.data() + n * rows, rows);
    }));
    if (!values) return nullptr;
    Ref printed = steal(tuple_of(names, [&copy, rows](std::size_t n) {
        // The marks have the same layout as the values, at one byte a record, so printed[n][r]
        // tells whether values[n][r] was in the log.
        return PyBytes_FromStringAndSize(
            reinterpret_cast<const char*>(copy.printed.data() + n * rows),
            static_cast<Py_ssize_t>(rows));
    }));
    if (!printed) return nullptr;
    // PyTuple_Pack takes references of its own, so the Refs still release theirs on return.
    return PyTuple_Pack(5, name_tuple.get(), iters.get(), seconds.get(), values.get(),
                        printed.get());
}

PyObject* sparse_object(const SeriesCopy& copy) {
    const std::size_t names = copy.lengths.size();
    Ref name_tuple, iters, seconds;
    if (!copy.common(&name_tuple, &iters, &seconds)) return nullptr;
    Ref records = steal(tuple_of(names, [&copy](std::size_t n) {
        // Two equal neighbours in starts give an empty array for that name.
        return record_array(copy.records.data() + copy.starts[n],
                            copy.starts[n + 1] - copy.starts[n]);
    }));
    if (!records) return nullptr;
    Ref values = steal(tuple_of(names, [&copy](std::size_t n) {
        // The values are cut at the same starts as the records, so entry i of a name's values
        // belongs to entry i of its records.
        return double_array(copy.values.data() + copy.starts[n],
                            copy.starts[n + 1] - copy.starts[n]);
    }));
    if (!values) return nullptr;
    return PyTuple_Pack(5, name_tuple.get(), iters.get(), seconds.get(), records.get(),
                        values.get());
}

// The series table of that name, or null with the error set; what names the method.
const SeriesTable* series_table_named(const Follower& follower, PyObject* name,
                                      const char* what) {
    // what is a pointer here, so the size cannot be worked out from it as in layout_table_named.
    // The longest method name passed, "record_attempts", needs 15 + 11 characters and the
    // terminator, 27 bytes in all; snprintf would cut a longer one short.
    char the_table[40];
    std::snprintf(the_table, sizeof the_table, "%s: the table", what);
    Ref bytes = text_bytes(name, the_table);
    if (!bytes) return nullptr;
    const SeriesTables& tables = follower.tables().series();
    const std::size_t id =
        tables.names().find(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
    // The series tables depend on what the log has shown so far, so a name such as "test#1" can
    // fail now and be found after a later read(). For that reason the message has no list of valid
    // names.
    if (id == NameIndex::none) {
        PyErr_Format(PyExc_ValueError, "%s: '%s' is no table of the log", what,
                     shown(bytes).text);
        return nullptr;
    }
    // The position of the name is also the position of its table. The pointer leads into the
    // reader's own storage, so it is to be used at once and not kept.
    return &tables[id];
}

}  // namespace

PyObject* reader_series_tables(PyObject* self, PyObject*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    // The names are copied out before the first string is made, for the reason given at
    // SeriesCopy.
    Buffer<char> text;
    Buffer<std::size_t> lengths;
    const NameIndex& tables = reader->follower.tables().series().names();
    if (!(text.append(tables.all_text().data(), tables.all_text().size()) &&
          lengths.reserve(tables.size())))
        return PyErr_NoMemory();
    // The room was reserved above, so these pushes need no check.
    for (std::size_t t = 0; t < tables.size(); ++t) lengths.push(tables.length(t));
    std::size_t offset = 0;
    // The lambda refers to locals of this function, which is fine because the tuple is finished
    // before they go. As in SeriesCopy::common, offset relies on the names being asked for in
    // order.
    return tuple_of(lengths.size(), [&text, &lengths, &offset](std::size_t t) {
        PyObject* name = name_text(text.data() + offset, lengths[t]);
        offset += lengths[t];
        return name;
    });
}

namespace {

// A series table copied out, then made into the view asked for.
PyObject* series_view(PyObject* self, PyObject* name, const char* what, bool dense) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const SeriesTable* table = series_table_named(reader->follower, name, what);
    if (!table) return nullptr;
    SeriesCopy copy;
    // From here on only the copy is read; table is not touched again once Python objects are being
    // made.
    if (!copy.take(*table, dense)) return PyErr_NoMemory();
    // The builder must match the flag given to take(): printed is filled only for the dense form,
    // starts and records only for the sparse one.
    return dense ? series_object(copy) : sparse_object(copy);
}

}  // namespace

PyObject* reader_series(PyObject* self, PyObject* name) {
    return series_view(self, name, "series", true);
}

PyObject* reader_sparse_series(PyObject* self, PyObject* name) {
    return series_view(self, name, "sparse_series", false);
}

// record_attempts(table): each record's attempt, as array.array('I').
PyObject* reader_record_attempts(PyObject* self, PyObject* name) {
    static_assert(sizeof(unsigned int) == sizeof(std::uint32_t), "array code 'I' holds 32 bits");
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const SeriesTable* table = series_table_named(reader->follower, name, "record_attempts");
    if (!table) return nullptr;
    const Buffer<std::uint32_t>& attempts = table->attempts();
    // The numbers are copied as one block in record order, so entry r goes with entry r of the
    // table's iters.
    Ref data = steal(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(attempts.data()),
        static_cast<Py_ssize_t>(attempts.size() * sizeof(std::uint32_t))));
    if (!data) return nullptr;
    return PyObject_CallFunctionObjArgs(constants.array_type, constants.unsigned_code.get(),
                                        data.get(), nullptr);
}

namespace {

// A kept text as str, or None when absent.
template <class Owner>
PyObject* text_or_none(const Owner& owner, const TextSpan& span) {
    // Gives a new reference to None, so that callers can own the result in the same way whether
    // the text is there or not.
    if (!span.present) return borrow(Py_None).release();
    return name_text(owner.text(span), span.length);
}

}  // namespace

PyObject* reader_attempts(PyObject* self, PyObject*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const Attempts& attempts = reader->follower.tables().facts().attempts;
    Ref list = steal(PyList_New(static_cast<Py_ssize_t>(attempts.size())));
    if (!list) return nullptr;
    for (std::size_t a = 0; a < attempts.size(); ++a) {
        const Attempts::Attempt& attempt = attempts[a];
        Ref net = steal(text_or_none(attempts, attempt.train_net));
        Ref snapshot = steal(text_or_none(attempts, attempt.snapshot));
        if (!(net && snapshot)) return nullptr;
        // The marker's enum value is the index into constants.markers, so the two must be kept in
        // the same order. PyTuple_Pack adds its own references, which leaves the shared marker
        // string in place.
        PyObject* item = PyTuple_Pack(
            3, constants.markers[static_cast<int>(attempt.marker)].get(), net.get(),
            snapshot.get());
        if (!item) return nullptr;
        // The list takes over item, so it is not released here.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(a), item);
    }
    return list.release();
}

PyObject* reader_parameters(PyObject* self, PyObject*) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const Parameters& parameters = reader->follower.tables().facts().parameters;
    Ref dict = steal(PyDict_New());
    if (!dict) return nullptr;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        Ref key = steal(text_or_none(parameters, parameters[i].key));
        Ref value = steal(text_or_none(parameters, parameters[i].value));
        // PyDict_SetItem keeps references of its own and overwrites a key it already has. The rule
        // that the first value of a key counts must therefore be kept where parameters is filled.
        // The dict lists the keys in the order they are held.
        if (!(key && value && PyDict_SetItem(dict.get(), key.get(), value.get()) == 0))
            return nullptr;
    }
    return dict.release();
}

// printed(name): for a layout table, one bytes per value column, 1 where the row printed it.
PyObject* reader_printed(PyObject* self, PyObject* name) {
    Use reader(self, Use::view);
    if (!reader) return nullptr;
    const int index = layout_table_named(name, "printed");
    if (index < 0) return nullptr;
    const Table& table = reader->follower.tables()[index];
    const std::size_t rows = table.rows();
    // The marks of all value columns are gathered in one buffer before any bytes object is made,
    // column after column: with 3 rows, column 1 starts at byte 3.
    Buffer<unsigned char> marks;
    for (int c = 0; c < table.values(); ++c)
        if (!marks.append(table.printed(c).data(), rows)) return PyErr_NoMemory();
    // Only value columns are covered, so entry c here goes with entry fixed_columns + c of
    // table(name). A table without rows gives empty bytes objects, one for each value column.
    return tuple_of(static_cast<std::size_t>(table.values()), [&marks, rows](std::size_t c) {
        return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(marks.data() + c * rows),
                                         static_cast<Py_ssize_t>(rows));
    });
}

}  // namespace rawlog
