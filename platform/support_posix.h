// Internal to the POSIX half of the OS layer: an owning file descriptor,
// the EINTR retry, so every system call is wrapped the same way, the loop
// that writes a buffer whole, and the string arrays exec and posix_spawn take.
#pragma once

#include <cerrno>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/syscalls_posix.h"

namespace zelm::os::posix {

// Owns one file descriptor; closes it on destruction.
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ScopedFd& operator=(ScopedFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor; returns close()'s result (0 when none was open).
  int reset() {
    if (fd_ < 0) return 0;
    // close() is not retried on EINTR: on Linux the descriptor is gone anyway.
    return ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

// Calls f() again while it fails with EINTR.
template <class F>
auto retry_eintr(F&& f) {
  for (;;) {
    auto r = f();
    if (r == -1 && errno == EINTR) continue;
    return r;
  }
}

// Writes every byte of `bytes` to fd (through the file calls' table); false with errno set on a failure.
inline bool write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = sys().write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A null-terminated array of C strings over copies it owns (argv, envp).
// Built before a fork: the child only reads it.
class CStringArray {
 public:
  explicit CStringArray(std::vector<std::string> strings) : strings_(std::move(strings)) {
    ptrs_.reserve(strings_.size() + 1);
    for (auto& s : strings_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  CStringArray(const CStringArray&) = delete;
  CStringArray& operator=(const CStringArray&) = delete;

  char** data() { return ptrs_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> ptrs_;
};

// A program's argument vector: its path, then `args`.
inline CStringArray program_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return CStringArray(std::move(all));
}

}  // namespace zelm::os::posix
