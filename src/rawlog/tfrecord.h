// TFRecord framing (tfrecord.cpp; the feed's Framing::tfrecord): whether bytes start with one.
#pragma once

namespace rawlog {

// Whether data begins with a TFRecord's length whose CRC holds: what an event file's
// first bytes hold, and a text file's almost never (one chance in 2^32).
bool starts_tfrecord(const char* data, const char* end) noexcept;

}  // namespace rawlog
