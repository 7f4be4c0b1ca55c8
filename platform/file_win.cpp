// Files on Windows.
//
// The store lock is LockFileEx over the whole 2^64 - 1 byte range of a
// handle opened with OPEN_ALWAYS and full sharing; the lock belongs to the
// handle, so two handles of one process exclude each other. Replacement is
// MoveFileExW with REPLACE_EXISTING, and when that is refused with access
// denied (the target is open in another process), a rename by handle with
// POSIX semantics. Durability is FlushFileBuffers of the file before the
// rename and a best-effort flush of the folder after it.
#include "platform/file.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/support_win.h"

namespace zelm::os {

using win::ScopedHandle;

namespace {
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FileRenameInfoEx (Windows 10 1607); mingw-w64 declares it only for an
// NTDDI-style _WIN32_WINNT, so its value is spelled out here.
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
// How long a rename refused because a file is open elsewhere is retried.
// Virus scanners and indexers open a freshly written file without delete
// sharing and may keep it for a second or more on a busy machine; where
// there is no rename by handle (before Windows 10 1607), every reader that
// has the target open blocks the rename until it closes. A transaction that
// waits that long is better than one that fails; a rename that is refused
// for good (a read-only target) reports its error once the time is up.
constexpr ULONGLONG kRenameRetryMs = 5000;
}  // namespace

std::string path_text(const Path& p) {
  Path q = p;
  q.make_preferred();
  return win::to_utf8(q.native());
}

Result<void, OsError> create_dirs(const Path& dir) {
  if (dir.empty()) return {};
  const Path d = Path(dir).make_preferred();
  if (::CreateDirectoryW(d.c_str(), nullptr)) return {};
  DWORD err = ::GetLastError();
  if (err == ERROR_PATH_NOT_FOUND) {
    const Path parent = d.parent_path();
    if (parent.empty() || parent == d) return Err(os_error_from_code(static_cast<int>(err)));
    auto up = create_dirs(parent);
    if (!up) return up;
    if (::CreateDirectoryW(d.c_str(), nullptr)) return {};
    err = ::GetLastError();
  }
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
    // A drive root ("C:\") answers access denied; an existing folder is fine.
    const DWORD attrs = ::GetFileAttributesW(d.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (err == ERROR_ALREADY_EXISTS) err = ERROR_DIRECTORY;
  }
  return Err(os_error_from_code(static_cast<int>(err)));
}

// --- FileLock ---------------------------------------------------------------

Result<FileLock, OsError> FileLock::acquire(const Path& path) {
  ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Err(last_os_error());
  ScopedHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event.valid()) return Err(last_os_error());
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov)) {
    if (::GetLastError() != ERROR_IO_PENDING) return Err(last_os_error());
    DWORD unused = 0;
    if (!::GetOverlappedResult(file.get(), &ov, &unused, TRUE)) return Err(last_os_error());
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
}

void FileLock::release() {
  if (handle_ == -1) return;
  ScopedHandle file(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  // A failed unlock is harmless: closing the handle drops the lock.
  (void)::UnlockFile(file.get(), 0, 0, MAXDWORD, MAXDWORD);
}

// --- whole files ------------------------------------------------------------

namespace {

// Opens a file to read it whole; an empty handle when it does not exist.
Result<ScopedHandle, OsError> open_for_reading(const Path& path) {
  ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    OsError e = last_os_error();
    if (!e.is_not_found()) return Err(std::move(e));
  }
  return file;
}

}  // namespace

Result<std::optional<std::string>, OsError> read_file(const Path& path) {
  auto opened = open_for_reading(path);
  if (!opened) return Err(std::move(opened.error()));
  if (!opened->valid()) return std::optional<std::string>();
  ScopedHandle file = std::move(*opened);
  std::string out;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0) {
    out.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  std::vector<char> buf(65536);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      return Err(last_os_error());
    }
    if (n == 0) break;
    out.append(buf.data(), n);
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>, OsError> read_file_bounded(const Path& path, std::size_t limit) {
  auto opened = open_for_reading(path);
  if (!opened) return Err(std::move(opened.error()));
  if (!opened->valid()) return std::optional<std::string>();
  ScopedHandle file = std::move(*opened);
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Err(os_error_from_code(ERROR_BAD_FILE_TYPE));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Err(last_os_error());
  if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return Err(os_error_from_code(ERROR_FILE_TOO_LARGE));
  }
  // The file may grow after the check: never more than one byte past the limit.
  std::string out(limit + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file.get(), out.data() + got, want, &n, nullptr)) return Err(last_os_error());
    if (n == 0) break;
    got += n;
  }
  if (got > limit) return Err(os_error_from_code(ERROR_FILE_TOO_LARGE));
  out.resize(got);
  return std::optional<std::string>(std::move(out));
}

Result<void, OsError> write_file(const Path& path, std::string_view bytes, bool flush) {
  ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Err(last_os_error());
  if (!win::write_all(file.get(), bytes)) return Err(last_os_error());
  if (flush && !::FlushFileBuffers(file.get())) return Err(last_os_error());
  if (!file.reset()) return Err(last_os_error());
  return {};
}

namespace {

// Renames the open file `from` onto `to` by handle, replacing `to` with
// POSIX semantics (works while another process has `to` open).
Result<void, OsError> rename_by_handle(const Path& from, const Path& to) {
  ScopedHandle file(::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Err(last_os_error());
  // The new name must be a full path (a relative one would be taken against
  // the root directory handle, which is none).
  std::wstring target(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(to.c_str(), static_cast<DWORD>(target.size()),
                                       target.data(), nullptr);
    if (n == 0) return Err(last_os_error());
    if (n < target.size()) {
      target.resize(n);
      break;
    }
    target.resize(n);
  }
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.data(), name_bytes);
  if (!::SetFileInformationByHandle(file.get(), kFileRenameInfoEx, info,
                                    static_cast<DWORD>(buf.size()))) {
    return Err(last_os_error());
  }
  return {};
}

}  // namespace

Result<void, OsError> rename_replace(const Path& from, const Path& to) {
  // Access denied or a sharing violation usually means another process has
  // one of the files open for a moment (a reader, a virus scanner). The
  // rename by handle with POSIX semantics gets past open readers on
  // Windows 10 1607 and later; where it is not available, and against a
  // scanner, a short retry does. A folder at the target name is final.
  const ULONGLONG deadline = ::GetTickCount64() + kRenameRetryMs;
  DWORD pause_ms = 1;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    OsError first = last_os_error();
    if (first.code != ERROR_ACCESS_DENIED && first.code != ERROR_SHARING_VIOLATION) {
      return Err(std::move(first));
    }
    const DWORD attrs = ::GetFileAttributesW(to.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Err(std::move(first));
    }
    if (first.code == ERROR_ACCESS_DENIED && rename_by_handle(from, to)) return {};
    // The first refusal is the cause; the fallback is only a second chance.
    if (::GetTickCount64() >= deadline) return Err(std::move(first));
    ::Sleep(pause_ms);
    pause_ms = std::min<DWORD>(pause_ms * 2, 16);
  }
}

Result<void, OsError> remove_file(const Path& path) {
  if (::DeleteFileW(path.c_str())) return {};
  OsError e = last_os_error();
  if (e.code == ERROR_FILE_NOT_FOUND || e.code == ERROR_PATH_NOT_FOUND) return {};
  return Err(std::move(e));
}

Result<void, OsError> flush_dir(const Path& dir) {
  ScopedHandle h(::CreateFileW(dir.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return Err(last_os_error());
  if (!::FlushFileBuffers(h.get())) return Err(last_os_error());
  return {};
}

}  // namespace zelm::os
