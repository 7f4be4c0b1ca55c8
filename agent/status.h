// Reading and writing the status files of the data folder (service.json,
// tray.json, running.json; records in core/docs/status_docs.h). Writers
// replace the whole file through write_atomic without flushing (the next
// round rewrites it anyway) and ignore every error; readers turn every
// failure (missing, unreadable, not a valid record) into nothing.
#pragma once

#include <optional>

#include "core/docs/status_docs.h"
#include "platform/file.h"

namespace zelm::agent {

using docs::Marker;
using docs::ServiceStatus;
using docs::TrayStatus;

void write_service_status(const os::Path& path, const ServiceStatus& status);
std::optional<ServiceStatus> read_service_status(const os::Path& path);

void write_tray_status(const os::Path& path, const TrayStatus& status);
std::optional<TrayStatus> read_tray_status(const os::Path& path);

void write_marker(const os::Path& path, const Marker& marker);
std::optional<Marker> read_marker(const os::Path& path);

}  // namespace zelm::agent
