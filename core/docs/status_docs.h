// The three status files by which the service and the tray app watch each
// other, in the agent's data folder: service.json (the service's record of
// its last round), tray.json (the tray app's heartbeat) and running.json
// (proof that the tray app was running during a block). Each is one JSON
// object in compact form, keys in the order below, read by the common
// record rules (a list of values in field order is accepted too; unknown
// keys are skipped; a repeated key, a wrong type or a missing required key
// fails the whole read).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "platform/result.h"

namespace zelm::docs {

struct ServiceStatus {
  std::uint32_t pid = 0;        // the service process
  std::int64_t at = 0;          // Unix seconds of the write
  std::string version;          // program version
  bool active = false;          // a block was in force in that round
  std::uint64_t hosts = 0;      // names of the list last applied without error
  std::optional<std::string> hosts_error;  // the last failed hosts update; null once one succeeds
  std::uint64_t killed_total = 0;  // distinct names ended per round, summed since the start
  bool shutdown = false;        // written when the service stopped because the system shuts down
  bool operator==(const ServiceStatus&) const = default;
};

struct TrayStatus {
  std::uint32_t pid = 0;      // the tray app
  std::int64_t at = 0;        // Unix seconds of the write
  std::uint32_t session = 0;  // session id of the tray process (0 when unknown)
  bool operator==(const TrayStatus&) const = default;
};

struct Marker {
  std::vector<std::string> profile_ids;  // profiles blocking on this device
  std::optional<std::int64_t> boot;      // Unix seconds of the system start; absent: same boot
  bool operator==(const Marker&) const = default;
};

Result<ServiceStatus, json::JsonError> parse_service_status(std::string_view bytes);
Result<TrayStatus, json::JsonError> parse_tray_status(std::string_view bytes);
Result<Marker, json::JsonError> parse_marker(std::string_view bytes);
// The compact form, as written.
std::string serialize_service_status(const ServiceStatus& s);
std::string serialize_tray_status(const TrayStatus& s);
std::string serialize_marker(const Marker& m);

}  // namespace zelm::docs

namespace zelm::json {

template <>
struct Record<docs::ServiceStatus> {
  using R = docs::ServiceStatus;
  static constexpr std::string_view name = "ServiceStatus";
  static constexpr auto fields = std::tuple{
      field("pid", &R::pid, Mode::required),
      field("at", &R::at, Mode::required),
      field("version", &R::version, Mode::required),
      field("active", &R::active, Mode::required),
      field("hosts", &R::hosts, Mode::required),
      field("hosts_error", &R::hosts_error, Mode::optional),
      field("killed_total", &R::killed_total, Mode::required),
      field("shutdown", &R::shutdown, Mode::defaulted),
  };
};

template <>
struct Record<docs::TrayStatus> {
  using R = docs::TrayStatus;
  static constexpr std::string_view name = "TrayStatus";
  static constexpr auto fields = std::tuple{
      field("pid", &R::pid, Mode::required),
      field("at", &R::at, Mode::required),
      field("session", &R::session, Mode::required),
  };
};

template <>
struct Record<docs::Marker> {
  using R = docs::Marker;
  static constexpr std::string_view name = "Marker";
  static constexpr auto fields = std::tuple{
      field("profile_ids", &R::profile_ids, Mode::required),
      field("boot", &R::boot, Mode::optional),
  };
};

}  // namespace zelm::json
