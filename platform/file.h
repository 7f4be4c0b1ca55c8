// Files: folders, the exclusive cross-process lock, whole-file reads, the
// pieces of an atomic replacement, and the path text the system shows.
//
// Every call retries on EINTR (POSIX) and reports the system's error; none
// throws. Handles are owned by FileLock / the functions themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

using Path = std::filesystem::path;

// UTF-8 text of a path as the system writes it ("\" separators on Windows).
std::string path_text(const Path& p);
// A path from UTF-8 text.
Path path_from_utf8(std::string_view utf8);

// Creates the folder and every missing parent; an existing folder is fine.
Result<void, OsError> create_dirs(const Path& dir);

// An exclusive lock on a lock file, held from acquire until release or
// destruction. Opens the file for read and write (created when missing,
// never truncated, shared read/write/delete) and locks its whole range,
// waiting as long as another handle holds it. Two FileLocks exclude each
// other in one process as well as across processes. Not re-entrant.
class FileLock {
 public:
  static Result<FileLock, OsError> acquire(const Path& path);

  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  bool held() const;
  // Unlocks (a failure is ignored) and closes the handle.
  void release();

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;  // fd or HANDLE
};

// Reads the whole file. Not found (missing file or folder, invalid drive,
// missing network path or share) gives std::nullopt; every other failure
// gives the error.
Result<std::optional<std::string>, OsError> read_file(const Path& path);

// Reads a small file that other users may have put in place (a status file
// in a folder every user can write): like read_file, but only a regular file
// of at most `limit` bytes is read, and no more than limit + 1 bytes are ever
// read. Anything else fails at once without reading: a larger file (EFBIG;
// Windows ERROR_FILE_TOO_LARGE), a folder, device, FIFO or socket (EINVAL;
// Windows ERROR_BAD_FILE_TYPE), and on Linux a symbolic link as the last
// path element (ELOOP). Opening never blocks (a FIFO without a writer) and
// never takes a terminal as the controlling one.
Result<std::optional<std::string>, OsError> read_file_bounded(const Path& path, std::size_t limit);

// Creates or empties `path` (shared read/write/delete), writes every byte,
// flushes it to disk when `flush` is set, and closes it. On failure the
// partly written file is left for the caller to remove. On Linux a symbolic
// link at `path` is refused (ELOOP), never written through.
Result<void, OsError> write_file(const Path& path, std::string_view bytes, bool flush);

// Renames `from` onto `to`, replacing an existing `to`. On Windows falls back
// to a rename by handle with POSIX semantics when MoveFileEx is refused with
// access denied (the target is open elsewhere), and retries for up to five
// seconds while either file is held open by another program; a folder at
// `to` fails at once. The error is MoveFileEx's.
Result<void, OsError> rename_replace(const Path& from, const Path& to);

// Deletes a file. Not found counts as success.
Result<void, OsError> remove_file(const Path& path);

// Flushes a folder's entries to disk (after a rename). Best effort: the
// result tells what happened, callers usually ignore it.
Result<void, OsError> flush_dir(const Path& dir);

}  // namespace zelm::os
