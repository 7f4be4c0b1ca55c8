#include "core/docs/status_docs.h"

namespace zelm::docs {

Result<ServiceStatus, json::JsonError> parse_service_status(std::string_view bytes) {
  return json::parse<ServiceStatus>(bytes);
}
Result<TrayStatus, json::JsonError> parse_tray_status(std::string_view bytes) {
  return json::parse<TrayStatus>(bytes);
}
Result<Marker, json::JsonError> parse_marker(std::string_view bytes) {
  return json::parse<Marker>(bytes);
}

std::string serialize_service_status(const ServiceStatus& s) { return json::to_compact(s); }
std::string serialize_tray_status(const TrayStatus& s) { return json::to_compact(s); }
std::string serialize_marker(const Marker& m) { return json::to_compact(m); }

}  // namespace zelm::docs
