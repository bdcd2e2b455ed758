// The protocol-buffer wire format, as far as the event reader needs it: a message's fields
// one at a time, each length checked against what is left before it is read, and every
// field the caller does not ask for skipped by its length without being copied. Plain
// C++ over bytes that the caller holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rawlog {
namespace wire {

enum Type : std::uint32_t { varint = 0, fixed64 = 1, delimited = 2, fixed32 = 5 };

// Bytes [begin, end) of a message.
struct Span {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;
    std::size_t size() const noexcept { return static_cast<std::size_t>(end - begin); }
};

// One field: its number, its wire type, and its value (an integer for varint and the fixed
// types, the bytes of a delimited one).
struct Field {
    std::uint32_t number = 0;
    Type type = varint;
    std::uint64_t integer = 0;
    Span bytes;
};

// A varint at p, before end: the byte after it, or null when it runs past end or 10 bytes.
inline const unsigned char* varint_at(const unsigned char* p, const unsigned char* end,
                                      std::uint64_t& value) noexcept {
    value = 0;
    for (int shift = 0; shift < 64 && p != end; shift += 7) {
        const unsigned char byte = *p++;
        value |= std::uint64_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return p;
    }
    return nullptr;
}

// Reads a message's fields in order. next() is false at its end and at the first fault
// (a length past the end, a varint over 10 bytes, a wire type of groups or none); ok()
// tells the two apart.
class Fields {
public:
    explicit Fields(Span message) noexcept : p_(message.begin), end_(message.end) {}

    // Inlined: it runs for every field of every record.
    __attribute__((always_inline)) bool next(Field& field) noexcept {
        if (p_ == end_) return false;
        std::uint64_t key;
        if (!read_varint(key)) return fail();
        field.number = static_cast<std::uint32_t>(key >> 3);
        if (key >> 32 || field.number == 0) return fail();
        switch (key & 7) {
        case varint:
            field.type = varint;
            return read_varint(field.integer) || fail();
        case fixed64:
            field.type = fixed64;
            return read_fixed(field.integer, 8) || fail();
        case fixed32:
            field.type = fixed32;
            return read_fixed(field.integer, 4) || fail();
        case delimited: {
            field.type = delimited;
            std::uint64_t length;
            if (!read_varint(length) || length > static_cast<std::uint64_t>(end_ - p_))
                return fail();
            field.bytes.begin = p_;
            field.bytes.end = p_ += length;
            return true;
        }
        default:
            return fail();  // groups (3, 4) are deprecated and never written by these writers
        }
    }
    bool ok() const noexcept { return ok_; }

    // Packed repeated values inside a delimited field: the next one, false at its end or
    // at a fault (ok() false then).
    bool next_varint(std::uint64_t& value) noexcept {
        return p_ != end_ && (read_varint(value) || fail());
    }
    bool next_fixed(std::uint64_t& value, int bytes) noexcept {
        return p_ != end_ && (read_fixed(value, bytes) || fail());
    }

private:
    bool fail() noexcept {
        ok_ = false;
        p_ = end_;
        return false;
    }
    bool read_varint(std::uint64_t& value) noexcept {
        const unsigned char* after = varint_at(p_, end_, value);
        if (!after) return false;
        p_ = after;
        return true;
    }
    bool read_fixed(std::uint64_t& value, int bytes) noexcept {
        if (end_ - p_ < bytes) return false;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (bytes == 8) {
            std::memcpy(&value, p_, 8);
        } else {
            std::uint32_t low;
            std::memcpy(&low, p_, 4);
            value = low;
        }
#else
        value = 0;
        for (int i = 0; i < bytes; ++i) value |= std::uint64_t(p_[i]) << (8 * i);
#endif
        p_ += bytes;
        return true;
    }

    const unsigned char* p_;
    const unsigned char* end_;
    bool ok_ = true;
};

inline double as_double(std::uint64_t bits) noexcept {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
inline float as_float(std::uint64_t bits) noexcept {
    const std::uint32_t low = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &low, sizeof value);
    return value;
}

}  // namespace wire
}  // namespace rawlog
