#include "tests/crash/sim_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/syscalls_posix.h"

namespace zelm::crash {
namespace {

namespace fs = std::filesystem;
using os::posix::real_syscalls;

SimDisk* g_disk = nullptr;

int t_openat(int at, const char* name, int flags, mode_t mode) {
  return g_disk->openat(at, name, flags, mode);
}
ssize_t t_read(int fd, void* buf, std::size_t n) { return g_disk->read(fd, buf, n); }
ssize_t t_write(int fd, const void* buf, std::size_t n) { return g_disk->write(fd, buf, n); }
int t_fsync(int fd) { return g_disk->fsync(fd); }
int t_renameat(int a, const char* f, int b, const char* t) { return g_disk->renameat(a, f, b, t); }
int t_unlinkat(int at, const char* name, int flags) { return g_disk->unlinkat(at, name, flags); }
int t_mkdirat(int at, const char* name, mode_t mode) { return g_disk->mkdirat(at, name, mode); }
int t_fchownat(int at, const char* name, uid_t u, gid_t g, int flags) {
  return g_disk->fchownat(at, name, u, g, flags);
}
int t_fchmodat(int at, const char* name, mode_t mode, int flags) {
  return g_disk->fchmodat(at, name, mode, flags);
}

constexpr os::posix::Syscalls kSim{t_openat,   t_read,    t_write,    t_fsync,   t_renameat,
                                   t_unlinkat, t_mkdirat, t_fchownat, t_fchmodat};

std::string join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

std::string show(const std::string& dir, const std::string& name) {
  return join(dir, name).empty() ? "." : join(dir, name);
}

// The data variants a power cut may leave of a file with unflushed data.
std::vector<std::pair<std::string, std::string>> data_variants(const std::string& durable,
                                                               const std::string& cached,
                                                               CutMode mode) {
  std::vector<std::pair<std::string, std::string>> out{{durable, "its data unflushed"}};
  if (mode == CutMode::Plain || durable == cached) return out;
  out.emplace_back(cached, "its data written");
  const std::size_t half = cached.size() / 2;
  out.emplace_back(cached.substr(0, half), "its data torn");
  if (durable.size() > half) {
    out.emplace_back(cached.substr(0, half) + durable.substr(half), "its data half overwritten");
  }
  return out;
}

}  // namespace

SimDisk::SimDisk(os::Path root) : root_(fs::absolute(root).lexically_normal()) {
  if (root_.has_filename() == false) root_ = root_.parent_path();
  scan(root_, "");
}

SimDisk::~SimDisk() { uninstall(); }

void SimDisk::install() {
  g_disk = this;
  os::posix::set_syscalls(kSim);
  installed_ = true;
}

void SimDisk::uninstall() {
  if (!installed_) return;
  os::posix::set_syscalls(real_syscalls());
  g_disk = nullptr;
  installed_ = false;
}

void SimDisk::scan(const os::Path& folder, const std::string& key) {
  dirs_[key];
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (e.is_symlink()) continue;
    if (e.is_directory()) {
      dirs_[key].durable[name] = kFolder;
      dirs_[key].cached[name] = kFolder;
      scan(e.path(), join(key, name));
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      inodes_.push_back({bytes, bytes});
      const int id = static_cast<int>(inodes_.size() - 1);
      dirs_[key].durable[name] = id;
      dirs_[key].cached[name] = id;
    }
  }
}

void SimDisk::cut_before(std::size_t step, CutMode mode) {
  cut_at_ = step;
  cut_mode_ = mode;
}

void SimDisk::fail_at(std::size_t step, Fault fault) {
  fail_step_ = step;
  fault_ = fault;
}

std::string SimDisk::trace_text() const {
  std::string out;
  for (std::size_t i = 0; i < trace_.size(); ++i) {
    out += "  " + std::to_string(i) + ": " + trace_[i] + "\n";
  }
  return out;
}

bool SimDisk::step(std::string label) {
  const std::size_t k = trace_.size();
  trace_.push_back(std::move(label));
  if (cut_at_ && *cut_at_ == k) captured_ = cut_now(cut_mode_);
  return fail_step_ && *fail_step_ == k;
}

SimDisk::Where SimDisk::where(int at, const char* name) const {
  Where w;
  os::Path base;
  if (at != AT_FDCWD) {
    auto it = dir_fds_.find(at);
    if (it == dir_fds_.end()) return w;
    base = it->second;
  } else {
    base = fs::current_path();
  }
  w.full = (base / name).lexically_normal();
  if (w.full.has_filename() == false) w.full = w.full.parent_path();
  const os::Path rel = w.full.lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return w;
  if (rel == ".") {
    // The root itself: no entry of a tracked folder.
    w.name.clear();
    return w;
  }
  const std::string parent = rel.parent_path().generic_string();
  if (!dirs_.count(parent)) return w;
  w.dir = parent;
  w.name = rel.filename().string();
  return w;
}

