// Files on Windows.
//
// The store lock is LockFileEx (failing at once, tried again after a
// pause while the wait lasts) over the whole 2^64 - 1 byte range of a
// handle opened with OPEN_ALWAYS and full sharing; the lock belongs to the
// handle, so two handles of one process exclude each other. Replacement is
// MoveFileExW with REPLACE_EXISTING, and when that is refused with access
// denied (the target is open in another process), a rename by handle with
// POSIX semantics. Below a folder that others may write, the guarded
// folders are held open without delete sharing for the length of a call
// and the file itself is opened with FILE_FLAG_OPEN_REPARSE_POINT, so no
// link or junction there is ever followed. Durability is FlushFileBuffers of the file before the
// rename and a best-effort flush of the folder after it.
#include "platform/file.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/file_win.h"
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

OsError error_at(DWORD code, const Path& p) {
  OsError e = os_error_from_code(static_cast<int>(code));
  e.path = path_text(p);
  return e;
}

}  // namespace

namespace win {

Result<Guard, OsError> guard_folders(const Path& path, Unlinked unlinked) {
  Guard guard;
  if (unlinked == 0) return guard;
  const Path p = Path(path).make_preferred();
  std::vector<Path> parts;
  for (const Path& part : p.relative_path()) {
    if (!part.empty()) parts.push_back(part);
  }
  if (parts.empty()) return guard;
  const std::size_t first = parts.size() > unlinked ? parts.size() - unlinked : 0;
  Path at = p.root_path();
  for (std::size_t i = 0; i < first; ++i) at /= parts[i];
  for (std::size_t i = first; i + 1 < parts.size(); ++i) {
    at /= parts[i];
    ScopedHandle h(::CreateFileW(at.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) return Err(last_os_error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return Err(last_os_error());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      return Err(error_at(ERROR_CANT_RESOLVE_FILENAME, at));
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return Err(os_error_from_code(ERROR_DIRECTORY));
    guard.folders.push_back(std::move(h));
  }
  return guard;
}

Result<void, OsError> check_opened(HANDLE h, const Path& path, Unlinked unlinked, bool regular_only) {
  if (unlinked > 0) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info)) {
      if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return Err(error_at(ERROR_CANT_RESOLVE_FILENAME, path));
      }
      if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        return Err(os_error_from_code(ERROR_BAD_FILE_TYPE));
      }
    } else if (::GetFileType(h) == FILE_TYPE_DISK) {
      return Err(last_os_error());
    }
  }
  if ((regular_only || unlinked > 0) && ::GetFileType(h) != FILE_TYPE_DISK) {
    return Err(os_error_from_code(ERROR_BAD_FILE_TYPE));
  }
  return {};
}

DWORD open_flags(Unlinked unlinked) {
  return FILE_ATTRIBUTE_NORMAL | (unlinked > 0 ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
}

}  // namespace win

using win::check_opened;
using win::guard_folders;
using win::open_flags;

std::string path_text(const Path& p) {
  Path q = p;
  q.make_preferred();
  return win::to_utf8(q.native());
}

Result<void, OsError> create_dirs(const Path& dir, Unlinked unlinked, std::size_t* created) {
  if (dir.empty()) return {};
  const auto made = [&] {
    if (created != nullptr) ++*created;
    return Result<void, OsError>();
  };
  const Path d = Path(dir).make_preferred();
  auto guard = guard_folders(d, unlinked);
  DWORD err = 0;
  if (!guard) {
    if (!guard.error().is_not_found()) return Err(std::move(guard.error()));
    err = ERROR_PATH_NOT_FOUND;
  } else {
    if (::CreateDirectoryW(d.c_str(), nullptr)) return made();
    err = ::GetLastError();
  }
  if (err == ERROR_PATH_NOT_FOUND) {
    const Path parent = d.parent_path();
    if (parent.empty() || parent == d) return Err(os_error_from_code(static_cast<int>(err)));
    auto up = create_dirs(parent, unlinked > 0 ? unlinked - 1 : 0, created);
    if (!up) return up;
    guard = guard_folders(d, unlinked);
    if (!guard) return Err(std::move(guard.error()));
    if (::CreateDirectoryW(d.c_str(), nullptr)) return made();
    err = ::GetLastError();
  }
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_ACCESS_DENIED) {
    // A drive root ("C:\") answers access denied; an existing folder is fine.
    const DWORD attrs = ::GetFileAttributesW(d.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && unlinked > 0 && (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return Err(error_at(ERROR_CANT_RESOLVE_FILENAME, d));
    }
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (err == ERROR_ALREADY_EXISTS) err = ERROR_DIRECTORY;
  }
  return Err(os_error_from_code(static_cast<int>(err)));
}

