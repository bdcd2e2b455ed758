// CRC-32C (Castagnoli), as TFRecord framing checks its lengths and records: the CPU's
// crc32 instruction where it has SSE4.2 (asked once, at run time), a sliced table
// otherwise. Both give the same sums; crc32c_by_table is there for the tests to say so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rawlog {

std::uint32_t crc32c(const char* data, std::size_t size) noexcept;
std::uint32_t crc32c_by_table(const char* data, std::size_t size) noexcept;
// Whether crc32c() runs on the instruction.
bool crc32c_in_hardware() noexcept;

// The masked sum a TFRecord stores: a CRC of data that itself holds CRCs is a poor check.
inline std::uint32_t masked_crc32c(const char* data, std::size_t size) noexcept {
    const std::uint32_t crc = crc32c(data, size);
    return ((crc >> 15) | (crc << 17)) + 0xa282ead8u;
}

}  // namespace rawlog
