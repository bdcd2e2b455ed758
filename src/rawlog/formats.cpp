// The log formats that the reader knows, in the order they are asked; a format is added by
// its file and a row here.
#include "glog_format.h"
#include "log_format.h"

namespace rawlog {
namespace {

const LogFormat* const formats[] = {&glog_format};

}  // namespace

const LogFormat& default_format() noexcept { return *formats[0]; }

bool looks_raw(const char* data, const char* end) noexcept {
    for (const LogFormat* format : formats)
        if (format->looks_like(data, end)) return true;
    return false;
}

}  // namespace rawlog
