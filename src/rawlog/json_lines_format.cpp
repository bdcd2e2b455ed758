// The "json lines" format: each complete line scanned as one object (json_scan.h); its
// records' numbers kept by name id until the caller takes them.
#include "json_lines_format.h"

#include <cmath>
#include <cstring>

namespace rawlog {

// Turns each line into a record whose numbers lie in parallel buffers, and sorts those by key name
// when the caller takes them. lines() passes each line to line(), which appends values while the
// fields are scanned and takes them back through drop_from() if the line proves to be no record.
// Keys become ids in names_, step keys first and the group key next, so comparing ids tells them
// apart. configure() has to come before the first line; taken() empties the buffers but keeps the
// ids.
const LogFormat json_lines_format = {Framing::lines, any_file, new_parser<JsonLinesParser>};

const FormatList& json_lines_formats() noexcept { return alone<json_lines_format>(); }

bool JsonLinesParser::configure(const char* const* steps, const std::size_t* lengths,
                                std::size_t count, const char* group,
                                std::size_t group_length) noexcept {
    if (count > most_step_keys) return false;
    // The keys lie end to end with no separator, told apart by config_lengths_: 'step', 'epoch'
    // and group 'mode' become stepepochmode with 4, 5, 4. start() reads them from here each time
    // the names begin anew.
    config_.clear();
    for (std::size_t i = 0; i < count; ++i) {
        if (!config_.append(steps[i], lengths[i])) return false;
        config_lengths_[i] = lengths[i];
    }
    if (!config_.append(group, group_length)) return false;
    config_lengths_[count] = group_length;
    step_count_ = count;
    start(0);
    // Each key added once (a key named twice is refused).
    return names_.size() == count + 1 && seen_in_.size() == names_.size();
}

void JsonLinesParser::start(int) noexcept {
    names_.clear();
    groups_.clear();
    bool added;
    // Id 0 is the empty name, so last_group_ = 0 refers to a group that exists, and a group given
    // as "" is the same as none.
    groups_.add("", 0, &added);
    const char* key = config_.data();
    last_names_.clear();
    seen_in_.clear();
    // The bound is <= so that the group key follows the step keys, with id step_count_. Each
    // name's seen_in_ starts at 0, which matches no line, as line() counts serials from 1.
    for (std::size_t i = 0; i <= step_count_ && config_.data(); key += config_lengths_[i++])
        if (names_.add(key, config_lengths_[i], &added) != NameIndex::none && added &&
            seen_in_.reserve(names_.size()))
            seen_in_.push(0);
    serial_ = 0;
    names_told_ = 0;
    last_group_ = 0;
    bad_lines_ = other_count_ = records_ = 0;
    steps_.clear();
    step_key_of_.clear();
    group_of_.clear();
    taken();
}

// Names, groups and counters stay. Emptying steps_ makes record numbers start from 0 again, as
// line() numbers a record by steps_.size().
void JsonLinesParser::taken() noexcept {
    steps_.clear();
    step_key_of_.clear();
    group_of_.clear();
    value_records_.clear();
    value_names_.clear();
    values_.clear();
    other_.clear();
}

// Room for scratch_places_ is made here as well, because lay_out_by_name() has no way to report
// that memory ran out. A name without values gets a count of 0.
bool JsonLinesParser::count_by_name() noexcept {
    const std::size_t names = names_.size(), count = values_.size();
    if (!(name_counts_.reserve(names) && scratch_places_.reserve(names))) return false;
    name_counts_.resize(names);
    for (std::size_t i = 0; i < names; ++i) name_counts_[i] = 0;
    for (std::size_t i = 0; i < count; ++i) ++name_counts_[value_names_[i]];
    return true;
}

void JsonLinesParser::lay_out_by_name(char* records, char* values) noexcept {
    // Each name's first place, moved on as its values are placed: a counting sort keeps
    // every name's values in record order.
    const std::size_t names = name_counts_.size(), count = values_.size();
    Buffer<std::uint64_t>& next = scratch_places_;
    next.resize(names);
    std::uint64_t place = 0;
    // With values named 2, 0, 2 the counts are 1, 0, 2 and the first places 0, 1, 1; the values
    // then go to places 1, 0 and 2.
    for (std::size_t i = 0; i < names; ++i) next[i] = place, place += name_counts_[i];
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t to = next[value_names_[i]]++;
        std::memcpy(records + to * sizeof(std::uint32_t), &value_records_[i],
                    sizeof(std::uint32_t));
        std::memcpy(values + to * sizeof(double), &values_[i], sizeof(double));
    }
}

bool JsonLinesParser::by_name() noexcept {
    const std::size_t count = values_.size();
    if (!(count_by_name() && records_by_name_.reserve(count) && values_by_name_.reserve(count)))
        return false;
    records_by_name_.resize(count);
    values_by_name_.resize(count);
    lay_out_by_name(reinterpret_cast<char*>(records_by_name_.data()),
                    reinterpret_cast<char*>(values_by_name_.data()));
    return true;
}

const char* JsonLinesParser::lines(Tables& tables, const char* p, const char* unscanned,
                                   const char* end) noexcept {
    const char* rest = each_line(p, unscanned, end, [this](const char* b, const char* e) {
        return line(b, e);
    });
    if (rest != p) ++tables.facts().other_changes;
    return rest;
}

