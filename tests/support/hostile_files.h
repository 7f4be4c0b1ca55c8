// Files a hostile user may plant in a folder the service reads: links,
// FIFOs, huge sparse files. Each maker gives an empty text when it made the
// file, else why this system cannot (the test then skips with that reason).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zelm::test {

// A symbolic link at `link` to `target` (a folder link when `folder`).
inline std::string make_link(const std::filesystem::path& target,
                             const std::filesystem::path& link, bool folder = false) {
#ifdef _WIN32
  // The C++ library of this toolchain makes no links; the system does.
  const DWORD flags = (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // unprivileged
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) {
    return "symbolic links cannot be made here (error " + std::to_string(::GetLastError()) + ")";
  }
  const DWORD attrs = ::GetFileAttributesW(link.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return "a link made here does not show as a reparse point";
  }
  return {};
#else
  std::error_code ec;
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  if (ec) return "symbolic links cannot be made here: " + ec.message();
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(link, ec))) {
    return "a link made here does not show as one";
  }
  return {};
#endif
}

// A FIFO at `path`, made by the system's mkfifo tool.
inline std::string make_fifo(const std::filesystem::path& path) {
  const std::string command = "mkfifo '" + path.string() + "' 2>/dev/null";
  std::error_code ec;
  if (std::system(command.c_str()) != 0 ||
      std::filesystem::status(path, ec).type() != std::filesystem::file_type::fifo) {
    return "no FIFO can be made here";
  }
  return {};
}

// A file of `size` bytes that takes no room on the disk; where the system
// refuses that size, `fallback` bytes (still sparse where it can be).
inline std::string make_sparse(const std::filesystem::path& path, std::uintmax_t size,
                               std::uintmax_t fallback = 0) {
  { std::ofstream(path, std::ios::binary).put('x'); }
  std::error_code ec;
  std::filesystem::resize_file(path, size, ec);
  if ((ec || std::filesystem::file_size(path, ec) != size) && fallback > 0) {
    ec.clear();
    size = fallback;
    std::filesystem::resize_file(path, size, ec);
  }
  if (ec || std::filesystem::file_size(path, ec) != size) {
    return "no sparse file of that size can be made here";
  }
  return {};
}

// Another program holding a file open without sharing it (Windows; other
// systems have no such mode, and `why` says so).
class UnsharedHold {
 public:
  explicit UnsharedHold(const std::filesystem::path& path) {
#ifdef _WIN32
    handle_ = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      why_ = "the file cannot be held (error " + std::to_string(::GetLastError()) + ")";
    }
#else
    (void)path;
    why_ = "this system has no open without sharing";
#endif
  }
  ~UnsharedHold() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#endif
  }
  UnsharedHold(const UnsharedHold&) = delete;
  UnsharedHold& operator=(const UnsharedHold&) = delete;
  const std::string& why() const { return why_; }

 private:
  std::string why_;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

}  // namespace zelm::test
