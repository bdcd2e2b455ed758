// The solver's own log: glog records ("Lmmdd hh:mm:ss.uuuuuu THREAD FILE:LINE] message")
// mixed with whatever the training script prints. One format of log_format.h.
#pragma once

#include "log_format.h"

namespace rawlog {

extern const LogFormat glog_format;

}  // namespace rawlog