void SimDisk::apply(Dir& d, const DirOp& op) {
  d.cached.erase(op.erase);
  if (!op.set.empty()) d.cached[op.set] = op.inode;
  d.pending.push_back(op);
}

std::vector<Image> SimDisk::cut_now(CutMode mode) const {
  // Each folder: how many of its unflushed changes reached the disk.
  std::vector<std::pair<std::string, const Dir*>> folders;
  for (const auto& [key, d] : dirs_) folders.emplace_back(key, &d);
  std::vector<Image> partial{Image{}};
  for (const auto& [key, d] : folders) {
    const std::size_t most = mode == CutMode::Plain ? 0 : d->pending.size();
    std::vector<Image> next;
    for (const Image& base : partial) {
      // A folder whose own entry did not reach the disk is gone, and all in it.
      if (!key.empty() &&
          std::find(base.folders.begin(), base.folders.end(), key) == base.folders.end()) {
        next.push_back(base);
        continue;
      }
      for (std::size_t kept = 0; kept <= most; ++kept) {
        std::map<std::string, int> entries = d->durable;
        for (std::size_t i = 0; i < kept; ++i) {
          entries.erase(d->pending[i].erase);
          if (!d->pending[i].set.empty()) entries[d->pending[i].set] = d->pending[i].inode;
        }
        // Each file of the folder: which of its data made it.
        std::vector<Image> with_files{base};
        if (kept > 0) {
          for (Image& img : with_files) {
            img.how += (img.how.empty() ? "" : ", ") + show(key, "") + ": " +
                       std::to_string(kept) + " of " + std::to_string(d->pending.size()) +
                       " unflushed changes kept";
          }
        }
        for (const auto& [name, id] : entries) {
          if (id == kFolder) {
            for (Image& img : with_files) img.folders.push_back(join(key, name));
            continue;
          }
          const Inode& node = inodes_[static_cast<std::size_t>(id)];
          std::vector<Image> grown;
          for (const Image& img : with_files) {
            for (const auto& [bytes, how] : data_variants(node.durable, node.cached, mode)) {
              Image g = img;
              g.files[join(key, name)] = bytes;
              if (node.durable != node.cached) {
                g.how += (g.how.empty() ? "" : ", ") + join(key, name) + ": " + how;
              }
              grown.push_back(std::move(g));
            }
          }
          with_files = std::move(grown);
        }
        next.insert(next.end(), with_files.begin(), with_files.end());
      }
    }
    partial = std::move(next);
  }
  for (Image& img : partial) {
    if (img.how.empty()) img.how = "only what was flushed";
  }
  return partial;
}

