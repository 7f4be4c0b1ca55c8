// Internal to the Win32 half of the OS layer: an owning HANDLE, the
// UTF-8 <-> UTF-16 conversions every wide API call needs, and the loop that
// writes a buffer whole.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace zelm::os::win {

// Owns one kernel handle; closes it on destruction. Both null and
// INVALID_HANDLE_VALUE count as "none".
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE h) : h_(h) {}
  ScopedHandle(ScopedHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  ScopedHandle& operator=(ScopedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  // Closes the handle; returns CloseHandle's result (TRUE when none was open).
  BOOL reset() {
    HANDLE h = std::exchange(h_, nullptr);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return TRUE;
    return ::CloseHandle(h);
  }

 private:
  HANDLE h_ = nullptr;
};

// Writes every byte of `bytes` to the file; false (GetLastError set) on a
// failure.
bool write_all(HANDLE file, std::string_view bytes);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

// The command line for CreateProcess: the program in quotes (a path cannot
// hold a quote, and the program name is split by simpler rules), then each
// argument quoted so that CommandLineToArgvW and the C runtime give it back
// unchanged.
std::wstring command_line(const std::wstring& program, const std::vector<std::string>& args);

}  // namespace zelm::os::win