// --- FileLock ---------------------------------------------------------------

Result<FileLock, OsError> FileLock::open_unlocked(const Path& path, Unlinked unlinked) {
  auto guard = guard_folders(path, unlinked);
  if (!guard) return Err(std::move(guard.error()));
  ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                  OPEN_ALWAYS, open_flags(unlinked), nullptr));
  if (!file.valid()) return Err(last_os_error());
  if (auto ok = check_opened(file.get(), path, unlinked, /*regular_only=*/true); !ok) {
    return Err(std::move(ok.error()));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
}

Result<bool, OsError> FileLock::try_lock() {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  ScopedHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event.valid()) return Err(last_os_error());
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                   &ov)) {
    return true;
  }
  DWORD err = ::GetLastError();
  if (err == ERROR_IO_PENDING) {
    DWORD unused = 0;
    if (::GetOverlappedResult(file, &ov, &unused, TRUE)) return true;
    err = ::GetLastError();
  }
  if (err == ERROR_LOCK_VIOLATION) return false;
  return Err(os_error_from_code(static_cast<int>(err)));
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
Result<ScopedHandle, OsError> open_for_reading(const Path& path, Unlinked unlinked = 0) {
  auto guard = guard_folders(path, unlinked);
  if (!guard) {
    if (guard.error().is_not_found() && guard.error().path.empty()) return ScopedHandle();
    return Err(std::move(guard.error()));
  }
  ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  open_flags(unlinked), nullptr));
  if (!file.valid()) {
    OsError e = last_os_error();
    if (!e.is_not_found()) return Err(std::move(e));
    return file;
  }
  if (auto ok = check_opened(file.get(), path, unlinked, /*regular_only=*/unlinked > 0); !ok) {
    return Err(std::move(ok.error()));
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

Result<std::optional<std::string>, OsError> read_file_bounded(const Path& path, std::size_t limit,
                                                              Unlinked unlinked) {
  auto opened = open_for_reading(path, unlinked);
  if (!opened) return Err(std::move(opened.error()));
  if (!opened->valid()) return std::optional<std::string>();
  ScopedHandle file = std::move(*opened);
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Err(os_error_from_code(ERROR_BAD_FILE_TYPE));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Err(last_os_error());
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit) {
    return Err(os_error_from_code(ERROR_FILE_TOO_LARGE));
  }
  // Room for what the file holds now and one byte more; the file may grow
  // after the check, but never more than one byte past the limit is read.
  std::string out;
  out.resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) {
      if (got > limit) break;
      out.resize(std::min(limit + 1, got + std::max<std::size_t>(got, 65536)));
    }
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

// --- held folders -----------------------------------------------------------
//
// A held folder is its checked path: each read goes through the guarded
// path again (the folders held without delete sharing for the read, the
// file opened as a reparse point and refused as one), which keeps the
// no-link rule without a second implementation relative to a handle.

Result<Dir, OsError> Dir::open(const Path& dir, Unlinked unlinked) {
  const Path d = Path(dir).make_preferred();
  // Guarding a name inside the folder checks the folder itself as well.
  auto guard = guard_folders(d / L"-", unlinked + 1);
  if (!guard) return Err(std::move(guard.error()));
  return Dir(d, unlinked, -1);
}

void Dir::close() {}

Result<std::optional<std::string>, OsError> Dir::read_file_bounded(std::string_view name,
                                                                   std::size_t limit) const {
  return os::read_file_bounded(path_ / path_from_utf8(name), limit, unlinked_ + 1);
}

