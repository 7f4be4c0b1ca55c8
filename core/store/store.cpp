// The document store's files: the folder, the lock, the atomic replacement
// of one file and the reading of one file. The OS layer does the system
// calls; this file decides which path an error names and what happens to a
// temp file after a failed step.
#include "core/store/store.h"

#include <algorithm>

#include "platform/random.h"

namespace zelm::store {

namespace {
constexpr std::string_view kIoTemplatePrefix = "io error at ";
constexpr std::string_view kCorruptTemplatePrefix = "corrupt file ";
constexpr std::string_view kTemplateSeparator = ": ";
constexpr std::string_view kTempExtension = ".tmp";
constexpr std::string_view kTooLargePrefix = "larger than ";
constexpr std::string_view kTooLargeSuffix = " bytes";

// The storage folder and the store folder are never links, nor is any file
// in the store: both lie in a data folder that other users may write.
constexpr os::Unlinked kFolderLevels = 2;
constexpr os::Unlinked kFileLevels = 3;

// The I/O error of an operation on `p`; a link refused on the way is named
// instead.
StorageError io_error(const Path& p, const os::OsError& e) {
  if (!e.path.empty()) return StorageError{StorageError::Kind::Io, e.path, e.text()};
  return StorageError::io(p, e.text());
}

}  // namespace

StorageError StorageError::io(const Path& p, std::string cause) {
  return StorageError{Kind::Io, os::path_text(p), std::move(cause)};
}

StorageError StorageError::corrupt(const Path& p, std::string cause) {
  return StorageError{Kind::Corrupt, os::path_text(p), std::move(cause)};
}

std::string StorageError::text() const {
  std::string out(kind == Kind::Io ? kIoTemplatePrefix : kCorruptTemplatePrefix);
  out += path;
  out += kTemplateSeparator;
  out += cause;
  return out;
}

Result<void, StorageError> create_store_dir(const Path& store_dir) {
  std::size_t created = 0;
  auto r = os::create_dirs(store_dir, kFolderLevels, &created);
  if (!r) return Err(io_error(store_dir, r.error()));
  // A folder made just now is an entry in its parent, which reaches the
  // disk before a document in the folder counts as written (best effort,
  // like the flush after a replacement). Folders that were there already
  // need no flush.
  Path made = store_dir;
  for (std::size_t i = 0; i < created && made.has_parent_path() && made.parent_path() != made; ++i) {
    made = made.parent_path();
    (void)os::flush_dir(made, i + 1 < kFolderLevels ? kFolderLevels - 1 - i : 0);
  }
  return {};
}

namespace {
thread_local const LockWaitScope* t_lock_wait = nullptr;
}  // namespace

LockWaitScope::LockWaitScope(std::chrono::steady_clock::time_point deadline, std::stop_token stop)
    : deadline_(deadline), stop_(std::move(stop)), outer_(t_lock_wait) {
  if (outer_ != nullptr) {
    deadline_ = std::min(deadline_, outer_->deadline_);
    if (!stop_.stop_possible()) stop_ = outer_->stop_;
  }
  t_lock_wait = this;
}

LockWaitScope::~LockWaitScope() { t_lock_wait = outer_; }

os::LockWait LockWaitScope::current() {
  os::LockWait wait = os::LockWait::for_up_to(kLockWaitLimit);
  if (t_lock_wait != nullptr) {
    wait.deadline = std::min(wait.deadline, t_lock_wait->deadline_);
    wait.stop = t_lock_wait->stop_;
  }
  return wait;
}

Result<LockHandle, StorageError> lock_store(const Path& store_dir) {
  const Path path = store_dir / kLockFileName;
  auto lock = os::FileLock::acquire(path, LockWaitScope::current(), kFileLevels);
  if (!lock) return Err(io_error(path, lock.error()));
  return std::move(*lock);
}

void unlock_store(LockHandle& lock) { lock.release(); }

std::size_t max_file_bytes(std::string_view name) {
  if (name == kConfigFile || name == kStateFile) return kMaxSyncedFileBytes;
  if (name == kEventsFile) return kMaxEventsFileBytes;
  return kMaxOtherFileBytes;
}

namespace {
Result<void, StorageError> check_bound(const Path& store_dir, std::string_view name, std::size_t bytes,
                                       std::size_t limit) {
  if (bytes <= limit) return {};
  return Err(StorageError::io(store_dir / name, os::too_large_error().text()));
}
}  // namespace

Result<void, StorageError> check_file_bound(const Path& store_dir, std::string_view name,
                                            std::size_t bytes) {
  return check_bound(store_dir, name, bytes, max_file_bytes(name));
}

Result<void, StorageError> check_synced_bound(const Path& store_dir, std::string_view name,
                                              std::size_t compact_bytes) {
  return check_bound(store_dir, name, compact_bytes, kMaxSyncedDocBytes);
}

Path temp_path_for(const Path& store_dir, std::string_view name) {
  std::string temp_name = ".";
  temp_name += name;
  temp_name += '.';
  temp_name += os::format_temp_suffix(os::new_uuid_v4());
  temp_name += kTempExtension;
  return store_dir / temp_name;
}

namespace {
// ".{name}.{32 lower-case hex digits}.tmp" with a name of at least one byte.
bool is_temp_name(std::string_view n) {
  constexpr std::size_t kSuffixDigits = 32;
  if (n.size() < 1 + 1 + 1 + kSuffixDigits + kTempExtension.size()) return false;
  if (n.front() != '.' || !n.ends_with(kTempExtension)) return false;
  n.remove_suffix(kTempExtension.size());
  const std::string_view digits = n.substr(n.size() - kSuffixDigits);
  const bool hex = std::all_of(digits.begin(), digits.end(),
                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  return hex && n[n.size() - kSuffixDigits - 1] == '.';
}
}  // namespace

std::size_t remove_temp_files(const Path& store_dir) {
  auto dir = os::Dir::open(store_dir, kFolderLevels);
  if (!dir) return 0;
  auto names = dir->regular_file_names();
  if (!names) return 0;
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    if (!is_temp_name(name)) continue;
    // The entry itself goes (a link swapped in meanwhile is removed, never
    // followed; a folder is refused).
    if (os::remove_file(store_dir / name, kFileLevels)) ++removed;
  }
  return removed;
}

Result<void, StorageError> store_atomic(const Path& store_dir, std::string_view name,
                                        std::string_view bytes) {
  if (auto fits = check_file_bound(store_dir, name, bytes.size()); !fits) return fits;
  const Path target = store_dir / name;
  const Path temp = temp_path_for(store_dir, name);
  if (auto w = os::write_file(temp, bytes, /*flush=*/true, kFileLevels); !w) {
    (void)os::remove_file(temp, kFileLevels);
    return Err(io_error(temp, w.error()));
  }
  if (auto r = os::rename_replace(temp, target, os::RenameRetry::WhileHeld, kFileLevels); !r) {
    (void)os::remove_file(temp, kFileLevels);
    return Err(io_error(target, r.error()));
  }
  // The rename is done; a folder that cannot be flushed does not undo it.
  (void)os::flush_dir(store_dir, kFolderLevels);
  return {};
}

StoreReader::StoreReader(const Path& store_dir) : path_(store_dir) {
  auto dir = os::Dir::open(store_dir, kFolderLevels);
  if (dir) {
    dir_.emplace(std::move(*dir));
  } else if (!dir.error().is_not_found() || !dir.error().path.empty()) {
    error_ = io_error(store_dir, dir.error());
  }
}

Result<std::optional<std::string>, StorageError> StoreReader::read(std::string_view name) const {
  if (error_) return Err(*error_);
  if (!dir_) return std::optional<std::string>();
  const std::size_t limit = max_file_bytes(name);
  auto r = dir_->read_file_bounded(name, limit);
  if (!r) {
    const Path path = path_ / name;
    if (r.error().is_too_large() && r.error().path.empty()) {
      return Err(StorageError::corrupt(path, std::string(kTooLargePrefix) + std::to_string(limit) +
                                                 std::string(kTooLargeSuffix)));
    }
    return Err(io_error(path, r.error()));
  }
  return std::move(*r);
}

Result<std::optional<std::string>, StorageError> read_store_file(const StoreReader& store,
                                                                 std::string_view name) {
  return store.read(name);
}

}  // namespace zelm::store
