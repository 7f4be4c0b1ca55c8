// Internal to the POSIX half of the OS layer: the file system calls the
// file facility makes, as one table. Production uses the system's calls,
// each retried on EINTR here once so no caller wraps them again (close is
// not retried: on Linux the descriptor is gone anyway). A test may put a
// table of its own in place (a simulated disk that cuts the power or fails
// a chosen call) and so checks the order of calls the facility really makes.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace zelm::os::posix {

struct Syscalls {
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, std::size_t n);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
  int (*fsync)(int fd);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*mkdirat)(int dir, const char* name, mode_t mode);
  int (*fchownat)(int dir, const char* name, uid_t uid, gid_t gid, int flags);
  int (*fchmodat)(int dir, const char* name, mode_t mode, int flags);
};

// The system's own calls.
const Syscalls& real_syscalls();

// The table in use; real_syscalls() unless a test replaced it. Not
// synchronised: a test swaps it while no other thread does file work.
const Syscalls& sys();
void set_syscalls(const Syscalls& table);

}  // namespace zelm::os::posix
