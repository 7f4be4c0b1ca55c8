// Appending to a shared file, Win32 half: FILE_APPEND_DATA only, so every
// write lands at the end even with another process appending.
#include "platform/append_file.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {

Result<void, OsError> append_to_file(const Path& path, std::string_view bytes) {
  win::ScopedHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Err(last_os_error());
  if (!win::write_all(h.get(), bytes)) return Err(last_os_error());
  if (!h.reset()) return Err(last_os_error());
  return {};
}

Result<std::uint64_t, OsError> file_size_of(const Path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return Err(last_os_error());
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace zelm::os
