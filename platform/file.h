// Files: folders, the exclusive cross-process lock, whole-file reads, the
// pieces of an atomic replacement, and the path text the system shows.
//
// Every call retries on EINTR (POSIX) and reports the system's error; none
// throws. Handles are owned by FileLock / the functions themselves.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

using Path = std::filesystem::path;

// UTF-8 text of a path as the system writes it ("\" separators on Windows).
std::string path_text(const Path& p);
// A path from UTF-8 text.
Path path_from_utf8(std::string_view utf8);

// Files in a folder that other users may write (the service's data folder)
// are hostile: a link planted there must not send a write of the service to
// a file of its choosing, nor a read to a device or a file it may not read.
// The calls below take `unlinked`: how many of the path's last elements are
// opened without following a link (Windows: a reparse point), counting the
// file itself. The part of the path above them is resolved as usual (an
// administrator may have linked the data folder on purpose). A link among
// the guarded elements fails with ELOOP (Windows: ERROR_CANT_RESOLVE_FILENAME)
// and the error's `path` names it. 0 follows links everywhere.
using Unlinked = std::size_t;

// Creates the folder and every missing parent; an existing folder is fine.
// The last `unlinked` elements must be folders, never links. `created`,
// when given, grows by the number of folders made (they are the last ones
// of the path), so that a caller flushes only the folders that got a new
// entry.
Result<void, OsError> create_dirs(const Path& dir, Unlinked unlinked = 0,
                                  std::size_t* created = nullptr);

// How long a wait for a lock may last: until `deadline`, or until a stop is
// requested through `stop` (a default token never asks).
struct LockWait {
  std::chrono::steady_clock::time_point deadline;
  std::stop_token stop;

  static LockWait for_up_to(std::chrono::milliseconds limit) {
    return LockWait{std::chrono::steady_clock::now() + limit, {}};
  }
};

// An exclusive lock on a lock file, held from acquire until release or
// destruction. Opens the file for read and write (created when missing,
// never truncated, shared read/write/delete) and tries to lock its whole
// range without waiting, again and again after short pauses, until it gets
// the lock or the wait ends: then the system's time-out error (ETIMEDOUT;
// Windows WAIT_TIMEOUT). A holder that never lets go therefore stops nobody
// for good. Two FileLocks exclude each other in one process as well as
// across processes. Not re-entrant.
class FileLock {
 public:
  // The lock file must be a regular file; opening it never blocks.
  static Result<FileLock, OsError> acquire(const Path& path, const LockWait& wait,
                                           Unlinked unlinked = 0);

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
  // Each system's half: the lock file opened (not yet locked), and one
  // attempt to lock it that never waits (false: another handle holds it).
  static Result<FileLock, OsError> open_unlocked(const Path& path, Unlinked unlinked);
  Result<bool, OsError> try_lock();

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
// Windows ERROR_BAD_FILE_TYPE), and a link among the last `unlinked` path
// elements. Opening never blocks (a FIFO without a writer) and never takes
// a terminal as the controlling one.
// Memory grows with what is read, never to the limit up front.
Result<std::optional<std::string>, OsError> read_file_bounded(const Path& path, std::size_t limit,
                                                              Unlinked unlinked = 1);

// A folder held open, so that the files in it are read without finding the
// folder again from the root for each one. The no-link rule holds for the
// folder when it is opened (its last `unlinked` elements) and for every
// file read in it (never a link itself, only a regular file).
class Dir {
 public:
  // A missing folder fails with an error that is_not_found() and names no path.
  static Result<Dir, OsError> open(const Path& dir, Unlinked unlinked);

  Dir(Dir&& other) noexcept;
  Dir& operator=(Dir&& other) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir();

  const Path& path() const { return path_; }
  // read_file_bounded of the file `name` in this folder, with its rules.
  Result<std::optional<std::string>, OsError> read_file_bounded(std::string_view name,
                                                                std::size_t limit) const;
  // The names of the regular files in this folder (no links, folders,
  // devices), in no particular order.
  Result<std::vector<std::string>, OsError> regular_file_names() const;

 private:
  Dir(Path path, Unlinked unlinked, std::intptr_t handle)
      : path_(std::move(path)), unlinked_(unlinked), handle_(handle) {}
  void close();

  Path path_;
  Unlinked unlinked_ = 0;
  std::intptr_t handle_ = -1;  // fd (Windows: none; the path is checked again)
};

// Creates or empties `path` (shared read/write/delete), writes every byte,
// flushes it to disk when `flush` is set, and closes it. On failure the
// partly written file is left for the caller to remove. With `unlinked`
// > 0 only a regular file is written (anything else: EINVAL; Windows
// ERROR_BAD_FILE_TYPE), and opening never blocks.
Result<void, OsError> write_file(const Path& path, std::string_view bytes, bool flush,
                                 Unlinked unlinked = 1);

// Whether a refused replacement is tried again (Windows).
enum class RenameRetry { Once, WhileHeld };

// Renames `from` onto `to` (in one folder), replacing an existing `to`; a
// link at `to` is replaced, never followed. On Windows falls back to a
// rename by handle with POSIX semantics when MoveFileEx is refused with
// access denied (the target is open elsewhere), and with WhileHeld retries
// for up to five seconds while either file is held open by another program
// (for documents that must not lose a write; a writer that runs on a pace
// of its own tries again later instead); a folder at `to` fails at once.
// The error is MoveFileEx's.
Result<void, OsError> rename_replace(const Path& from, const Path& to,
                                     RenameRetry retry = RenameRetry::Once, Unlinked unlinked = 0);

// Gives `to` the owner, group and permission bits of `from` (Windows: its
// owner and access list; the owner only where this process may set it).
// A missing `from` leaves `to` as it is.
Result<void, OsError> copy_owner_and_mode(const Path& from, const Path& to);

// Where a chain of symbolic links that starts at `path` ends (the path
// itself when it is no link); a relative link is taken against its folder.
// Gives up after 40 links (ELOOP; Windows ERROR_CANT_RESOLVE_FILENAME).
Result<Path, OsError> link_target(const Path& path);

// Deletes a file (a link itself, never its target). Not found counts as
// success.
Result<void, OsError> remove_file(const Path& path, Unlinked unlinked = 0);

// Flushes a folder's entries to disk (after a rename). Best effort: the
// result tells what happened, callers usually ignore it.
Result<void, OsError> flush_dir(const Path& dir, Unlinked unlinked = 0);

}  // namespace zelm::os
