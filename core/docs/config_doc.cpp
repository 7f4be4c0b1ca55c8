#include "core/docs/config_doc.h"

#include "core/docs/doc_io.h"

namespace zelm::docs {

std::string_view platform_name(Platform p) { return kPlatformNames[static_cast<std::size_t>(p)]; }

std::string_view strictness_name(Strictness s) {
  return kStrictnessNames[static_cast<std::size_t>(s)];
}

Platform platform_from_name(std::string_view text) {
  for (std::size_t i = 1; i < kPlatformNames.size(); ++i) {
    if (kPlatformNames[i] == text) return static_cast<Platform>(i);
  }
  return Platform::ios;
}

Strictness strictness_from_name(std::string_view text) {
  if (text == strictness_name(Strictness::relaxed)) return Strictness::relaxed;
  if (text == strictness_name(Strictness::strict)) return Strictness::strict;
  return Strictness::normal;
}

Result<ConfigDoc, json::JsonError> parse_config_doc(std::string_view bytes) {
  return json::parse<ConfigDoc>(bytes);
}

void serialize_config_doc(const ConfigDoc& doc, std::string& out) { json::append_compact(out, doc); }
void serialize_device_rec(const DeviceRec& rec, std::string& out) { json::append_compact(out, rec); }
void serialize_profile_rec(const ProfileRec& rec, std::string& out) { json::append_compact(out, rec); }
void serialize_murv_rec(const MurvRec& rec, std::string& out) { json::append_compact(out, rec); }

std::string config_doc_pretty(const ConfigDoc& doc) { return json::to_pretty(doc); }

Result<std::optional<ConfigDoc>, store::StorageError> load_config_doc(const store::StoreReader& reader) {
  return load_doc<ConfigDoc>(reader, store::kConfigFile);
}

Result<ConfigDevices, store::StorageError> load_config_devices(const store::StoreReader& reader) {
  auto loaded = load_doc<ConfigDevices>(reader, store::kConfigFile);
  if (!loaded) return Err(std::move(loaded.error()));
  if (!*loaded) return ConfigDevices{};
  return std::move(**loaded);
}

Result<void, store::StorageError> save_config_doc(const store::Path& store_dir, const ConfigDoc& doc) {
  return save_doc(store_dir, store::kConfigFile, doc);
}

}  // namespace zelm::docs
