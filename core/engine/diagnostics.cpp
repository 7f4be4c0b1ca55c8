#include "core/engine/diagnostics.h"

#include <cstdio>

namespace zelm::engine {
namespace {

std::mutex g_capture_mutex;
ScopedDiagnosticCapture* g_capture = nullptr;  // guarded by g_capture_mutex

}  // namespace

void diagnostic(std::string_view message) {
  std::string line;
  line.reserve(kDiagnosticPrefix.size() + message.size() + 1);
  line.append(kDiagnosticPrefix);
  line.append(message);
  {
    std::lock_guard lock(g_capture_mutex);
    if (g_capture != nullptr) {
      std::lock_guard inner(g_capture->mutex_);
      g_capture->lines_.push_back(line);
      return;
    }
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

ScopedDiagnosticCapture::ScopedDiagnosticCapture() {
  std::lock_guard lock(g_capture_mutex);
  g_capture = this;
}

ScopedDiagnosticCapture::~ScopedDiagnosticCapture() {
  std::lock_guard lock(g_capture_mutex);
  if (g_capture == this) g_capture = nullptr;
}

std::vector<std::string> ScopedDiagnosticCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace zelm::engine
