// The agent's data folder and its paths, this device's name and the wall
// clock in Unix seconds.
//
// The service (as the machine's system account) and the user's tray app
// share one data folder: the core's document store under "core", one
// protected file per secret under "secrets", the common log and the three
// status files by which the two processes watch each other.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::agent {

using os::Path;

// ZELM_DATA_DIR when it is an absolute path; else machine_data_dir() (an
// empty or relative value counts as unset: it would name a folder that
// follows the caller's current folder). Never fails.
Path data_dir();

// The folder "zelm" in the machine's program-data folder (Windows:
// ProgramData when absolute, else "C:\ProgramData"; Linux: /var/lib). The
// installer and the removal work on this one and ignore ZELM_DATA_DIR.
Path machine_data_dir();

// Creates "core" and then "secrets" in the data folder, each with every
// missing parent; a link in place of either is refused (platform/file.h).
// The first failure is returned; the second folder is then not attempted.
Result<void, os::OsError> ensure_data_dirs(const Path& data);

// The system's hosts file (Windows: SystemRoot, "C:\Windows" when unset,
// joined with "System32\drivers\etc\hosts"; Linux: /etc/hosts).
Path hosts_path();

// Paths inside the data folder.
Path core_dir(const Path& data);
Path secrets_dir(const Path& data);
Path service_status_path(const Path& data);
Path tray_status_path(const Path& data);
Path marker_path(const Path& data);

// The system's wall-clock time in whole Unix seconds, rounded down; 0 for
// any time before 1970.
std::int64_t unix_now();

// ZELM_DEVICE_NAME trimmed of white space when it is set, valid Unicode and
// not empty after trimming; else the computer's host name, trimmed;
// "Windows-PC" when that is empty.
std::string device_name();

}  // namespace zelm::agent
