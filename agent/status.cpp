#include "agent/status.h"

#include "agent/texts.h"
#include "agent/write_atomic.h"

namespace zelm::agent {
namespace {

// The status files lie in a folder every user can write. They are read only
// as regular files of a record's size: a file that is huge, endless (a link
// to a device), a FIFO that never delivers or no file at all reads as no
// record, like a corrupt one, and never holds up or ends the reader (the
// service among them).
template <class T>
std::optional<T> read_record(const os::Path& path) {
  auto bytes = os::read_file_bounded(path, kStatusFileMaxBytes, kUnlinkedInData);
  if (!bytes || !bytes->has_value()) return std::nullopt;
  auto record = json::parse<T>(**bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

template <class T>
Result<void, os::OsError> write_record(const os::Path& path, const T& record) {
  return write_atomic(path, json::to_compact(record), Durability::Lazy, kUnlinkedInData);
}

}  // namespace

Result<void, os::OsError> write_service_status(const os::Path& path, const ServiceStatus& status) {
  return write_record(path, status);
}
std::optional<ServiceStatus> read_service_status(const os::Path& path) {
  return read_record<ServiceStatus>(path);
}

Result<void, os::OsError> write_tray_status(const os::Path& path, const TrayStatus& status) {
  return write_record(path, status);
}
std::optional<TrayStatus> read_tray_status(const os::Path& path) {
  return read_record<TrayStatus>(path);
}

Result<void, os::OsError> write_marker(const os::Path& path, const Marker& marker) {
  return write_record(path, marker);
}
std::optional<Marker> read_marker(const os::Path& path) { return read_record<Marker>(path); }

}  // namespace zelm::agent
