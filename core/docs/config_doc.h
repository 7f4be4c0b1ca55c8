// config.json: the configuration all devices of one account share — its
// devices, its blocking profiles and its scan-token records — with a
// `version` raised by every change. Copies converge through a record-by-
// record merge that compares records by their compact form, so equal
// records must give byte-identical compact texts on every device; the
// tables below fix every byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::docs {

// The platform of a device, stored by name; where it travels as a number,
// its index.
enum class Platform : std::uint8_t { ios, android, macos, windows, linux, ipados };
// The strictness of a profile, stored by name; it selects the emergency
// policy.
enum class Strictness : std::uint8_t { relaxed, normal, strict };

inline constexpr std::array<std::string_view, 6> kPlatformNames = {
    "ios", "android", "macos", "windows", "linux", "ipados"};
inline constexpr std::array<std::string_view, 3> kStrictnessNames = {"relaxed", "normal", "strict"};

std::string_view platform_name(Platform p);
std::string_view strictness_name(Strictness s);
// Whole, case-sensitive comparison; any other text, "ios" included, is ios.
Platform platform_from_name(std::string_view text);
// "relaxed" and "strict"; any other text, "normal" included, is normal.
Strictness strictness_from_name(std::string_view text);

struct DeviceRec {
  std::string id;
  std::string name;
  std::string platform;                 // a Platform name, or a peer's text as it came
  std::optional<std::string> sign_pub;  // Ed25519 public key, base64 URL-safe, unpadded
  std::int64_t updated_at = 0;
  bool deleted = false;  // kept in the list as a marker
  bool operator==(const DeviceRec&) const = default;
};

struct PerDevice {
  std::vector<std::string> apps;     // executable names to end on that device
  std::vector<std::string> domains;  // domains to block on that device
  std::optional<std::string> ios_selection_ref;
  bool operator==(const PerDevice&) const = default;
};

struct ProfileRec {
  std::string id;
  std::string name;
  std::string icon;
  std::string color;
  std::vector<std::string> device_ids;        // the devices the profile blocks on
  json::IdMap<PerDevice> per_device;      // by device id
  std::optional<std::uint32_t> max_duration_min;  // none: no limit
  std::string strictness = std::string(kStrictnessNames[1]);
  std::int64_t updated_at = 0;
  bool deleted = false;
  bool operator==(const ProfileRec&) const = default;
};

struct MurvRec {
  std::string id;
  std::string label;
  std::optional<std::string> profile_id;
  std::optional<std::string> uid;  // kept as it came
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool deleted = false;
  std::optional<std::string> shared_mac;  // opaque, kept as it came
  bool operator==(const MurvRec&) const = default;
};

struct ConfigDoc {
  std::uint32_t schema = 1;
  std::uint64_t version = 0;
  std::vector<DeviceRec> devices;  // in stored order
  std::vector<ProfileRec> profiles;
  std::vector<MurvRec> murvs;
  bool operator==(const ConfigDoc&) const = default;
};

// Reads a ConfigDoc from JSON text (config.json, a pairing payload's
// member, a received sealed copy).
Result<ConfigDoc, json::JsonError> parse_config_doc(std::string_view bytes);

// Compact forms, appended to `out`.
void serialize_config_doc(const ConfigDoc& doc, std::string& out);
void serialize_device_rec(const DeviceRec& rec, std::string& out);
void serialize_profile_rec(const ProfileRec& rec, std::string& out);
void serialize_murv_rec(const MurvRec& rec, std::string& out);
// The stored form.
std::string config_doc_pretty(const ConfigDoc& doc);

// Deep copies (records are plain values; a copy shares nothing).
inline DeviceRec clone_device_rec(const DeviceRec& r) { return r; }
inline ProfileRec clone_profile_rec(const ProfileRec& r) { return r; }
inline MurvRec clone_murv_rec(const MurvRec& r) { return r; }

// config.json of the store folder: std::nullopt when it does not exist.
Result<std::optional<ConfigDoc>, store::StorageError> load_config_doc(const store::StoreReader& reader);

// Only the device list of config.json, for a caller that reads no more of
// it: the profiles and scan tokens are read over as JSON (well-formed, but
// their records unchecked) instead of being built. Missing file: an empty
// list.
struct ConfigDevices {
  std::vector<DeviceRec> devices;
};
Result<ConfigDevices, store::StorageError> load_config_devices(const store::StoreReader& reader);
Result<void, store::StorageError> save_config_doc(const store::Path& store_dir, const ConfigDoc& doc);

}  // namespace zelm::docs

namespace zelm::json {

template <>
struct Record<docs::DeviceRec> {
  using R = docs::DeviceRec;
  static constexpr std::string_view name = "DeviceRec";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::required),
      field("platform", &R::platform, Mode::required),
      field("sign_pub", &R::sign_pub, Mode::omit_absent),
      field("updated_at", &R::updated_at, Mode::defaulted),
      field("deleted", &R::deleted, Mode::omit_false),
  };
};

template <>
struct Record<docs::PerDevice> {
  using R = docs::PerDevice;
  static constexpr std::string_view name = "PerDevice";
  static constexpr auto fields = std::tuple{
      field("apps", &R::apps, Mode::defaulted),
      field("domains", &R::domains, Mode::defaulted),
      field("ios_selection_ref", &R::ios_selection_ref, Mode::omit_absent),
  };
};

template <>
struct Record<docs::ProfileRec> {
  using R = docs::ProfileRec;
  static constexpr std::string_view name = "ProfileRec";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::required),
      field("icon", &R::icon, Mode::required),
      field("color", &R::color, Mode::required),
      field("device_ids", &R::device_ids, Mode::required),
      field("per_device", &R::per_device, Mode::defaulted),
      field("max_duration_min", &R::max_duration_min, Mode::optional),
      field("strictness", &R::strictness, Mode::defaulted),
      field("updated_at", &R::updated_at, Mode::defaulted),
      field("deleted", &R::deleted, Mode::omit_false),
  };
};

template <>
struct Record<docs::MurvRec> {
  using R = docs::MurvRec;
  static constexpr std::string_view name = "MurvRec";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("label", &R::label, Mode::required),
      field("profile_id", &R::profile_id, Mode::optional),
      field("uid", &R::uid, Mode::optional),
      field("created_at", &R::created_at, Mode::required),
      field("updated_at", &R::updated_at, Mode::defaulted),
      field("deleted", &R::deleted, Mode::omit_false),
      field("shared_mac", &R::shared_mac, Mode::omit_absent),
  };
};

template <>
struct Record<docs::ConfigDevices> {
  using R = docs::ConfigDevices;
  static constexpr std::string_view name = "ConfigDoc";
  static constexpr auto fields = std::tuple{
      field("devices", &R::devices, Mode::defaulted),
  };
};

template <>
struct Record<docs::ConfigDoc> {
  using R = docs::ConfigDoc;
  static constexpr std::string_view name = "ConfigDoc";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema, Mode::defaulted),
      field("version", &R::version, Mode::defaulted),
      field("devices", &R::devices, Mode::defaulted),
      field("profiles", &R::profiles, Mode::defaulted),
      field("murvs", &R::murvs, Mode::defaulted),
  };
};

}  // namespace zelm::json
