// Appending to a shared file, Win32 half: FILE_APPEND_DATA only, so every
// write lands at the end even with another process appending.
#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>

#include "platform/support_win.h"

namespace zelm::os {

Result<void, OsError> append_to_file(const Path& path, std::string_view bytes) {
  win::ScopedHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Err(last_os_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h.get(), bytes.data() + done, chunk, &wrote, nullptr)) {
      return Err(last_os_error());
    }
    done += wrote;
  }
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
