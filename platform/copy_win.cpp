// File copy and process image paths, Win32 half.
#include "platform/copy.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

constexpr DWORD kMaxImagePathUnits = 1024;

}  // namespace

Result<void, OsError> copy_file_over(const Path& from, const Path& to) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return Err(last_os_error());
  return {};
}

Result<Path, OsError> process_image_path(std::uint32_t pid) {
  win::ScopedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return Err(last_os_error());
  std::wstring buf(kMaxImagePathUnits, L'\0');
  DWORD n = kMaxImagePathUnits;
  if (!QueryFullProcessImageNameW(process.get(), 0, buf.data(), &n)) return Err(last_os_error());
  buf.resize(n);
  return Path(buf);
}

}  // namespace zelm::os
