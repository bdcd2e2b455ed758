// The event-file format: TFRecords of Event messages, each scalar of their summaries kept
// in the series table "scalars" under its tag (iteration: the event's step; time: its
// wall time, microseconds since 1970). One format of log_format.h, never asked by the raw
// reader: an Events object is given it alone.
#pragma once

#include <cstddef>

#include "log_format.h"
#include "name_index.h"
#include "series.h"

namespace rawlog {

// The longest event that is read: images and histograms are skipped inside it by their
// lengths, so this bounds the memory of a read, not what a record may hold.
constexpr std::size_t event_record_limit = std::size_t(16) << 20;

class EventParser final : public FormatParser {
public:
    static constexpr char table_name[] = "scalars";

    void start(int) noexcept override;
    bool prefixed(Tables& tables, const char* data, std::size_t size) noexcept override;

    long long events() const noexcept { return events_; }
    // Events whose bytes passed their CRC but are no Event message.
    long long malformed() const noexcept { return malformed_; }

private:
    // A summary's values at (step, time) into the table; false when memory ran out.
    bool summary(Tables& tables, const unsigned char* begin, const unsigned char* end,
                 double step, long long time) noexcept;

    // The tag's id in the table, through the ids of the tags last seen (a writer cycles
    // through a few): none when memory ran out.
    std::size_t tag_id(SeriesTable& table, const char* tag, std::size_t length) noexcept;

    std::size_t table_ = NameIndex::none;
    static constexpr std::size_t recent_slots = 64;
    std::size_t recent_[recent_slots];
    // Tags whose metadata named the scalars plugin: their later tensors carry none.
    NameIndex scalar_tags_;
    long long events_ = 0;
    long long malformed_ = 0;
};

extern const LogFormat event_format;
const FormatList& event_formats() noexcept;

}  // namespace rawlog
