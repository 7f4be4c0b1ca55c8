#include "platform/syscalls_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/support_posix.h"

namespace zelm::os::posix {
namespace {

int real_openat(int dir, const char* name, int flags, mode_t mode) {
  return retry_eintr([&] { return ::openat(dir, name, flags, mode); });
}
ssize_t real_read(int fd, void* buf, std::size_t n) {
  return retry_eintr([&] { return ::read(fd, buf, n); });
}
ssize_t real_write(int fd, const void* buf, std::size_t n) {
  return retry_eintr([&] { return ::write(fd, buf, n); });
}
int real_fsync(int fd) {
  return retry_eintr([&] { return ::fsync(fd); });
}
int real_renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return retry_eintr([&] { return ::renameat(from_dir, from, to_dir, to); });
}
int real_unlinkat(int dir, const char* name, int flags) {
  return retry_eintr([&] { return ::unlinkat(dir, name, flags); });
}
int real_mkdirat(int dir, const char* name, mode_t mode) {
  return retry_eintr([&] { return ::mkdirat(dir, name, mode); });
}
int real_fchownat(int dir, const char* name, uid_t uid, gid_t gid, int flags) {
  return retry_eintr([&] { return ::fchownat(dir, name, uid, gid, flags); });
}
int real_fchmodat(int dir, const char* name, mode_t mode, int flags) {
  return retry_eintr([&] { return ::fchmodat(dir, name, mode, flags); });
}

constexpr Syscalls kReal{real_openat,   real_read,    real_write,    real_fsync,   real_renameat,
                         real_unlinkat, real_mkdirat, real_fchownat, real_fchmodat};

Syscalls g_table = kReal;

}  // namespace

const Syscalls& real_syscalls() { return kReal; }
const Syscalls& sys() { return g_table; }
void set_syscalls(const Syscalls& table) { g_table = table; }

}  // namespace zelm::os::posix
