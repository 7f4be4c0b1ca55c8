// state.json: for every profile of the account, whether its block is on,
// since when, and which device and scan token switched it. Shared by all
// devices of the account: every change raises `version`.
//
// Stored pretty (state.json); the compact form is what change snapshots,
// digests, the pairing payload and sealed copies are made of. Both come from
// the record tables below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::docs {

struct ProfileState {
  bool active = false;
  std::int64_t changed_at = 0;  // start of the block while on, its end afterwards
  std::string changed_by;       // device id of the last change
  std::optional<std::string> murv_id;  // scan token that switched it; kept at the end
  bool operator==(const ProfileState&) const = default;
};

struct StateDoc {
  std::uint32_t schema = 1;
  std::uint64_t version = 0;
  json::IdMap<ProfileState> profiles;  // by profile id
  bool operator==(const StateDoc&) const = default;
};

// Reads state.json's text (or a state received from a peer).
Result<StateDoc, json::JsonError> parse_state_doc(std::string_view bytes);
// The compact form.
std::string serialize_state_doc(const StateDoc& doc);
// The stored form.
std::string state_doc_pretty(const StateDoc& doc);
// Replaces state.json in the store folder with the stored form.
Result<void, store::StorageError> save_state_doc(const store::Path& store_dir, const StateDoc& doc);

}  // namespace zelm::docs

namespace zelm::json {

template <>
struct Record<docs::ProfileState> {
  using R = docs::ProfileState;
  static constexpr std::string_view name = "ProfileState";
  static constexpr auto fields = std::tuple{
      field("active", &R::active, Mode::required),
      field("changed_at", &R::changed_at, Mode::required),
      field("changed_by", &R::changed_by, Mode::required),
      field("murv_id", &R::murv_id, Mode::optional),
  };
};

template <>
struct Record<docs::StateDoc> {
  using R = docs::StateDoc;
  static constexpr std::string_view name = "StateDoc";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema, Mode::defaulted),
      field("version", &R::version, Mode::defaulted),
      field("profiles", &R::profiles, Mode::defaulted),
  };
};

}  // namespace zelm::json
