// The document store: one folder per device holding the account's JSON
// documents, the lock file that serialises every transaction (across the
// service and the tray app, and across threads of one process), the
// crash-safe replacement of one file, and the reading of one file.
//
// There is no cache, journal or backup: every transaction reads its files
// afresh, and every file is replaced through a temp file beside it, so a
// reader without the lock always sees a complete old or new file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/result.h"

namespace zelm::store {

using os::Path;

inline constexpr std::string_view kStoreFolderName = "zelm-core";
inline constexpr std::string_view kLockFileName = ".lock";
inline constexpr std::string_view kConfigFile = "config.json";
inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kLocalFile = "local.json";
inline constexpr std::string_view kEventsFile = "events.json";
inline constexpr std::string_view kPeersFile = "peers.json";

// Far above any real document; a larger file is corrupt and never read.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;

// The failure of every store operation: the file's full path and the cause.
struct StorageError {
  enum class Kind { Io, Corrupt };
  Kind kind = Kind::Io;
  std::string path;   // as the system writes it
  std::string cause;  // OS error text, or the JSON reader's error

  static StorageError io(const Path& p, std::string cause);
  static StorageError corrupt(const Path& p, std::string cause);
  // "io error at {path}: {cause}" / "corrupt file {path}: {cause}"
  std::string text() const;
};

// The exclusive hold on the store; given back by unlock_store or by
// destruction.
using LockHandle = os::FileLock;

// Creates the store folder and its missing parents, and flushes the two
// folders above it so that a new folder survives a power cut.
Result<void, StorageError> create_store_dir(const Path& store_dir);

// Waits for and takes the store's exclusive lock (`.lock` in the folder).
Result<LockHandle, StorageError> lock_store(const Path& store_dir);
void unlock_store(LockHandle& lock);

// Replaces store_dir/name with `bytes` through the temp file
// ".{name}.{32 hex}.tmp": write all, flush, close, rename over the target,
// flush the folder (a failure there is ignored). On failure the temp file is
// removed; the error names the temp file (create/write/flush) or the target
// (rename). The target always holds either its old or its new content.
Result<void, StorageError> store_atomic(const Path& store_dir, std::string_view name,
                                        std::string_view bytes);

// The temp file of one replacement of store_dir/name:
// ".{name}.{32 lower-case hex digits of a new UUID v4}.tmp".
Path temp_path_for(const Path& store_dir, std::string_view name);

// Reads store_dir/name whole: std::nullopt when it (or its folder) does not
// exist, Corrupt when it is larger than kMaxDocumentBytes, Io for every
// other failure (a FIFO, device or folder in its place among them). Parsing
// is the caller's.
//
// The store lies in a folder other users may write: the storage folder
// (the store folder's parent), the store folder and every file in it are
// opened without following links (Windows: reparse points), and a link
// among them is refused with an Io error that names it; only regular files
// are read or written, and no open waits (a FIFO). The replacement of a
// document waits up to five seconds for a program that holds it open.
Result<std::optional<std::string>, StorageError> read_store_file(const Path& store_dir,
                                                                 std::string_view name);

}  // namespace zelm::store
