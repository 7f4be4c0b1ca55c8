// The machine's process table: the running processes with the name of
// their executable, and ending a process by its id.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::os {

struct ProcessImage {
  // The executable's file name as the system reports it, not case-folded.
  // Windows: the snapshot's image name (at most 260 UTF-16 units, invalid
  // units replaced by U+FFFD). Linux: the file name of /proc/<pid>/exe, or
  // the process's comm when that cannot be read, with ".exe" appended when
  // it does not already end in ".exe" (any letter case), so that one name
  // ("firefox.exe") means the same program on both systems.
  std::string name;
  std::uint32_t pid = 0;
};

// Every process of the machine (all sessions and users), in the order the
// system lists them; empty when the table cannot be read.
std::vector<ProcessImage> list_process_images();

// Ends the process at once: Windows opens it with the right to terminate
// and ends it with exit code 1; Linux sends SIGKILL. True when it was ended
// (or the system accepted the request).
bool terminate_process(std::uint32_t pid);

// Processes of this system, in the name form above lower-cased, that must
// never be ended besides the Windows ones the agent lists itself. Windows:
// none. Linux: the counterparts of those: init, the display server, the
// desktop shells, window managers, session and display managers, and the
// web view's own processes.
std::span<const std::string_view> system_protected_process_names();

}  // namespace zelm::os
