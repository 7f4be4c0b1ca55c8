// Environment variables, the machine's well-known folders and its name.
//
// Values are read afresh on every call (no cache), so a test that sets a
// variable sees it at once. Windows reads the process's environment block
// (GetEnvironmentVariableW), Linux the C environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Whether the variable is set, also with an empty value.
bool env_exists(std::string_view name);
// The value as a path, exactly as set (UTF-16 on Windows, bytes on Linux);
// std::nullopt when unset.
std::optional<Path> env_path(std::string_view name);
// The value as UTF-8 text; std::nullopt when unset or not valid Unicode
// (unpaired surrogates on Windows, invalid UTF-8 on Linux).
std::optional<std::string> env_text(std::string_view name);

// Sets or removes a variable of this process (tests, child set-up).
Result<void, OsError> set_env(std::string_view name, std::string_view value);
Result<void, OsError> unset_env(std::string_view name);

// The value of a variable that names a folder, when it is set to an
// absolute path; std::nullopt when it is unset, empty or relative. An
// elevated step must never be pointed at another folder by an environment
// that a process without rights prepared (a relative value would follow
// that process's current folder), so the folder variables of the system
// (ProgramData, ProgramFiles, ProgramW6432, SystemRoot) and ZELM_DATA_DIR
// are only ever read through this.
std::optional<Path> env_absolute_path(std::string_view name);

// The folder for machine-wide program data, which holds the data folder.
// Windows: ProgramData when it is an absolute path, else "C:\ProgramData".
// Linux: "/var/lib".
Path machine_data_root();

// The folder programs are installed in. Windows: ProgramW6432, else
// ProgramFiles (each only when an absolute path), else "C:\Program Files".
// Linux: "/opt".
Path program_files_root();

// The file name of a program called `stem` on this system: "zelm.exe" on
// Windows, "zelm" on Linux.
std::string program_file_name(std::string_view stem);

// The system's hosts file. Windows: SystemRoot (when an absolute path, else
// "C:\Windows") joined with "System32\drivers\etc\hosts". Linux:
// "/etc/hosts".
Path system_hosts_path();

// The computer's name as the network knows it, untrimmed; empty when it
// cannot be read. Windows: the physical DNS host name (invalid UTF-16 units
// replaced by U+FFFD); Linux: gethostname.
std::string host_name();

}  // namespace zelm::os