void SimDisk::restore(const os::Path& root, const Image& image) {
  for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
  for (const std::string& rel : image.folders) fs::create_directory(root / rel);
  for (const auto& [rel, bytes] : image.files) {
    std::ofstream out(root / rel, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot restore " + rel);
  }
}

// --- the calls --------------------------------------------------------------

int SimDisk::openat(int at, const char* name, int flags, mode_t mode) {
  const Where w = where(at, name);
  std::string label = "openat " + (w.dir ? show(*w.dir, w.name) : w.full.string());
  if (flags & O_CREAT) label += " create";
  if (flags & O_TRUNC) label += " truncate";
  if (flags & O_DIRECTORY) label += " folder";
  if (step(std::move(label))) {
    errno = (flags & O_CREAT) ? ENOSPC : EIO;
    return -1;
  }
  const int fd = real_syscalls().openat(at, name, flags, mode);
  if (fd < 0) return fd;
  dir_fds_.erase(fd);
  dir_keys_.erase(fd);
  files_.erase(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fd;
  if (S_ISDIR(st.st_mode)) {
    dir_fds_[fd] = w.full;
    const os::Path rel = w.full.lexically_relative(root_);
    if (!rel.empty() && *rel.begin() != "..") {
      const std::string key = rel == "." ? std::string() : rel.generic_string();
      if (dirs_.count(key)) dir_keys_[fd] = key;
    }
    return fd;
  }
  if (!w.dir || !S_ISREG(st.st_mode)) return fd;
  Dir& d = dirs_[*w.dir];
  int id;
  if (auto it = d.cached.find(w.name); it != d.cached.end()) {
    id = it->second;
  } else {
    inodes_.push_back({});
    id = static_cast<int>(inodes_.size() - 1);
    apply(d, DirOp{"", w.name, id});
  }
  if (flags & O_TRUNC) {
    inodes_[static_cast<std::size_t>(id)].cached.clear();
    full_ = false;
  }
  files_[fd] = OpenFile{id, 0, (flags & O_APPEND) != 0};
  return fd;
}

ssize_t SimDisk::read(int fd, void* buf, std::size_t n) {
  if (step("read")) {
    errno = EIO;
    return -1;
  }
  return real_syscalls().read(fd, buf, n);
}

ssize_t SimDisk::write(int fd, const void* buf, std::size_t n) {
  auto it = files_.find(fd);
  std::string label = "write " + std::to_string(n) + " bytes";
  const bool failing = step(std::move(label));
  if ((failing && fault_ == Fault::Refuse) || full_) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t allowed = n;
  if (failing) {
    // Half of it fits; then the disk is full until something is freed.
    allowed = n / 2;
    full_ = true;
    if (allowed == 0) {
      errno = ENOSPC;
      return -1;
    }
  }
  const ssize_t done = real_syscalls().write(fd, buf, allowed);
  if (done > 0 && it != files_.end()) {
    Inode& node = inodes_[static_cast<std::size_t>(it->second.inode)];
    if (it->second.append) it->second.offset = node.cached.size();
    const std::size_t at = it->second.offset;
    const std::size_t count = static_cast<std::size_t>(done);
    if (node.cached.size() < at + count) node.cached.resize(at + count);
    node.cached.replace(at, count, static_cast<const char*>(buf), count);
    it->second.offset += count;
  }
  return done;
}

int SimDisk::fsync(int fd) {
  auto file = files_.find(fd);
  auto dir = dir_keys_.find(fd);
  std::string label = "fsync";
  if (dir != dir_keys_.end()) label += " folder " + show(dir->second, "");
  if (step(std::move(label))) {
    // The cache keeps the data; nothing more reached the disk.
    errno = EIO;
    return -1;
  }
  // The model keeps what is durable: a tracked file or folder need not
  // wait for the real disk.
  if (file == files_.end() && dir == dir_keys_.end()) return real_syscalls().fsync(fd);
  const int r = 0;
  if (file != files_.end()) {
    Inode& node = inodes_[static_cast<std::size_t>(file->second.inode)];
    node.durable = node.cached;
  } else if (dir != dir_keys_.end()) {
    Dir& d = dirs_[dir->second];
    d.durable = d.cached;
    d.pending.clear();
  }
  return r;
}

int SimDisk::renameat(int from_at, const char* from, int to_at, const char* to) {
  const Where a = where(from_at, from);
  const Where b = where(to_at, to);
  const std::string label = "renameat " + (a.dir ? show(*a.dir, a.name) : a.full.string()) +
                            " -> " + (b.dir ? show(*b.dir, b.name) : b.full.string());
  if (step(label)) {
    errno = EIO;
    return -1;
  }
  if (refuse_renames_ != 0) {
    errno = refuse_renames_;
    return -1;
  }
  const int r = real_syscalls().renameat(from_at, from, to_at, to);
  if (r != 0 || !a.dir || !b.dir) return r;
  Dir& src = dirs_[*a.dir];
  auto it = src.cached.find(a.name);
  if (it == src.cached.end()) return r;
  const int id = it->second;
  if (*a.dir == *b.dir) {
    apply(src, DirOp{a.name, b.name, id});
  } else {
    apply(src, DirOp{a.name, "", -1});
    apply(dirs_[*b.dir], DirOp{"", b.name, id});
  }
  return r;
}

int SimDisk::unlinkat(int at, const char* name, int flags) {
  const Where w = where(at, name);
  if (step("unlinkat " + (w.dir ? show(*w.dir, w.name) : w.full.string()))) {
    errno = EIO;
    return -1;
  }
  const int r = real_syscalls().unlinkat(at, name, flags);
  if (r == 0) full_ = false;
  if (r == 0 && w.dir) {
    Dir& d = dirs_[*w.dir];
    if (d.cached.count(w.name)) apply(d, DirOp{w.name, "", -1});
  }
  return r;
}

int SimDisk::mkdirat(int at, const char* name, mode_t mode) {
  const Where w = where(at, name);
  if (step("mkdirat " + (w.dir ? show(*w.dir, w.name) : w.full.string()))) {
    errno = ENOSPC;
    return -1;
  }
  const int r = real_syscalls().mkdirat(at, name, mode);
  if (r == 0 && w.dir) {
    dirs_[join(*w.dir, w.name)];
    apply(dirs_[*w.dir], DirOp{"", w.name, kFolder});
  }
  return r;
}

int SimDisk::fchownat(int at, const char* name, uid_t uid, gid_t gid, int flags) {
  const Where w = where(at, name);
  if (step("fchownat " + (w.dir ? show(*w.dir, w.name) : w.full.string()))) {
    errno = EPERM;
    return -1;
  }
  return real_syscalls().fchownat(at, name, uid, gid, flags);
}

int SimDisk::fchmodat(int at, const char* name, mode_t mode, int flags) {
  const Where w = where(at, name);
  if (step("fchmodat " + (w.dir ? show(*w.dir, w.name) : w.full.string()))) {
    errno = EPERM;
    return -1;
  }
  return real_syscalls().fchmodat(at, name, mode, flags);
}

}  // namespace zelm::crash
