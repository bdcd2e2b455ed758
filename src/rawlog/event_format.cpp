// Event messages decoded from their wire format: Event (wall_time 1, step 2, summary 5),
// Summary (value 1), Value (tag 1, simple_value 2, tensor 8, metadata 9, whose
// plugin_data 1 has plugin_name 1) and a 0-dimensional TensorProto of a number type. Every
// other field (images, histograms, audio, graphs) is skipped by its length, uncopied.
#include "event_format.h"

#include <cmath>
#include <cstring>

#include "proto_wire.h"
#include "tables.h"

namespace rawlog {
namespace {

using wire::Field;
using wire::Fields;
using wire::Span;

// TensorProto's dtype values that a scalar may have (tensorflow's DataType).
enum DataType : std::uint64_t {
    dt_float = 1, dt_double = 2, dt_int32 = 3, dt_uint8 = 4, dt_int16 = 5, dt_int8 = 6,
    dt_int64 = 9, dt_bfloat16 = 14, dt_uint16 = 17, dt_half = 19, dt_uint32 = 22, dt_uint64 = 23,
};

// Where a dtype's value is: the TensorProto field of its typed list, the wire type of one
// element there, and its width in tensor_content.
struct Layout {
    std::uint64_t dtype;
    std::uint32_t field;
    wire::Type element;
    int bytes;
    bool is_signed;
};
constexpr Layout layouts[] = {
    {dt_float, 5, wire::fixed32, 4, false},   {dt_double, 6, wire::fixed64, 8, false},
    {dt_half, 13, wire::varint, 2, false},    {dt_bfloat16, 13, wire::varint, 2, false},
    {dt_int32, 7, wire::varint, 4, true},     {dt_int16, 7, wire::varint, 2, true},
    {dt_int8, 7, wire::varint, 1, true},      {dt_uint8, 7, wire::varint, 1, false},
    {dt_uint16, 7, wire::varint, 2, false},   {dt_int64, 10, wire::varint, 8, true},
    {dt_uint32, 16, wire::varint, 4, false},  {dt_uint64, 17, wire::varint, 8, false},
};

double half_to_double(std::uint32_t h) noexcept {
    const int exponent = (h >> 10) & 0x1f;
    const double mantissa = h & 0x3ff;
    const double magnitude = exponent == 0    ? std::ldexp(mantissa, -24)
                             : exponent == 31 ? (mantissa ? NAN : INFINITY)
                                              : std::ldexp(mantissa + 1024, exponent - 25);
    return h & 0x8000 ? -magnitude : magnitude;
}

// The element's bits as the dtype's number.
double number_of(const Layout& layout, std::uint64_t bits) noexcept {
    switch (layout.dtype) {
    case dt_float: return wire::as_float(bits);
    case dt_double: return wire::as_double(bits);
    case dt_half: return half_to_double(static_cast<std::uint32_t>(bits & 0xffff));
    case dt_bfloat16: return wire::as_float((bits & 0xffff) << 16);
    default: break;
    }
    if (!layout.is_signed) {
        if (layout.bytes < 8) bits &= (std::uint64_t(1) << (8 * layout.bytes)) - 1;
        return static_cast<double>(bits);
    }
    const int shift = 64 - 8 * layout.bytes;  // sign-extended from the dtype's width
    return static_cast<double>(static_cast<std::int64_t>(bits << shift) >> shift);
}

// The first element of a repeated field, packed or not.
bool first_element(const Field& field, wire::Type element, std::uint64_t& bits) noexcept {
    if (field.type == element) {
        bits = field.integer;
        return true;
    }
    if (field.type != wire::delimited) return false;
    Fields packed(field.bytes);
    return element == wire::varint ? packed.next_varint(bits)
                                   : packed.next_fixed(bits, element == wire::fixed32 ? 4 : 8);
}

// A 0-dimensional tensor of a number type as a double; false when it is none.
bool tensor_scalar(Span tensor, double& value) noexcept {
    std::uint64_t dtype = 0;
    Span content;
    bool have_content = false;
    // The first element of each typed list, by field number (every one is below 18).
    std::uint64_t first[18];
    bool have[18] = {};
    Fields fields(tensor);
    Field field;
    while (fields.next(field)) {
        if (field.number == 1 && field.type == wire::varint) {
            dtype = field.integer;
        } else if (field.number == 2 && field.type == wire::delimited) {
            // TensorShapeProto: any dim, or an unknown rank, is no scalar.
            Fields shape(field.bytes);
            Field part;
            while (shape.next(part))
                if (part.number == 2 || (part.number == 3 && part.integer)) return false;
            if (!shape.ok()) return false;
        } else if (field.number == 4 && field.type == wire::delimited) {
            content = field.bytes;
            have_content = true;
        } else if (field.number < 18 && !have[field.number]) {
            for (const Layout& layout : layouts)
                if (layout.field == field.number &&
                    first_element(field, layout.element, first[field.number])) {
                    have[field.number] = true;
                    break;
                }
        }
    }
    if (!fields.ok()) return false;
    for (const Layout& layout : layouts) {
        if (layout.dtype != dtype) continue;
        if (have_content) {
            if (content.size() != static_cast<std::size_t>(layout.bytes)) return false;
            std::uint64_t bits = 0;
            for (int i = 0; i < layout.bytes; ++i)
                bits |= std::uint64_t(content.begin[i]) << (8 * i);
            value = number_of(layout, bits);
            return true;
        }
        if (!have[layout.field]) return false;
        value = number_of(layout, first[layout.field]);
        return true;
    }
    return false;
}

// SummaryMetadata: whether its plugin_data names the scalars plugin.
bool names_scalars(Span metadata) noexcept {
    static constexpr char scalars[] = "scalars";
    Fields fields(metadata);
    Field field;
    while (fields.next(field)) {
        if (field.number != 1 || field.type != wire::delimited) continue;
        Fields plugin(field.bytes);
        Field name;
        while (plugin.next(name))
            if (name.number == 1 && name.type == wire::delimited)
                return name.bytes.size() == sizeof scalars - 1 &&
                       std::memcmp(name.bytes.begin, scalars, sizeof scalars - 1) == 0;
    }
    return false;
}

// The form in which every writer writes an event of one summary, read at once: wall_time
// (1), step (2) and the summary (5) to the record's end. False for any other.
bool one_summary(Span event, double& wall_time, std::int64_t& step, Span& summary) noexcept {
    const unsigned char* p = event.begin;
    if (event.size() < 12 || p[0] != 0x09 || p[9] != 0x10) return false;
    std::uint64_t value, length;
    const unsigned char* q = wire::varint_at(p + 10, event.end, value);
    if (!q || q == event.end || *q != 0x2a) return false;
    const unsigned char* r = wire::varint_at(q + 1, event.end, length);
    if (!r || length != static_cast<std::uint64_t>(event.end - r)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, p + 1, 8);
    wall_time = wire::as_double(bits);
    step = static_cast<std::int64_t>(value);
    summary = Span{r, event.end};
    return true;
}

}  // namespace

constexpr char EventParser::table_name[];

const LogFormat event_format = {Framing::tfrecord, any_file, new_parser<EventParser>};

const FormatList& event_formats() noexcept { return alone<event_format>(); }

void EventParser::start(int) noexcept {
    table_ = NameIndex::none;
    for (std::size_t& slot : recent_) slot = NameIndex::none;
    scalar_tags_.clear();
    events_ = malformed_ = 0;
}

bool EventParser::prefixed(Tables& tables, const char* data, std::size_t size) noexcept {
    const Span event{reinterpret_cast<const unsigned char*>(data),
                     reinterpret_cast<const unsigned char*>(data) + size};
    // The step and time first: a summary may come before them on the wire, or come twice
    // (the values of both are the event's), which a second pass reads.
    double wall_time = NAN;
    std::int64_t step = 0;
    Span first_summary;
    int summaries = 0;
    Fields fields(event);
    Field field;
    if (one_summary(event, wall_time, step, first_summary)) {
        summaries = 1;
    } else {
        while (fields.next(field)) {
            if (field.number == 1 && field.type == wire::fixed64)
                wall_time = wire::as_double(field.integer);
            else if (field.number == 2 && field.type == wire::varint)
                step = static_cast<std::int64_t>(field.integer);
            else if (field.number == 5 && field.type == wire::delimited && !summaries++)
                first_summary = field.bytes;
        }
    }
    if (!fields.ok()) {
        ++malformed_;
        ++tables.facts().other_changes;
        return true;
    }
    ++events_;
    // Microseconds since 1970; a time no clock gives is none.
    const bool timed = std::fabs(wall_time) < 1e13;
    const double micro = wall_time * 1e6;
    const long long time =
        timed ? static_cast<long long>(micro < 0 ? micro - 0.5 : micro + 0.5) : 0;
    LogFacts& facts = tables.facts();
    if (timed && !facts.have_start) {
        facts.have_start = true;
        facts.start = time;
        facts.time_origin = time;
        ++facts.other_changes;
    }
    if (!summaries) return true;
    if (table_ == NameIndex::none) {
        table_ = tables.series().table(table_name, sizeof table_name - 1, -1);
        if (table_ == NameIndex::none) return false;
    }
    const double iteration = static_cast<double>(step);
    if (summaries == 1)
        return summary(tables, first_summary.begin, first_summary.end, iteration, time);
    Fields again(event);
    while (again.next(field))
        if (field.number == 5 && field.type == wire::delimited &&
            !summary(tables, field.bytes.begin, field.bytes.end, iteration, time))
            return false;
    return true;
}

std::size_t EventParser::tag_id(SeriesTable& table, const char* tag,
                                std::size_t length) noexcept {
    // Tags differ most at their ends (train/loss, train/cls_loss).
    std::size_t h = length;
    for (std::size_t i = length > 3 ? length - 3 : 0; i < length; ++i)
        h = h * 31 + static_cast<unsigned char>(tag[i]);
    std::size_t& slot = recent_[(h ^ h >> 7) % recent_slots];
    const NameIndex& names = table.names();
    if (slot != NameIndex::none && slot < names.size() && names.length(slot) == length &&
        (!length || std::memcmp(names.text(slot), tag, length) == 0))
        return slot;
    bool added;
    return slot = table.name(tag, length, &added);
}

bool EventParser::summary(Tables& tables, const unsigned char* begin, const unsigned char* end,
                          double step, long long time) noexcept {
    Fields values(Span{begin, end});
    Field field;
    while (values.next(field)) {
        if (field.number != 1 || field.type != wire::delimited) continue;
        Span tag, tensor;
        bool have_simple = false, have_tensor = false, have_metadata = false;
        double value = 0;
        Span metadata;
        // The form in which every writer writes a TF1 scalar, read at once: a tag shorter
        // than 128 bytes (1), then simple_value (2), and nothing else.
        const unsigned char* v = field.bytes.begin;
        const std::size_t size = field.bytes.size();
        if (size >= 7 && v[0] == 0x0a && v[1] < 0x80 && size == 7u + v[1] && v[2 + v[1]] == 0x15) {
            SeriesTable& table = tables.series()[table_];
            const std::size_t id = tag_id(table, reinterpret_cast<const char*>(v + 2), v[1]);
            std::uint32_t bits;
            std::memcpy(&bits, v + 3 + v[1], 4);
            if (id == NameIndex::none || !table.output(id, step, time, 0, wire::as_float(bits)))
                return false;
            ++tables.facts().other_changes;
            continue;
        }
        Fields parts(field.bytes);
        Field part;
        while (parts.next(part)) {
            if (part.number == 1 && part.type == wire::delimited) tag = part.bytes;
            else if (part.number == 2 && part.type == wire::fixed32) {
                value = wire::as_float(part.integer);
                have_simple = true;
            } else if (part.number == 8 && part.type == wire::delimited) {
                tensor = part.bytes;
                have_tensor = true;
            } else if (part.number == 9 && part.type == wire::delimited) {
                metadata = part.bytes;
                have_metadata = true;
            }
        }
        if (!parts.ok()) continue;  // a value cut short is none
        const char* tag_text = tag.begin ? reinterpret_cast<const char*>(tag.begin) : "";
        if (have_metadata && names_scalars(metadata)) {
            bool added;
            if (scalar_tags_.add(tag_text, tag.size(), &added) == NameIndex::none) return false;
        }
        if (!have_simple) {
            if (!(have_tensor && scalar_tags_.find(tag_text, tag.size()) != NameIndex::none &&
                  tensor_scalar(tensor, value)))
                continue;
        }
        // Straight into the series table: it fills no layout table.
        SeriesTable& table = tables.series()[table_];
        const std::size_t id = tag_id(table, tag_text, tag.size());
        if (id == NameIndex::none || !table.output(id, step, time, 0, value)) return false;
        ++tables.facts().other_changes;
    }
    return true;
}

}  // namespace rawlog
