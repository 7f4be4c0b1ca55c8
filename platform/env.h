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

// The folder for machine-wide program data, which holds the data folder.
// Windows: the value of ProgramData (also when empty), "C:\ProgramData" when
// unset. Linux: "/var/lib".
Path machine_data_root();

// The system's hosts file. Windows: SystemRoot ("C:\Windows" when unset)
// joined with "System32\drivers\etc\hosts". Linux: "/etc/hosts".
Path system_hosts_path();

// The computer's name as the network knows it, untrimmed; empty when it
// cannot be read. Windows: the physical DNS host name (invalid UTF-16 units
// replaced by U+FFFD); Linux: gethostname.
std::string host_name();

}  // namespace zelm::os
