// Tables and names: the tables of log.trendchart's schemas (made from log/schemas.py), a
// table's rows as a log fills them, the map from the output names a log prints to the
// value columns they fill, and the series tables (series.h) that the layout tables are a
// view of. Plain C++, no interpreter calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "attempts.h"
#include "buffer.h"
#include "name_index.h"
#include "scan.h"
#include "schemas.h"
#include "series.h"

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

// The length of the longest table name.
constexpr std::size_t longest_table_name() noexcept {
    std::size_t longest = 0;
    for (const Schema& schema : schemas) {
        std::size_t n = 0;
        while (schema.name[n]) ++n;
        longest = n > longest ? n : longest;
    }
    return longest;
}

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
// printed for a row stays NaN, and its printed mark 0.
class Table {
public:
    explicit Table(int values) noexcept : values_(values) {}

    std::size_t rows() const noexcept { return iters_.size(); }
    int values() const noexcept { return values_; }
    const Buffer<double>& iters() const noexcept { return iters_; }
    const Buffer<std::int64_t>& times() const noexcept { return times_; }
    const Buffer<double>& lr() const noexcept { return lr_; }
    const Buffer<double>& value(int i) const noexcept { return value_[i]; }
    // 1 where the row printed value column i (a printed nan too), else 0.
    const Buffer<unsigned char>& printed(int i) const noexcept { return printed_[i]; }

    // The id of a printed name in this table, added when new with the value column it
    // fills (-1: none); none when memory ran out.
    std::size_t name(const char* text, std::size_t length, int column) noexcept {
        const std::size_t next = names_.size() + 1;
        if (!(last_row_.reserve(next) && column_.reserve(next))) return NameIndex::none;
        bool added;
        const std::size_t id = names_.add(text, length, &added);
        if (id == NameIndex::none || !added) return id;
        last_row_.push(0);
        column_.push(column);
        return id;
    }

    // An output line of a name (its id): it opens a new row when the iteration changed
    // since the open row began or when the open row already has this name.
    bool output(std::size_t name, double iteration, std::int64_t time, double lr_before,
                double value) noexcept {
        if (!rows() || iters_.back() != iteration || last_row_[name] == rows()) {
            if (!open_row(iteration, time, lr_before)) return false;
        }
        last_row_[name] = rows();
        const int column = column_[name];
        if (column >= 0) {
            value_[column].back() = value;
            printed_[column].back() = 1;
        }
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
        for (Buffer<unsigned char>& p : printed_) p.clear();
        names_.clear();
        last_row_.clear();
        column_.clear();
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
            if (!(value_[i].reserve(n) && printed_[i].reserve(n))) return false;
        iters_.push(iteration);
        times_.push(time);
        lr_.push(lr_before);
        lr_printed_.push(0);
        for (int i = 0; i < values_; ++i) {
            value_[i].push(not_a_number);
            printed_[i].push(0);
        }
        return true;
    }

    int values_;
    Buffer<double> iters_;
    Buffer<std::int64_t> times_;
    Buffer<double> lr_;
    Buffer<unsigned char> lr_printed_;
    Buffer<double> value_[max_values];
    Buffer<unsigned char> printed_[max_values];
    // The names printed in this table: the row each was last printed in (plus 1), and the
    // value column each fills.
    NameIndex names_;
    Buffer<std::size_t> last_row_;
    Buffer<int> column_;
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
        const std::size_t i = names_.find(name, length);
        return i == NameIndex::none ? -1 : columns_[i].of[table];
    }

private:
    struct Columns {
        int of[table_count];  // -1: none
    };
    // The value column that a printed name fills in each table (-1: none),
    // over what it filled before; false when memory ran out.
    bool fill(const char* name, std::size_t length, const int (&columns)[table_count]) noexcept;
    NameIndex names_;
    Buffer<Columns> columns_;  // by the names' ids
};

// What a log says of itself besides its tables, as its format's parser finds it.
struct LogFacts {
    bool have_start = false;
    std::int64_t start = 0;  // the first record's time: microseconds since 1970 of its stamp
    double max_iter = not_a_number;  // the solver's parameter, when printed
    long long solver_lines = 0;  // the lines that counted for the solver's progress
    // The solver's lines that could not be records: an iteration past a 64-bit count.
    long long unread_lines = 0;
    // The time stamp (as the tables hold them) that a row's seconds count from.
    std::int64_t time_origin = 0;
    // Bumped at every other change a caller sees (the origin moved under rows there are,
    // output waits to be taken): a read that leaves changes() and solver_lines as they were
    // changed nothing.
    unsigned long other_changes = 0;
    Attempts attempts;
    Parameters parameters;  // as the last attempt that printed any printed them

    unsigned long changes() const noexcept {
        return other_changes + attempts.changes() + parameters.changes();
    }
    void clear() noexcept {
        have_start = false;
        start = 0;
        max_iter = not_a_number;
        solver_lines = 0;
        unread_lines = 0;
        time_origin = 0;
        attempts.clear();
        parameters.clear();
    }
};

// The tables of one log: the layout tables in the schemas' order, the names that fill
// them, and the series tables that keep every value by its printed name.
class Tables {
public:
    Tables() noexcept : Tables(std::make_index_sequence<table_count>()) {}

    Table& operator[](int table) noexcept { return table_[table]; }
    const Table& operator[](int table) const noexcept { return table_[table]; }
    NameMap& names() noexcept { return names_; }
    const NameMap& names() const noexcept { return names_; }
    SeriesTables& series() noexcept { return series_; }
    const SeriesTables& series() const noexcept { return series_; }
    LogFacts& facts() noexcept { return facts_; }
    const LogFacts& facts() const noexcept { return facts_; }

    // A value printed under a name for a series table in the current attempt, and for the
    // layout table that the series table fills; false when memory ran out.
    bool output(std::size_t series_table, const char* name, std::size_t length, double iteration,
                std::int64_t time, double lr_before, double value) noexcept {
        SeriesTable& series = series_[series_table];
        bool added;
        const std::size_t id = series.name(name, length, &added);
        if (id == NameIndex::none) return false;
        const int layout = series.layout();
        if (added && layout >= 0) {
            const std::size_t in_layout =
                table_[layout].name(name, length, names_.column_of(name, length, layout));
            if (in_layout == NameIndex::none) return false;
            series.set_layout_name(id, in_layout);
        }
        const std::uint32_t attempt = static_cast<std::uint32_t>(facts_.attempts.current());
        if (!series.output(id, iteration, time, attempt, value)) return false;
        const std::size_t in_layout = layout >= 0 ? series.layout_name(id) : NameIndex::none;
        return in_layout == NameIndex::none ||
               table_[layout].output(in_layout, iteration, time, lr_before, value);
    }

    bool any_rows() const noexcept {
        for (const Table& table : table_)
            if (table.rows()) return true;
        return false;
    }
    // Every table's rows and what the log said; the name map stays.
    void clear() noexcept {
        for (Table& table : table_) table.clear();
        series_.clear();
        facts_.clear();
    }

private:
    template <std::size_t... T>
    explicit Tables(std::index_sequence<T...>) noexcept : table_{Table(schemas[T].values())...} {}

    Table table_[table_count];
    NameMap names_;
    SeriesTables series_;
    LogFacts facts_;
};

}  // namespace rawlog
