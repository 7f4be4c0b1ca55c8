// The tray app's own diagnostics: single lines beginning "zelm: " on
// standard error. Where nobody sees standard error (os::standard_error_seen:
// the GUI program on Windows) each line also goes to the log of the data
// folder, category "tray", without the "zelm: " in front.
#pragma once

#include <string_view>

namespace zelm::app {

inline constexpr std::string_view kDiagnosticPrefix = "zelm: ";

// `line` as written to standard error, without its line feed.
void tray_diagnostic(std::string_view line);

}  // namespace zelm::app
