// Programs are blocked by the name of their executable file. This file
// holds the one canonical form of such a name, the processes that may never
// be ended, the kill pass over the process table, and small name helpers
// for the desktop app.
//
// An executable name is lower case, ends in ".exe", has at most 120 bytes,
// does not begin with "." and has a stem of Unicode letters and digits and
// the characters blank . _ - + ( ) & '. On Linux a process's name is its
// executable's file name with ".exe" appended (see platform/proctable.h),
// so the same profile entry names the same program on both systems.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::agent {

// Executable names in ascending byte order, each once.
using BlockedSet = std::set<std::string, std::less<>>;

// User input or a stored app entry in canonical form, or nothing when it
// cannot be blocked: trimmed; double quotes at both ends dropped; the part
// after the last "\" or "/"; fully lower-cased; ".exe" appended when
// missing; refused when too long, starting with ".", holding another
// character in its stem, or protected.
std::optional<std::string> normalize_exe_name(std::string_view input);

// normalize_exe_name of an entry whose lower-cased form is longer than 3
// bytes and ends in ".exe"; nothing for any other entry (host names, names
// with trailing blanks).
std::optional<std::string> exe_name_if_exe(std::string_view entry);

// The names exe_name_if_exe gives for the entries (the block view's apps).
BlockedSet blocked_exe_set(std::span<const std::string> apps);

// Whether a lower-cased name is one of the processes that are never ended:
// the system's own, this program and its web view (and on Linux their
// counterparts: init, the display server, the desktop shell and session).
bool is_protected_process(std::string_view lower_name);
std::span<const std::string_view> protected_process_names();

struct ProcessEntry {
  std::string name;  // fully lower-cased executable name
  std::uint32_t pid = 0;
  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// Every process of the machine, in the system's order; empty when the
// table cannot be read.
std::vector<ProcessEntry> list_processes();
// Ends the process (exit code 1 on Windows); true when it was ended.
bool terminate_process(std::uint32_t pid);

// The process table the kill pass works on; tests hand in their own.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  virtual std::vector<ProcessEntry> list();
  virtual bool terminate(std::uint32_t pid);
  virtual std::uint32_t self_pid();
};
ProcessTable& system_process_table();

// Ends every process whose name is in the set, in every session the caller
// may reach, except this process, process id 0 and the protected names.
// The distinct names ended, in the order they were first ended. An empty
// set ends nothing and does not read the table.
std::vector<std::string> kill_blocked_processes(const BlockedSet& set,
                                                ProcessTable& table = system_process_table());

// The label of an executable name: a final ".exe" (exactly, lower case)
// dropped when something precedes it, then the first character upper-cased
// (which may give more than one): "chrome.exe" -> "Chrome".
std::string display_app_name(std::string_view name);

// The next string of [it, end) that is not in the set, a copy; nothing when
// the list is exhausted. `it` is left after the string returned.
template <class It, class Set>
std::optional<std::string> first_not_in_set(It& it, It end, const Set& set) {
  while (it != end) {
    const auto& s = *it;
    ++it;
    if (set.find(s) == set.end()) return std::string(s);
  }
  return std::nullopt;
}

}  // namespace zelm::agent
