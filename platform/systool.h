// Programs of the operating system (ipconfig, icacls, netsh, reg, cmd on
// Windows; resolvectl and the like on Linux), always started by their full
// path in the system's own folder: a file of the same name in the current
// folder, beside our executable or on the search path can never stand in
// for them. No shell is involved and no window is shown.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// The full path of a system program by its bare name ("ipconfig").
// Windows: the system folder (GetSystemDirectoryW) joined with name + ".exe".
// Linux: the first of /usr/sbin, /usr/bin, /sbin, /bin that holds an
// executable file of that name. A name with a path separator, or one that
// is not there, is a not-found error.
Result<Path, OsError> system_tool_path(std::string_view name);

struct ToolRun {
  int exit_code = 0;
  std::string output;  // what ToolOutput says was collected
};

// Discard: both streams to the null device. Collect: standard output and
// standard error, interleaved. StdoutOnly: standard output; standard error
// to the null device.
enum class ToolOutput { Discard, Collect, StdoutOnly };

// Starts the system program `name` with `args` (passed unchanged, quoted
// for the Windows command line as CommandLineToArgvW splits it), with
// standard input from the null device and its output discarded or
// collected, and waits for its end. Fails when it cannot be started.
Result<ToolRun, OsError> run_system_tool(std::string_view name,
                                         const std::vector<std::string>& args,
                                         ToolOutput output);

// How a system program is run: run_system_tool, or a test's recorder.
using ToolRunner = std::function<Result<ToolRun, OsError>(
    std::string_view name, const std::vector<std::string>& args, ToolOutput output)>;

// Empties the system's DNS resolver cache and waits for that to finish.
// Windows: "ipconfig /flushdns". Linux: "resolvectl flush-caches" when the
// program is present, else nothing. The outcome is not reported.
void flush_dns_cache(const ToolRunner& run = run_system_tool);

}  // namespace zelm::os
