// The document store: one folder per device holding the account's JSON
// documents, the lock file that serialises every transaction (across the
// service and the tray app, and across threads of one process), the
// crash-safe replacement of one file, and the reading of one file.
//
// There is no cache, journal or backup: every transaction reads its files
// afresh, and every file is replaced through a temp file beside it, so a
// reader without the lock always sees a complete old or new file.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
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

// The bounds of the documents. Each is a size the document can really use:
// the engine never writes a document above its bound (the transaction
// fails first, with nothing written), and a reader refuses a larger file
// as corrupt without reading it, so a file planted in the user-writable
// folder costs at most one bounded read per load.
//
// config.json and state.json travel to the other devices sealed, in base64,
// inside one blob message of one LAN frame, so their compact JSON can be no
// longer than what fits there:
//     4,194,304  largest frame payload
//   -        16  the frame's authentication tag
//   -       164  the blob message around the data: {"t":"blob","kind":"config",
//                "version":18446744073709551615,"data":"","sig":"<86 chars>"}
//   = 4,194,124  characters of unpadded base64 = 4 x 1,048,531, which carry
//   = 3,145,593  sealed bytes (3 per 4 characters)
//   -        40  the seal's nonce (24) and tag (16)
//   = 3,145,553  bytes of compact JSON.
inline constexpr std::size_t kMaxSyncedDocBytes = 3'145'553;
// Their files hold the pretty form, which indentation and line breaks make
// about one and a half (state.json) to three times (config.json's lists of
// short names) as long; a document whose pretty form would not fit is
// refused like one whose compact form does not.
inline constexpr std::size_t kMaxSyncedFileBytes = std::size_t{12} << 20;
// events.json only grows (some 250 bytes per event): room for about 60,000
// events.
inline constexpr std::size_t kMaxEventsFileBytes = std::size_t{16} << 20;
// local.json, peers.json and every other file: a few records per profile
// or device.
inline constexpr std::size_t kMaxOtherFileBytes = std::size_t{1} << 20;

// The largest file `name` may be.
std::size_t max_file_bytes(std::string_view name);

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

// Creates the store folder and its missing parents, and flushes the parent
// of each folder it made so that a new folder survives a power cut; when
// every folder was there already, nothing is flushed.
Result<void, StorageError> create_store_dir(const Path& store_dir);

// No wait for the store lock lasts longer than this: a user may hold
// `.lock` for good (it can be locked through a handle opened for reading),
// and nobody who waits for it must hang with it.
inline constexpr std::chrono::milliseconds kLockWaitLimit{5000};

// Shortens every wait for the store lock on this thread while it lives: a
// wait ends at the earlier of this deadline and kLockWaitLimit after the
// wait began, or as soon as a stop is requested through `stop` (the
// service's stop control, a LAN session's time limit). Scopes nest: an
// inner one never lengthens the outer one's wait, and keeps its stop token
// when it brings none of its own.
class LockWaitScope {
 public:
  explicit LockWaitScope(std::chrono::steady_clock::time_point deadline, std::stop_token stop = {});
  ~LockWaitScope();
  LockWaitScope(const LockWaitScope&) = delete;
  LockWaitScope& operator=(const LockWaitScope&) = delete;

  // The wait that a lock taken on this thread now may last.
  static os::LockWait current();

 private:
  std::chrono::steady_clock::time_point deadline_;
  std::stop_token stop_;
  const LockWaitScope* outer_;
};

// Takes the store's exclusive lock (`.lock` in the folder), waiting at most
// as long as LockWaitScope::current() allows; a wait that ends without the
// lock is Io at `.lock` with the system's time-out text, and the caller may
// simply try again later.
Result<LockHandle, StorageError> lock_store(const Path& store_dir);
void unlock_store(LockHandle& lock);

// Replaces store_dir/name with `bytes` through the temp file
// ".{name}.{32 hex}.tmp": refuse bytes above the file's bound
// (check_file_bound) before anything is touched, write all, flush, close,
// rename over the target,
// flush the folder (a failure there is ignored). On failure the temp file is
// removed; the error names the temp file (create/write/flush) or the target
// (rename). The target always holds either its old or its new content.
Result<void, StorageError> store_atomic(const Path& store_dir, std::string_view name,
                                        std::string_view bytes);

// Io naming store_dir/name, with the system's text for a file that is too
// large, when `bytes` exceed the bound of that file.
Result<void, StorageError> check_file_bound(const Path& store_dir, std::string_view name,
                                            std::size_t bytes);
// The same for the compact form of config.json's or state.json's document
// against kMaxSyncedDocBytes.
Result<void, StorageError> check_synced_bound(const Path& store_dir, std::string_view name,
                                              std::size_t compact_bytes);

// Removes the temp files that writers killed in the middle of a
// replacement left in the store folder: every regular file named like a
// temp file of this store (".{name}.{32 hex}.tmp"); links, folders and
// other names stay. Only while holding the store lock, so that no
// replacement is running. Best effort: gives the number removed.
std::size_t remove_temp_files(const Path& store_dir);

// The temp file of one replacement of store_dir/name:
// ".{name}.{32 lower-case hex digits of a new UUID v4}.tmp".
Path temp_path_for(const Path& store_dir, std::string_view name);

// The store folder held open for the reads of one load: every document is
// opened relative to it, so the folders are found (and checked) once per
// load instead of once per file. Implicitly made from the folder's path, so
// a single read may pass the path.
//
// The store lies in a folder other users may write: the storage folder
// (the store folder's parent), the store folder and every file in it are
// opened without following links (Windows: reparse points), and a link
// among them is refused with an Io error that names it; only regular files
// are read or written, and no open waits (a FIFO). The replacement of a
// document waits up to five seconds for a program that holds it open.
class StoreReader {
 public:
  StoreReader(const Path& store_dir);  // NOLINT: implicit on purpose

  const Path& path() const { return path_; }
  // Reads the file `name` whole: std::nullopt when it (or the folder) does
  // not exist, Corrupt when it is larger than max_file_bytes(name), Io for
  // every other failure (a FIFO, device, folder or link in its place among
  // them, or a store folder that could not be opened). Parsing is the
  // caller's.
  Result<std::optional<std::string>, StorageError> read(std::string_view name) const;

 private:
  Path path_;
  std::optional<os::Dir> dir_;         // none: the folder is missing or failed
  std::optional<StorageError> error_;  // why the folder could not be opened
};

// StoreReader(store_dir).read(name).
Result<std::optional<std::string>, StorageError> read_store_file(const StoreReader& store,
                                                                 std::string_view name);

}  // namespace zelm::store
