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
  auto r = os::create_dirs(store_dir);
  if (!r) return Err(StorageError::io(store_dir, r.error().text()));
  return {};
}

Result<LockHandle, StorageError> lock_store(const Path& store_dir) {
  const Path path = store_dir / kLockFileName;
  auto lock = os::FileLock::acquire(path);
  if (!lock) return Err(StorageError::io(path, lock.error().text()));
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
  if (auto w = os::write_file(temp, bytes, /*flush=*/true); !w) {
    (void)os::remove_file(temp);
    return Err(StorageError::io(temp, w.error().text()));
  }
  if (auto r = os::rename_replace(temp, target); !r) {
    (void)os::remove_file(temp);
    return Err(StorageError::io(target, r.error().text()));
  }
  // The rename is done; a folder that cannot be flushed does not undo it.
  (void)os::flush_dir(store_dir);
  return {};
}

Result<std::optional<std::string>, StorageError> read_store_file(const Path& store_dir,
                                                                 std::string_view name) {
  const Path path = store_dir / name;
  auto r = os::read_file(path);
  if (!r) return Err(StorageError::io(path, r.error().text()));
  return std::move(*r);
}

}  // namespace zelm::store
