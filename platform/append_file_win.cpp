// Appending to a shared file, Win32 half: FILE_APPEND_DATA only, so every
// write lands at the end even with another process appending; no reparse
// point followed among the guarded elements, only a file on a disk.
#include "platform/append_file.h"

#include <windows.h>

#include "platform/file_win.h"
#include "platform/support_win.h"

namespace zelm::os {

Result<void, OsError> append_to_file(const Path& path, std::string_view bytes, Unlinked unlinked) {
  auto guard = win::guard_folders(path, unlinked);
  if (!guard) return Err(std::move(guard.error()));
  win::ScopedHandle h(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, win::open_flags(unlinked), nullptr));
  if (!h.valid()) return Err(last_os_error());
  if (auto ok = win::check_opened(h.get(), path, unlinked, /*regular_only=*/true); !ok) {
    return Err(std::move(ok.error()));
  }
  if (!win::write_all(h.get(), bytes)) return Err(last_os_error());
  if (!h.reset()) return Err(last_os_error());
  return {};
}

Result<std::uint64_t, OsError> file_size_of(const Path& path, Unlinked unlinked) {
  auto guard = win::guard_folders(path, unlinked);
  if (!guard) return Err(std::move(guard.error()));
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return Err(last_os_error());
  }
  if (unlinked > 0 && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    OsError e = os_error_from_code(ERROR_CANT_RESOLVE_FILENAME);
    e.path = path_text(path);
    return Err(std::move(e));
  }
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace zelm::os
