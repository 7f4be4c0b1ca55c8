// Folder removal, Win32 half: FindFirstFileW; an entry that is a reparse
// point (symbolic link, junction, mount point) is removed as a link and
// never entered.
#include "platform/remove_tree.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

// Deletes a path and, for a real folder, everything below it, and reports the first error met.
// remove_tree reads the attributes and calls remove_entry, which empties a folder through
// empty_folder before deleting it; empty_folder calls remove_entry for each entry it finds, so the
// two recurse into each other. They share one optional error that is set once, and the walk goes
// on after a failure.
void keep_first(std::optional<OsError>& first) {
  if (!first) first = last_os_error();
}

void remove_entry(const std::wstring& path, DWORD attrs, std::optional<OsError>& first, int depth);

void empty_folder(const std::wstring& dir, std::optional<OsError>& first, int depth) {
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) keep_first(first);
    return;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    remove_entry(dir + L"\\" + name, data.dwFileAttributes, first, depth + 1);
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

void remove_entry(const std::wstring& path, DWORD attrs, std::optional<OsError>& first, int depth) {
  // Windows refuses to delete a read-only file, so the bit is cleared first: 0x21 becomes 0x20. A
  // failure here is not recorded, as the deletion below then reports its own.
  if (attrs & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool folder = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (folder && !link) {
    // The top folder has depth 0, so a folder at depth 257 is refused. No system call failed here,
    // hence the explicit code.
    if (depth > 256) {
      if (!first) first = os_error_from_code(ERROR_CANT_RESOLVE_FILENAME);
      return;
    }
    // Its search handle is closed before this returns; an open one would keep the folder from
    // going away.
    empty_folder(path, first, depth);
  }
  // A folder link goes with RemoveDirectoryW, which removes the link only.
  const BOOL ok = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  if (!ok) keep_first(first);
}

}  // namespace

Result<void, OsError> remove_tree(const Path& dir) {
  const std::wstring path = dir.wstring();
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    OsError e = last_os_error();
    if (e.is_not_found()) return {};
    return Err(e);
  }
  std::optional<OsError> first;
  remove_entry(path, attrs, first, 0);
  if (first) return Err(*first);
  return {};
}

}  // namespace zelm::os
