// Reading and writing the status files of the data folder (service.json,
// tray.json, running.json; records in core/docs/status_docs.h). Writers
// replace the whole file through write_atomic without flushing (the next
// round rewrites it anyway), never waiting for a program that holds the file
// open, and give the system's error for the caller to log; readers turn
// every failure (missing, unreadable, not a valid record) into nothing. No
// link in place of a status file is followed.
#pragma once

#include <optional>

#include "core/docs/status_docs.h"
#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::agent {

using docs::Marker;
using docs::ServiceStatus;
using docs::TrayStatus;

Result<void, os::OsError> write_service_status(const os::Path& path, const ServiceStatus& status);
std::optional<ServiceStatus> read_service_status(const os::Path& path);

Result<void, os::OsError> write_tray_status(const os::Path& path, const TrayStatus& status);
std::optional<TrayStatus> read_tray_status(const os::Path& path);

Result<void, os::OsError> write_marker(const os::Path& path, const Marker& marker);
std::optional<Marker> read_marker(const os::Path& path);

}  // namespace zelm::agent
