// A simulated disk under the OS layer's file calls (Linux), for crash tests.
//
// It stands in for the table of platform/syscalls_posix.h: every call still
// reaches the real file system (a test folder), and for the files below
// that folder the disk keeps in memory what a real one would have made
// durable so far and what only sits in its cache: a file's data is durable
// once the file is flushed; a file created, renamed or removed is durable
// once its folder is flushed; so is a folder created (its entry lives in
// the folder above it).
//
// A power cut gives the images the disk may hold afterwards: in the plain
// mode only what was made durable; in the harsh mode also every state a
// disk may leave behind: any prefix of the folder's unflushed changes (in
// their order) combined with any file's unflushed data dropped, kept, or
// torn half-way. The disk can also fail one chosen call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace zelm::crash {

// What the disk holds after a power cut: file path (below the root,
// "/"-separated) to content, and how this image came about.
struct Image {
  std::map<std::string, std::string> files;
  std::vector<std::string> folders;  // below the root, parents first
  std::string how;
};

enum class CutMode { Plain, Harsh };

// How a chosen call fails: Refuse makes it fail at once with the error a
// disk gives for that call (a full disk for writes, creating opens and new
// folders; an I/O error for flushes, renames, removals and reads; no
// permission for owner and mode); ShortThenFull writes half of a write and
// fails every later one (the disk filled up).
enum class Fault { Refuse, ShortThenFull };

class SimDisk {
 public:
  // Everything below `root` now counts as durable.
  explicit SimDisk(os::Path root);
  ~SimDisk();
  SimDisk(const SimDisk&) = delete;
  SimDisk& operator=(const SimDisk&) = delete;

  // Calls go through the disk from now until uninstall (or destruction).
  void install();
  void uninstall();

  // Capture the power cut just before call number `step` (from 0).
  void cut_before(std::size_t step, CutMode mode);
  // Fail call number `step`.
  void fail_at(std::size_t step, Fault fault);
  // Every rename fails with `err` (a hosts file that is a mount point).
  void refuse_renames(int err) { refuse_renames_ = err; }

  // The calls made so far, one line each ("openat etc/hosts create").
  const std::vector<std::string>& trace() const { return trace_; }
  std::string trace_text() const;
  // The images captured by cut_before (empty when that call never came).
  const std::vector<Image>& captured() const { return captured_; }
  // The images of a power cut now.
  std::vector<Image> cut_now(CutMode mode) const;

  // Replaces everything below `root` with the image (real calls).
  static void restore(const os::Path& root, const Image& image);

  // The table's entries (public for the table only).
  int openat(int at, const char* name, int flags, mode_t mode);
  ssize_t read(int fd, void* buf, std::size_t n);
  ssize_t write(int fd, const void* buf, std::size_t n);
  int fsync(int fd);
  int renameat(int from_at, const char* from, int to_at, const char* to);
  int unlinkat(int at, const char* name, int flags);
  int mkdirat(int at, const char* name, mode_t mode);
  int fchownat(int at, const char* name, uid_t uid, gid_t gid, int flags);
  int fchmodat(int at, const char* name, mode_t mode, int flags);

 private:
  struct Inode {
    std::string durable;
    std::string cached;
  };
  // An entry that names a folder, not a file.
  static constexpr int kFolder = -2;
  // One unflushed change of a folder: `erase` leaves it, then `set` names
  // inode `inode` or a folder (either may be empty).
  struct DirOp {
    std::string erase;
    std::string set;
    int inode = -1;
  };
  struct Dir {
    std::map<std::string, int> durable;
    std::map<std::string, int> cached;
    std::vector<DirOp> pending;
  };
  struct OpenFile {
    int inode;
    std::size_t offset;
    bool append;
  };
  struct Where {
    os::Path full;
    std::optional<std::string> dir;  // folder key below the root, when tracked
    std::string name;
  };

  // Records the call; captures a cut due now; true when it is to fail.
  bool step(std::string label);
  Where where(int at, const char* name) const;
  void scan(const os::Path& folder, const std::string& key);
  void apply(Dir& d, const DirOp& op);

  os::Path root_;
  bool installed_ = false;
  std::vector<Inode> inodes_;
  std::map<std::string, Dir> dirs_;      // "" is the root
  std::map<int, os::Path> dir_fds_;      // every folder opened, tracked or not
  std::map<int, std::string> dir_keys_;  // folders below the root
  std::map<int, OpenFile> files_;        // files below the root
  std::vector<std::string> trace_;
  std::optional<std::size_t> cut_at_;
  CutMode cut_mode_ = CutMode::Plain;
  std::optional<std::size_t> fail_step_;
  Fault fault_ = Fault::Refuse;
  bool full_ = false;
  int refuse_renames_ = 0;
  std::vector<Image> captured_;
};

}  // namespace zelm::crash