// last_names_ is a guess by position: lines that repeat their keys in the same order need one
// comparison per key instead of a search of the index.
std::size_t JsonLinesParser::name_of(const json::Text& key, std::size_t place) noexcept {
    const char* text = key.begin;
    std::size_t length = static_cast<std::size_t>(key.end - key.begin);
    if (key.escaped) {
        if (!json::unescaped(key, scratch_)) return NameIndex::none;
        text = scratch_.data(), length = scratch_.size();
    }
    if (place < last_names_.size()) {
        const std::size_t id = last_names_[place];
        if (names_.length(id) == length &&
            (!length || std::memcmp(names_.text(id), text, length) == 0))
            return id;
    }
    bool added;
    const std::size_t id = names_.add(text, length, &added);
    if (id == NameIndex::none) return id;
    if (added) {
        if (!seen_in_.reserve(names_.size())) return NameIndex::none;
        seen_in_.push(0);
    }
    // Failing to remember the id costs only a search on a later line, so a failed reserve is
    // passed over.
    if (place < last_names_.size()) {
        last_names_[place] = static_cast<std::uint32_t>(id);
    } else if (place == last_names_.size() && last_names_.reserve(place + 1)) {
        last_names_.push(static_cast<std::uint32_t>(id));
    }
    return id;
}

// The three buffers are parallel, so they are cut together. Names that the dropped line added keep
// their ids.
void JsonLinesParser::drop_from(std::size_t values) noexcept {
    value_records_.resize(values);
    value_names_.resize(values);
    values_.resize(values);
}

bool JsonLinesParser::line(const char* p, const char* end) noexcept {
    p = json::skip_space(p, end);
    if (p == end) return true;  // a blank line
    const std::size_t first_value = values_.size();
    const std::uint32_t record = static_cast<std::uint32_t>(steps_.size());
    const std::size_t group_key = step_count_;
    const std::uint64_t serial = ++serial_;
    std::size_t place = 0, step_key = step_count_;
    double step = 0;
    std::uint32_t group = 0;
    bool memory = true;
    // Room for as many numbers as the line can hold: each takes 4 bytes at least ("":0).
    const std::size_t most = values_.size() + static_cast<std::size_t>(end - p) / 4 + 1;
    if (!(value_records_.reserve(most) && value_names_.reserve(most) && values_.reserve(most)))
        return false;
    const json::Scan scan = json::each_field(p, end, [&](const json::Text& key,
                                                         const json::Value& value) {
        const std::size_t id = name_of(key, place++);
        if (id == NameIndex::none) return memory = false;
        if (value.kind == json::Kind::string && id == group_key) {
            const std::size_t length = static_cast<std::size_t>(value.text.end - value.text.begin);
            if (!value.text.escaped && groups_.length(last_group_) == length &&
                (!length || std::memcmp(groups_.text(last_group_), value.text.begin, length) == 0)) {
                group = static_cast<std::uint32_t>(last_group_);  // as the line before
                return true;
            }
            if (!json::unescaped(value.text, scratch_)) return memory = false;
            bool added;
            // Id 0 counts towards most_groups, so 63 named groups fit and a 64th falls to group 0.
            std::size_t found = groups_.find(scratch_.data(), scratch_.size());
            if (found == NameIndex::none && groups_.size() < most_groups)
                found = groups_.add(scratch_.data(), scratch_.size(), &added);
            group = found == NameIndex::none ? 0 : static_cast<std::uint32_t>(found);
            last_group_ = group;
            return true;
        }
        // A key with another kind of value already has its id by now, so it is among the names
        // handed over even if no number ever comes with it.
        if (value.kind != json::Kind::number) return true;
        // A lower id wins whatever the order in the line: with steps ('step', 'epoch'), "epoch": 3
        // sets id 1, "step": 70 then sets id 0, and a later epoch changes nothing. A number under
        // the group key can at most leave step_key at step_count_, which still means none.
        if (id <= step_key) step_key = id, step = value.number;  // the last of a key given twice
        if (seen_in_[id] == serial) {
            // A key given twice: the last value counts, as for Python's json.
            for (std::size_t i = first_value; i < values_.size(); ++i)
                if (value_names_[i] == id) values_[i] = value.number;
            return true;
        }
        seen_in_[id] = serial;
        value_records_.push(record);
        value_names_.push(static_cast<std::uint32_t>(id));
        values_.push(value.number);
        return true;
    });
    if (scan == json::Scan::no_memory || !memory) return false;
    if (scan == json::Scan::no_object) {
        drop_from(first_value);
        ++bad_lines_;
        return true;
    }
    // The step key of the lowest id is judged alone: NaN or Infinity there makes the line another
    // kind of object, even if a further step key holds a finite number.
    if (step_key == step_count_ || !std::isfinite(step)) {  // no step: another kind of record
        drop_from(first_value);
        if (other_count_++ < static_cast<long long>(most_other_lines)) {
            const std::size_t n = static_cast<std::size_t>(end - p);
            if (!other_.reserve(other_.size() + n + 1)) return false;
            other_.append(p, n);
            other_.push('\n');
        }
        return true;
    }
    // All three are reserved before the first push, so they keep one length, which is the next
    // record's number.
    if (!(steps_.reserve(record + 1) && step_key_of_.reserve(record + 1) &&
          group_of_.reserve(record + 1)))
        return false;
    steps_.push(step);
    step_key_of_.push(static_cast<std::uint8_t>(step_key));
    group_of_.push(group);
    ++records_;
    return true;
}

}  // namespace rawlog
