// Tables and names: the tables of log.trendchart's schemas (made from log/schemas.py), a
// table's rows as a log fills them, and the map from the output names a log prints to the
// value columns they fill. Plain C++, no interpreter calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "buffer.h"
#include "scan.h"
#include "schemas.h"

namespace rawlog {

// Every table starts with these (iters, tm, lr); Table keeps them itself and the output
// values after them.
constexpr int fixed_columns = TRENDCHART_FIXED_COLUMNS;

// A table: its name and its columns, in the schemas' order.
struct Schema {
    const char* name;
    const char* const* columns;
    int count;
    constexpr int values() const noexcept { return count - fixed_columns; }
};

namespace schema_columns {
#define RAWLOG_COLUMNS(table, ...) inline constexpr const char* table[] = {__VA_ARGS__};
TRENDCHART_SCHEMAS(RAWLOG_COLUMNS)
#undef RAWLOG_COLUMNS
}  // namespace schema_columns

#define RAWLOG_SCHEMA(table, ...) \
    Schema{#table, schema_columns::table, static_cast<int>(std::size(schema_columns::table))},
inline constexpr Schema schemas[] = {TRENDCHART_SCHEMAS(RAWLOG_SCHEMA)};
#undef RAWLOG_SCHEMA

// A table's index in schemas: NAME_table.
enum TableIndex : int {
#define RAWLOG_TABLE_INDEX(table, ...) table##_table,
    TRENDCHART_SCHEMAS(RAWLOG_TABLE_INDEX)
#undef RAWLOG_TABLE_INDEX
    table_count
};

constexpr int most_values() noexcept {
    int most = 0;
    for (const Schema& schema : schemas) most = schema.values() > most ? schema.values() : most;
    return most;
}
constexpr int max_values = most_values();

constexpr bool same_text(const char* a, const char* b) noexcept {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}
constexpr bool fixed_columns_are_kept() noexcept {
    for (const Schema& schema : schemas)
        if (!(same_text(schema.columns[0], "iters") && same_text(schema.columns[1], "tm") &&
              same_text(schema.columns[2], "lr")))
            return false;
    return fixed_columns == 3;
}
static_assert(fixed_columns_are_kept(), "a Table keeps iters, tm and lr as its first columns");

// The index of the table of that name, or -1.
int table_named(const char* name, std::size_t length) noexcept;
// Every table's value columns, and the tables' names, as a message lists them: "a, b, c".
const char* value_column_list() noexcept;
const char* table_list() noexcept;

// One table's rows. Row r holds iters, its time stamp (microseconds from the
// log's first record), lr and the output values; an output that is never
// printed for a row stays NaN.
class Table {
public:
    explicit Table(int values) noexcept : values_(values) {}

    std::size_t rows() const noexcept { return iters_.size(); }
    int values() const noexcept { return values_; }
    const Buffer<double>& iters() const noexcept { return iters_; }
    const Buffer<std::int64_t>& times() const noexcept { return times_; }
    const Buffer<double>& lr() const noexcept { return lr_; }
    const Buffer<double>& value(int i) const noexcept { return value_[i]; }

    // An output line: it opens a new row when the iteration changed since the
    // open row began or when the open row already has this name.
    bool output(double iteration, std::int64_t time, double lr_before, const char* name,
                std::size_t length, int column, double value) noexcept {
        if (!open_ || iters_.back() != iteration || seen(name, length)) {
            if (!open_row(iteration, time, lr_before)) return false;
        }
        if (!remember(name, length)) return false;
        if (column >= 0) value_[column].back() = value;
        return true;
    }

    // The lr printed for an iteration goes to the latest rows of that
    // iteration that have none of their own yet.
    void learning_rate(double iteration, double lr) noexcept {
        const std::size_t n = rows(), first = n > lr_window ? n - lr_window : 0;
        for (std::size_t r = first; r < n; ++r) {
            if (!lr_printed_[r] && iters_[r] == iteration) {
                lr_[r] = lr;
                lr_printed_[r] = 1;
            }
        }
    }

    void clear() noexcept {
        iters_.clear();
        times_.clear();
        lr_.clear();
        lr_printed_.clear();
        for (Buffer<double>& v : value_) v.clear();
        names_.clear();
        open_ = false;
    }

private:
    // The open row and the three before it: the lr line of an iteration
    // follows that iteration's outputs closely.
    static constexpr std::size_t lr_window = 4;

    bool open_row(double iteration, std::int64_t time, double lr_before) noexcept {
        const std::size_t n = rows() + 1;
        if (!(iters_.reserve(n) && times_.reserve(n) && lr_.reserve(n) && lr_printed_.reserve(n)))
            return false;
        for (int i = 0; i < values_; ++i)
            if (!value_[i].reserve(n)) return false;
        iters_.push(iteration);
        times_.push(time);
        lr_.push(lr_before);
        lr_printed_.push(0);
        for (int i = 0; i < values_; ++i) value_[i].push(not_a_number);
        names_.clear();
        open_ = true;
        return true;
    }

    // The names printed so far for the open row, each after its length.
    bool seen(const char* name, std::size_t length) const noexcept {
        const char* p = names_.data();
        const char* end = p + names_.size();
        while (p < end) {
            std::uint32_t n;
            std::memcpy(&n, p, sizeof n);
            p += sizeof n;
            if (n == length && std::memcmp(p, name, length) == 0) return true;
            p += n;
        }
        return false;
    }
    bool remember(const char* name, std::size_t length) noexcept {
        const std::uint32_t n = static_cast<std::uint32_t>(length);
        return names_.reserve(names_.size() + sizeof n + length) &&
               names_.append(reinterpret_cast<const char*>(&n), sizeof n) &&
               names_.append(name, length);
    }

    int values_;
    bool open_ = false;
    Buffer<double> iters_;
    Buffer<std::int64_t> times_;
    Buffer<double> lr_;
    Buffer<unsigned char> lr_printed_;
    Buffer<double> value_[max_values];
    Buffer<char> names_;
};

// Printed output names and the value column each fills in each table: the
// defaults, and over them whatever the caller maps.
class NameMap {
public:
    enum class Mapped { yes, no_such_column, no_memory };

    // A printed name fills the column of that name in every table whose schema
    // has it, and keeps what it filled in the others.
    Mapped map(const char* name, std::size_t length, const char* column,
               std::size_t column_length) noexcept;
    // Every value column's own name fills it, and a few names that the nets
    // print for them. False when memory ran out.
    bool set_defaults() noexcept;

    // The value column that a printed name fills in a table, or -1.
    int column_of(const char* name, std::size_t length, int table) const noexcept {
        const std::size_t i = index_of(name, length);
        return i < entries_.size() ? entries_[i].columns[table] : -1;
    }

private:
    struct Entry {
        std::size_t offset, length;
        int columns[table_count];  // -1: none
    };
    // The value column that a printed name fills in each table (-1: none),
    // over what it filled before; false when memory ran out.
    bool fill(const char* name, std::size_t length, const int (&columns)[table_count]) noexcept;
    // The entry of a printed name, or entries_.size() when there is none.
    std::size_t index_of(const char* name, std::size_t length) const noexcept {
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].length == length &&
                std::memcmp(text_.data() + entries_[i].offset, name, length) == 0)
                return i;
        return entries_.size();
    }
    Buffer<char> text_;
    Buffer<Entry> entries_;
};

// The tables of one log, in the schemas' order, and the names that fill them.
class Tables {
public:
    Tables() noexcept : Tables(std::make_index_sequence<table_count>()) {}

    Table& operator[](int table) noexcept { return table_[table]; }
    const Table& operator[](int table) const noexcept { return table_[table]; }
    NameMap& names() noexcept { return names_; }
    const NameMap& names() const noexcept { return names_; }

    bool any_rows() const noexcept {
        for (const Table& table : table_)
            if (table.rows()) return true;
        return false;
    }
    // Every table's rows; the names stay.
    void clear() noexcept {
        for (Table& table : table_) table.clear();
    }

private:
    template <std::size_t... T>
    explicit Tables(std::index_sequence<T...>) noexcept : table_{Table(schemas[T].values())...} {}

    Table table_[table_count];
    NameMap names_;
};

}  // namespace rawlog
