// The tray app's diagnostics; see diagnostics.h.
#include "app/tray/diagnostics.h"

#include <cstdio>
#include <string>

#include "agent/data_dir.h"
#include "agent/log.h"
#include "agent/texts.h"
#include "platform/console.h"

namespace zelm::app {

void tray_diagnostic(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  if (os::standard_error_seen()) return;
  std::string_view message = line;
  if (message.starts_with(kDiagnosticPrefix)) message.remove_prefix(kDiagnosticPrefix.size());
  agent::log_line(agent::data_dir(), agent::kLogTray, message);
}

}  // namespace zelm::app
