// The log formats that the reader knows, in the order they are asked; a format is added by
// its file and a row here.
#include <iterator>

#include "glog_format.h"
#include "log_format.h"

namespace rawlog {
namespace {

const LogFormat* const formats[] = {&glog_format};

}  // namespace

const FormatList& known_formats() noexcept {
    static constexpr FormatList known = {formats, std::size(formats)};
    return known;
}

}  // namespace rawlog