Result<std::vector<std::string>, OsError> Dir::regular_file_names() const {
  auto guard = guard_folders(path_ / L"-", unlinked_ + 1);
  if (!guard) return Err(std::move(guard.error()));
  WIN32_FIND_DATAW found{};
  const Path pattern = path_ / L"*";
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    OsError e = last_os_error();
    if (e.code == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
    return Err(std::move(e));
  }
  std::vector<std::string> out;
  do {
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                FILE_ATTRIBUTE_DEVICE;
    if ((found.dwFileAttributes & kNotPlain) == 0) out.push_back(win::to_utf8(found.cFileName));
  } while (::FindNextFileW(find, &found));
  const DWORD err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return Err(os_error_from_code(static_cast<int>(err)));
  return out;
}

Result<void, OsError> write_file(const Path& path, std::string_view bytes, bool flush,
                                 Unlinked unlinked) {
  auto guard = guard_folders(path, unlinked);
  if (!guard) return Err(std::move(guard.error()));
  ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                                  open_flags(unlinked), nullptr));
  if (!file.valid()) return Err(last_os_error());
  if (auto ok = check_opened(file.get(), path, unlinked, /*regular_only=*/false); !ok) {
    return Err(std::move(ok.error()));
  }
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

Result<void, OsError> rename_replace(const Path& from, const Path& to, RenameRetry retry,
                                     Unlinked unlinked) {
  auto guard_from = guard_folders(from, unlinked);
  if (!guard_from) return Err(std::move(guard_from.error()));
  auto guard_to = guard_folders(to, unlinked);
  if (!guard_to) return Err(std::move(guard_to.error()));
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
    if (retry == RenameRetry::Once || ::GetTickCount64() >= deadline) return Err(std::move(first));
    ::Sleep(pause_ms);
    pause_ms = std::min<DWORD>(pause_ms * 2, 16);
  }
}

Result<void, OsError> copy_owner_and_mode(const Path& from, const Path& to) {
  PSID owner = nullptr;
  PSID group = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring src = Path(from).make_preferred().native();
  std::wstring dst = Path(to).make_preferred().native();
  DWORD rc = ::GetNamedSecurityInfoW(src.c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                         DACL_SECURITY_INFORMATION,
                                     &owner, &group, &dacl, nullptr, &sd);
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return Err(os_error_from_code(static_cast<int>(rc)));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  (void)::GetSecurityDescriptorControl(sd, &control, &revision);
  const SECURITY_INFORMATION protect = (control & SE_DACL_PROTECTED)
                                           ? PROTECTED_DACL_SECURITY_INFORMATION
                                           : UNPROTECTED_DACL_SECURITY_INFORMATION;
  rc = ::SetNamedSecurityInfoW(dst.data(), SE_FILE_OBJECT,
                               OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                   DACL_SECURITY_INFORMATION | protect,
                               owner, group, dacl, nullptr);
  if (rc != ERROR_SUCCESS) {
    // Setting another owner needs a privilege this process may lack; the
    // access list is what decides who may change the file.
    rc = ::SetNamedSecurityInfoW(dst.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | protect,
                                 nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(sd);
  if (rc != ERROR_SUCCESS) return Err(os_error_from_code(static_cast<int>(rc)));
  return {};
}

Result<Path, OsError> link_target(const Path& path) {
  Path p = path;
  for (int i = 0; i < 40; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec)) return p;
    const Path next = std::filesystem::read_symlink(p, ec);
    if (ec) return Err(os_error_from_code(ec.value()));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return Err(os_error_from_code(ERROR_CANT_RESOLVE_FILENAME));
}

Result<void, OsError> remove_file(const Path& path, Unlinked unlinked) {
  auto guard = guard_folders(path, unlinked);
  if (!guard) {
    if (guard.error().is_not_found() && guard.error().path.empty()) return {};
    return Err(std::move(guard.error()));
  }
  if (::DeleteFileW(path.c_str())) return {};
  OsError e = last_os_error();
  if (e.code == ERROR_FILE_NOT_FOUND || e.code == ERROR_PATH_NOT_FOUND) return {};
  return Err(std::move(e));
}

Result<void, OsError> flush_dir(const Path& dir, Unlinked unlinked) {
  auto guard = guard_folders(dir, unlinked);
  if (!guard) return Err(std::move(guard.error()));
  ScopedHandle h(::CreateFileW(dir.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS |
                                   (unlinked > 0 ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                               nullptr));
  if (!h.valid()) return Err(last_os_error());
  if (!::FlushFileBuffers(h.get())) return Err(last_os_error());
  return {};
}

}  // namespace zelm::os
