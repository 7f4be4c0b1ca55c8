// The document store's files: the folder, the lock, the atomic replacement
// of one file and the reading of one file. The OS layer does the system
// calls; this file decides which path an error names and what happens to a
// temp file after a failed step.
#include "core/store/store.h"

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
  auto r = os::create_dirs(store_dir, kFolderLevels);
  if (!r) return Err(io_error(store_dir, r.error()));
  // The folders may have been created just now: their entries reach the
  // disk before a document in them counts as written (best effort, like
  // the flush after a replacement).
  const Path storage = store_dir.parent_path();
  (void)os::flush_dir(storage, kFolderLevels - 1);
  if (storage.has_parent_path() && storage.parent_path() != storage) {
    (void)os::flush_dir(storage.parent_path(), 0);
  }
  return {};
}

Result<LockHandle, StorageError> lock_store(const Path& store_dir) {
  const Path path = store_dir / kLockFileName;
  auto lock = os::FileLock::acquire(path, kFileLevels);
  if (!lock) return Err(io_error(path, lock.error()));
  return std::move(*lock);
}

void unlock_store(LockHandle& lock) { lock.release(); }

Path temp_path_for(const Path& store_dir, std::string_view name) {
  std::string temp_name = ".";
  temp_name += name;
  temp_name += '.';
  temp_name += os::format_temp_suffix(os::new_uuid_v4());
  temp_name += kTempExtension;
  return store_dir / temp_name;
}

Result<void, StorageError> store_atomic(const Path& store_dir, std::string_view name,
                                        std::string_view bytes) {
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

Result<std::optional<std::string>, StorageError> read_store_file(const Path& store_dir,
                                                                 std::string_view name) {
  const Path path = store_dir / name;
  auto r = os::read_file_bounded(path, kMaxDocumentBytes, kFileLevels);
  if (!r) {
    if (r.error().is_too_large() && r.error().path.empty()) {
      return Err(StorageError::corrupt(path, std::string(kTooLargePrefix) +
                                                 std::to_string(kMaxDocumentBytes) +
                                                 std::string(kTooLargeSuffix)));
    }
    return Err(io_error(path, r.error()));
  }
  return std::move(*r);
}

}  // namespace zelm::store
