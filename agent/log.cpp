#include "agent/log.h"

#include <cstdio>

#include "agent/data_dir.h"
#include "agent/texts.h"
#include "platform/append_file.h"
#include "platform/env.h"

namespace zelm::agent {

std::string format_log_line(std::int64_t unix_seconds, std::string_view category,
                            std::string_view message) {
  std::string line = std::to_string(unix_seconds);
  line += " [";
  line += category;
  line += "] ";
  line += message;
  line += '\n';
  return line;
}

void log_line(const os::Path& data, std::string_view category, std::string_view message) {
  Path log = data / std::string(kLogFile);
  // Neither step waits for another program: a log held open elsewhere is
  // rotated at a later line, and a refused line is lost.
  if (auto size = os::file_size_of(log, kUnlinkedInData); size && *size > kLogRotateAboveBytes) {
    (void)os::rename_replace(log, data / std::string(kLogFilePrevious), os::RenameRetry::Once,
                             kUnlinkedInData);
  }
  const std::string line = format_log_line(unix_now(), category, message);
  (void)os::append_to_file(log, line, kUnlinkedInData);
  if (os::env_exists(kLogStderrEnv)) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void log_setup(std::string_view message) { log_line(data_dir(), kLogSetup, message); }

}  // namespace zelm::agent
