// What both halves of the file layer share: path helpers and moving the
// lock's handle. Taking and dropping the lock is each system's own.
#include "platform/file.h"

#include <algorithm>
#include <thread>

namespace zelm::os {

Path path_from_utf8(std::string_view utf8) {
  return Path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

bool FileLock::held() const { return handle_ != -1; }

Dir::Dir(Dir&& other) noexcept
    : path_(std::move(other.path_)), unlinked_(other.unlinked_), handle_(other.handle_) {
  other.handle_ = -1;
}

Dir& Dir::operator=(Dir&& other) noexcept {
  if (this != &other) {
    close();
    path_ = std::move(other.path_);
    unlinked_ = other.unlinked_;
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

Dir::~Dir() { close(); }

namespace {
// The pauses between two attempts: short at first, so that a lock held for
// a moment by another transaction is taken soon after it is free, and never
// longer than a stop request should wait to be noticed.
constexpr std::chrono::milliseconds kFirstLockPause{1};
constexpr std::chrono::milliseconds kLongestLockPause{10};
}  // namespace

Result<FileLock, OsError> FileLock::acquire(const Path& path, const LockWait& wait,
                                            Unlinked unlinked) {
  auto lock = open_unlocked(path, unlinked);
  if (!lock) return Err(std::move(lock.error()));
  auto pause = kFirstLockPause;
  for (;;) {
    auto got = lock->try_lock();
    if (!got) return Err(std::move(got.error()));
    if (*got) return std::move(*lock);
    const auto now = std::chrono::steady_clock::now();
    if (wait.stop.stop_requested() || now >= wait.deadline) return Err(timed_out_error());
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, wait.deadline - now));
    pause = std::min(pause * 2, kLongestLockPause);
  }
}

}  // namespace zelm::os
