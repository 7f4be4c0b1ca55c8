// Appending to a shared file, Win32 half: FILE_APPEND_DATA only, so every
// write lands at the end even with another process appending.
#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>

namespace zelm::os {

Result<void, OsError> append_to_file(const Path& path, std::string_view bytes) {
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Err(last_os_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr)) {
      OsError e = last_os_error();
      CloseHandle(h);
      return Err(e);
    }
    done += wrote;
  }
  CloseHandle(h);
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
