// The common log of the service and the tray app: "zelm.log" in the data
// folder, one line per entry ("{unix seconds} [{category}] {message}\n"),
// moved to "zelm.log.1" before a write once it is larger than 1,000,000
// bytes. With ZELM_LOG_STDERR set (any value, also empty) every line also
// goes to standard error. Nothing here ever fails towards the caller: a
// folder that cannot be written loses lines silently, and so does a log
// that is no regular file or a link (the data folder is open to every
// user; the log is opened without following links and without waiting).
//
// The two processes append without a lock; each line is one append, so
// lines do not interleave, and rotation is not coordinated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace zelm::agent {

// The categories in use (texts.h): kLogService, kLogTray, kLogSetup.
void log_line(const os::Path& data, std::string_view category, std::string_view message);
// log_line in data_dir() with the category "setup".
void log_setup(std::string_view message);

// One line as written, with its line feed.
std::string format_log_line(std::int64_t unix_seconds, std::string_view category,
                            std::string_view message);

}  // namespace zelm::agent
