// Series: every value a log prints, by the name it prints, in tables of records. A record
// is one iteration's line of values; each value is kept as (record, name, value), so names
// printed in few records cost nothing in the others, and are handed out so (sparse), or laid
// out in full on request (dense). Plain C++, no interpreter calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "buffer.h"
#include "name_index.h"
#include "scan.h"

namespace rawlog {

// One table of series: its records, each an iteration, a time stamp and the attempt it was
// printed in, and the values printed in them.
class SeriesTable {
public:
    struct Value {
        std::size_t record, name;
        double value;
    };

    // The layout table (tables.h) that this table's outputs also fill, or -1.
    explicit SeriesTable(int layout) noexcept : layout_(layout) {}

    int layout() const noexcept { return layout_; }
    void set_layout(int layout) noexcept { layout_ = layout; }
    std::size_t records() const noexcept { return iters_.size(); }
    const NameIndex& names() const noexcept { return names_; }
    const Buffer<double>& iters() const noexcept { return iters_; }
    const Buffer<std::int64_t>& times() const noexcept { return times_; }
    const Buffer<std::uint32_t>& attempts() const noexcept { return attempts_; }
    const Buffer<Value>& values() const noexcept { return values_; }
    // The id that a name has in the layout table's names (kept by the caller), or none.
    std::size_t layout_name(std::size_t name) const noexcept { return layout_name_[name]; }

    // The id of a printed name, added when new with its id in the layout table's names;
    // *added says whether it was new. none when memory ran out.
    std::size_t name(const char* text, std::size_t length, bool* added) noexcept {
        const std::size_t next = names_.size() + 1;
        if (!(last_record_.reserve(next) && layout_name_.reserve(next))) return NameIndex::none;
        const std::size_t id = names_.add(text, length, added);
        if (id == NameIndex::none || !*added) return id;
        last_record_.push(0);
        layout_name_.push(NameIndex::none);
        return id;
    }
    void set_layout_name(std::size_t name, std::size_t layout_name) noexcept {
        layout_name_[name] = layout_name;
    }

    // A value printed at an iteration of an attempt: it opens a new record when the
    // iteration or the attempt changed since the open record began or when the open record
    // already has this name.
    // Inlined into Tables::output: it runs for every value a log prints.
    __attribute__((always_inline)) bool output(std::size_t name, double iteration,
                                               std::int64_t time, std::uint32_t attempt,
                                               double value) noexcept {
        const std::size_t n = records();
        if (!n || iters_.back() != iteration || attempts_.back() != attempt ||
            last_record_[name] == n) {
            if (!(iters_.reserve(n + 1) && times_.reserve(n + 1) && attempts_.reserve(n + 1)))
                return false;
            iters_.push(iteration);
            times_.push(time);
            attempts_.push(attempt);
        }
        if (!values_.reserve(values_.size() + 1)) return false;
        values_.push(Value{records() - 1, name, value});
        last_record_[name] = records();
        return true;
    }

    // Every series laid out in full, names by records: the values (NaN where none was
    // printed) and whether each was printed. False when memory ran out.
    bool dense(Buffer<double>& values, Buffer<unsigned char>& printed) const noexcept {
        const std::size_t rows = records(), count = names_.size();
        if (count && rows > static_cast<std::size_t>(-1) / sizeof(double) / count) return false;
        const std::size_t cells = rows * count;
        if (!(values.reserve(cells) && printed.reserve(cells))) return false;
        values.resize(cells);
        printed.resize(cells);
        for (std::size_t c = 0; c < cells; ++c) values[c] = not_a_number;
        if (cells) std::memset(printed.data(), 0, cells);
        for (std::size_t v = 0; v < values_.size(); ++v) {
            const Value& value = values_[v];
            values[value.name * rows + value.record] = value.value;
            printed[value.name * rows + value.record] = 1;
        }
        return true;
    }

    // Every series by name, as only the records that printed it: for name n, its records
    // (ascending) and values at [starts[n], starts[n + 1]). Costs what the log printed, not
    // names by records. False when memory ran out.
    template <class Record>
    bool sparse(Buffer<std::size_t>& starts, Buffer<Record>& records,
                Buffer<double>& values) const noexcept {
        const std::size_t count = names_.size(), printed = values_.size();
        if (!(starts.reserve(count + 1) && records.reserve(printed) && values.reserve(printed)))
            return false;
        starts.resize(count + 1);
        records.resize(printed);
        values.resize(printed);
        // A counting sort by name: stable, so each name's records stay in log order.
        for (std::size_t n = 0; n <= count; ++n) starts[n] = 0;
        for (std::size_t v = 0; v < printed; ++v) ++starts[values_[v].name + 1];
        for (std::size_t n = 0; n < count; ++n) starts[n + 1] += starts[n];
        Buffer<std::size_t> next;
        if (!next.append(starts.data(), count)) return false;
        for (std::size_t v = 0; v < printed; ++v) {
            const Value& value = values_[v];
            const std::size_t at = next[value.name]++;
            records[at] = static_cast<Record>(value.record);
            values[at] = value.value;
        }
        return true;
    }

    void clear() noexcept {
        names_.clear();
        last_record_.clear();
        layout_name_.clear();
        iters_.clear();
        times_.clear();
        attempts_.clear();
        values_.clear();
    }

private:
    int layout_;
    NameIndex names_;
    Buffer<std::size_t> last_record_;  // per name: the record it was last printed in, plus 1
    Buffer<std::size_t> layout_name_;
    Buffer<double> iters_;
    Buffer<std::int64_t> times_;
    Buffer<std::uint32_t> attempts_;
    Buffer<Value> values_;
};

// The series tables of one log, by name, in the order their first records came.
class SeriesTables {
public:
    SeriesTables() noexcept = default;
    SeriesTables(const SeriesTables&) = delete;
    SeriesTables& operator=(const SeriesTables&) = delete;
    ~SeriesTables() {
        for (std::size_t t = 0; t < made_.size(); ++t) delete made_[t];
    }

    std::size_t size() const noexcept { return names_.size(); }
    const NameIndex& names() const noexcept { return names_; }
    SeriesTable& operator[](std::size_t id) noexcept { return *made_[id]; }
    const SeriesTable& operator[](std::size_t id) const noexcept { return *made_[id]; }

    // The id of the table of that name, made (filling that layout table) when new; none when
    // memory ran out.
    std::size_t table(const char* name, std::size_t length, int layout) noexcept {
        const std::size_t found = names_.find(name, length);
        if (found != NameIndex::none) return found;
        // A table made before and cleared since is used again.
        const std::size_t id = names_.size();
        if (id == made_.size()) {
            if (!made_.reserve(id + 1)) return NameIndex::none;
            SeriesTable* made = new (std::nothrow) SeriesTable(layout);
            if (!made) return NameIndex::none;
            made_.push(made);
        }
        made_[id]->set_layout(layout);
        bool added;
        return names_.add(name, length, &added);
    }

    // Every table's records, and the tables themselves; what was allocated stays for reuse.
    void clear() noexcept {
        names_.clear();
        for (std::size_t t = 0; t < made_.size(); ++t) made_[t]->clear();
    }

private:
    NameIndex names_;
    Buffer<SeriesTable*> made_;
};

}  // namespace rawlog
