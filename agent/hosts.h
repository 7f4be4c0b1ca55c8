// The managed block of the hosts file, which points blocked host names at
// unroutable addresses:
//
//   # >>> zelm – automatisch von zelm verwaltet, nicht bearbeiten
//   0.0.0.0 a.example
//   :: a.example
//   # <<< zelm
//
// apply_hosts rewrites the block to match a list of host names (sorted by
// bytes, each once, at most 5000), keeps every other line, and writes the
// file only when its bytes change; an empty list removes the block. The
// file is treated as bytes: lines outside the block are kept as they are,
// whatever their encoding; only their line endings are unified to the
// file's own (CR LF when it has any, else LF, CR LF for an empty file),
// trailing CRs are dropped and trailing empty lines shrink to one line end.
// The block always stands at the end of the file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::agent {

// "\r\n" when the text holds CR LF, else "\n" when it holds LF, else "\r\n".
std::string_view detect_eol(std::string_view text);

// The next entry from [it, end) that is a usable host name, trimmed of
// white space and with A-Z lower-cased; entries the host-name test refuses
// are skipped. `it` is left after the entry returned.
using HostIter = std::span<const std::string>::iterator;
std::optional<std::string> next_valid_host(HostIter& it, HostIter end);

// The new text of a hosts file whose old text is `old`, for the list:
// "zu viele Einträge ({n})" when more than 5000 distinct names remain.
Result<std::string, std::string> hosts_text(std::string_view old,
                                            std::span<const std::string> hosts);

// The hosts file operations apply_hosts uses; tests replace them to fail.
class HostsFileIo {
 public:
  virtual ~HostsFileIo() = default;
  // The whole file; std::nullopt when it does not exist.
  virtual Result<std::optional<std::string>, os::OsError> read(const os::Path& path);
  // write_atomic with the data flushed to disk before the rename, on the
  // file a link at `path` leads to, keeping that file's owner and mode.
  virtual Result<void, os::OsError> replace(const os::Path& path, std::string_view bytes);
  // Create or empty the file in place, then write and flush.
  virtual Result<void, os::OsError> write_in_place(const os::Path& path, std::string_view bytes);
  virtual Result<void, os::OsError> remove(const os::Path& path);
};
HostsFileIo& system_hosts_io();

// Brings the file's managed block in line with the list. True when the
// file was written, false when it already matched. Errors (German, for the
// log and the service status):
//   "hosts nicht lesbar: {e}"            the file exists but cannot be read
//   "zu viele Einträge ({n})"            more than 5000 names; nothing written
//   "hosts nicht schreibbar: {e1} ({e2})" the direct write (e1) after the
//                                         atomic replace (e2) failed too
// The replace goes through a temporary file beside the hosts file; when the
// folder refuses that (or the file is a mount point), the file is written
// in place, and when that fails part-way the old bytes are written back.
Result<bool, std::string> apply_hosts(const os::Path& path, std::span<const std::string> hosts,
                                      HostsFileIo& io = system_hosts_io());

// Empties the system's DNS cache so that a changed hosts file takes effect
// at once (Windows: ipconfig /flushdns by its full path); waits for it and
// ignores the outcome.
void flush_dns();

}  // namespace zelm::agent
