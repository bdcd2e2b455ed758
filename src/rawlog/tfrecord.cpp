// TFRecord framing for the feed: uint64 length, uint32 masked CRC-32C of the length, the
// data, uint32 masked CRC-32C of the data, all little-endian. A length is trusted only
// once its CRC holds, so a damaged length never makes the feed wait for, or allocate, bytes
// that are not a record: the bytes are then searched one at a time for the next length
// whose CRC holds. A record longer than the line limit is skipped unkept; an unfinished
// one at the end waits for the rest, as an unfinished line does.
#include <algorithm>

#include "crc32c.h"
#include "feed.h"
#include "tfrecord.h"

namespace rawlog {
namespace {

constexpr std::size_t header_bytes = 12;  // the length and its CRC
constexpr std::size_t footer_bytes = 4;  // the data's CRC

std::uint64_t little_endian(const char* p, int bytes) noexcept {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t(b[i]) << (8 * i);
    return value;
}

bool sum_holds(const char* data, std::size_t size, const char* stored) noexcept {
    return masked_crc32c(data, size) == static_cast<std::uint32_t>(little_endian(stored, 4));
}

}  // namespace

bool starts_tfrecord(const char* data, const char* end) noexcept {
    return end - data >= static_cast<std::ptrdiff_t>(header_bytes) && sum_holds(data, 8, data + 8);
}

void Feed::corrupt() noexcept {
    ++corrupt_records_;
    ++tables_.facts().other_changes;  // a reader's caller reports it
}

char* Feed::take_tfrecords(char* p, char* end) noexcept {
    for (;;) {
        if (!skip_pending(p, end)) return p;
        if (static_cast<std::size_t>(end - p) < header_bytes) return p;
        if (!sum_holds(p, 8, p + 8)) {
            if (!resyncing_) corrupt();
            resyncing_ = true;
            ++p;
            continue;
        }
        resyncing_ = false;
        const std::uint64_t length = little_endian(p, 8);
        if (length > line_limit_) {
            ++skipped_lines_;
            if (!parser_->skipped(tables_)) return nullptr;
            // Saturated: a length near 2^64 passes its CRC now and then.
            const unsigned long long most = ~0ULL - header_bytes - footer_bytes;
            skip_left_ = header_bytes + std::min<unsigned long long>(length, most) + footer_bytes;
            continue;
        }
        const std::size_t whole = header_bytes + static_cast<std::size_t>(length) + footer_bytes;
        if (static_cast<std::size_t>(end - p) < whole) return p;
        const char* data = p + header_bytes;
        if (!sum_holds(data, static_cast<std::size_t>(length), data + length))
            corrupt();
        else if (!parser_->prefixed(tables_, data, static_cast<std::size_t>(length)))
            return nullptr;
        p += whole;
    }
}

}  // namespace rawlog
