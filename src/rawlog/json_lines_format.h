// The "json lines" format: one JSON object per line, as trainers log their metrics. A line
// whose object holds a step key with a number is a record: its step, its group (the string
// of the group key, such as "mode": "train"), and every field that holds a number. Any
// other object is kept whole for the caller (a header, a configuration), up to a few lines;
// a line that holds no object is counted. One format of log_format.h, never asked by the
// raw reader: the JsonLines type alone uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.h"
#include "json_scan.h"
#include "log_format.h"
#include "name_index.h"

namespace rawlog {

class JsonLinesParser final : public FormatParser {
public:
    // The values a read holds before it stops for its caller to take them.
    static constexpr std::size_t most_values = std::size_t(1) << 21;
    static constexpr std::size_t most_step_keys = 8;
    static constexpr std::size_t most_groups = 64;  // later groups' records go in group 0
    static constexpr std::size_t most_other_lines = 16;  // kept whole; the rest only counted

    // The step keys, first found first taken, and the group key; their names are the ids
    // 0 .. step_keys-1 and step_keys. False when memory ran out or there are too many.
    bool configure(const char* const* steps, const std::size_t* lengths, std::size_t count,
                   const char* group, std::size_t group_length) noexcept;
    std::size_t step_keys() const noexcept { return step_count_; }

    void start(int) noexcept override;
    const char* lines(Tables& tables, const char* p, const char* unscanned,
                      const char* end) noexcept override;
    bool full() const noexcept override { return values_.size() >= most_values; }

    // What was read since the last taken(): per record its step, the index of the step key
    // that gave it and its group; per value its record (0-based since the last take), its
    // name and the number; the other objects' lines, each ended by "\n".
    const Buffer<double>& steps() const noexcept { return steps_; }
    const Buffer<std::uint8_t>& step_key_of() const noexcept { return step_key_of_; }
    const Buffer<std::uint32_t>& group_of() const noexcept { return group_of_; }
    const Buffer<std::uint32_t>& value_records() const noexcept { return value_records_; }
    const Buffer<std::uint32_t>& value_names() const noexcept { return value_names_; }
    const Buffer<double>& values() const noexcept { return values_; }
    const Buffer<char>& other_lines() const noexcept { return other_; }
    // The values laid out by name for taking: per name id its count (count_by_name), then
    // the records and the numbers of name 0, of name 1, ... each in record order, into
    // room for values().size() of each (lay_out_by_name), or into records_by_name() and
    // values_by_name() (by_name). False when memory ran out.
    bool count_by_name() noexcept;
    // The bytes need no alignment: a bytes object's data (2.7's above all) may not have
    // a double's.
    void lay_out_by_name(char* records, char* values) noexcept;
    bool by_name() noexcept;
    const Buffer<std::uint64_t>& name_counts() const noexcept { return name_counts_; }
    const Buffer<std::uint32_t>& records_by_name() const noexcept { return records_by_name_; }
    const Buffer<double>& values_by_name() const noexcept { return values_by_name_; }
    void taken() noexcept;

    const NameIndex& names() const noexcept { return names_; }
    const NameIndex& groups() const noexcept { return groups_; }
    long long bad_lines() const noexcept { return bad_lines_; }
    long long other_count() const noexcept { return other_count_; }
    long long records() const noexcept { return records_; }
    // The names handed to the caller so far (ids below it); start() makes it 0.
    std::size_t names_told() const noexcept { return names_told_; }
    void told_names() noexcept { names_told_ = names_.size(); }

private:
    // The id of a key (escapes undone), found through the key at the same place in the line
    // before when it is the same; none when memory ran out.
    std::size_t name_of(const json::Text& key, std::size_t place) noexcept;
    // One line: false when memory ran out.
    bool line(const char* p, const char* end) noexcept;
    void drop_from(std::size_t values) noexcept;

    Buffer<char> config_;  // the step keys' and the group key's bytes, one after the other
    std::size_t config_lengths_[most_step_keys + 1] = {};
    std::size_t step_count_ = 0;

    NameIndex names_;
    NameIndex groups_;  // id 0: no group
    Buffer<std::uint32_t> last_names_;  // the ids of the keys of the line before, in order
    Buffer<std::uint64_t> seen_in_;  // per name: the serial of the last line that gave it
    std::uint64_t serial_ = 0;
    std::size_t last_group_ = 0;  // the group of the last line that named one
    std::size_t names_told_ = 0;
    Buffer<char> scratch_;

    Buffer<double> steps_;
    Buffer<std::uint8_t> step_key_of_;
    Buffer<std::uint32_t> group_of_;
    Buffer<std::uint32_t> value_records_;
    Buffer<std::uint32_t> value_names_;
    Buffer<double> values_;
    Buffer<char> other_;
    Buffer<std::uint64_t> name_counts_;
    Buffer<std::uint32_t> records_by_name_;
    Buffer<double> values_by_name_;
    Buffer<std::uint64_t> scratch_places_;
    long long bad_lines_ = 0;
    long long other_count_ = 0;
    long long records_ = 0;
};

// The format of every file, and the list of it alone.
extern const LogFormat json_lines_format;
const FormatList& json_lines_formats() noexcept;

}  // namespace rawlog
