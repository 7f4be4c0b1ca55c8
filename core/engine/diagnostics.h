// The engine's diagnostics: single lines on standard error that begin
// "zelm-core: ". Every engine diagnostic goes through diagnostic(), which a
// test can redirect with ScopedDiagnosticCapture to see what was printed.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::engine {

inline constexpr std::string_view kDiagnosticPrefix = "zelm-core: ";

// The engine's diagnostics, each followed by an error's text.
inline constexpr std::string_view kDiagEncryptFailed = "encrypt failed: ";
inline constexpr std::string_view kDiagExpireDueFailed = "expire_due failed: ";
inline constexpr std::string_view kDiagStateUnreadable = "state unreadable: ";
inline constexpr std::string_view kDiagConfigUnreadable = "config unreadable: ";
// "transport {name} publish failed: {error}"
inline constexpr std::string_view kDiagTransportPublishFailed = "transport {} publish failed: {}";

// Writes "zelm-core: " + message + "\n" to standard error as one write, or
// hands the whole line (without the line break) to the active capture.
void diagnostic(std::string_view message);

// While alive, diagnostics of every thread are collected here instead of
// being printed. Captures do not nest.
class ScopedDiagnosticCapture {
 public:
  ScopedDiagnosticCapture();
  ~ScopedDiagnosticCapture();
  ScopedDiagnosticCapture(const ScopedDiagnosticCapture&) = delete;
  ScopedDiagnosticCapture& operator=(const ScopedDiagnosticCapture&) = delete;

  // The captured lines, each with its "zelm-core: " prefix.
  std::vector<std::string> lines() const;

 private:
  friend void diagnostic(std::string_view message);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace zelm::engine
