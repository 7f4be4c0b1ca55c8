// peers.json: this device's private record of how syncing with each other
// device of the account went. Never sent; changed by read-modify-write of
// the whole file under the store lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::docs {

// Every field may be absent, and is then left out of the file.
struct PeerRec {
  std::optional<std::string> acked_config;  // digest of our config.json the peer confirmed
  std::optional<std::string> acked_state;   // the same for state.json
  std::optional<std::int64_t> last_ok_at;
  std::optional<std::int64_t> last_attempt_at;
  std::optional<std::string> last_error;  // absent after a success
  bool operator==(const PeerRec&) const = default;
};

struct PeersDoc {
  std::uint32_t schema = 1;
  json::IdMap<PeerRec> peers;  // by device id
  bool operator==(const PeersDoc&) const = default;
};

Result<PeersDoc, json::JsonError> parse_peers_doc(std::string_view bytes);
std::string peers_doc_pretty(const PeersDoc& doc);

// peers.json of the store folder: std::nullopt when it does not exist.
Result<std::optional<PeersDoc>, store::StorageError> load_peers_doc(const store::StoreReader& reader);
Result<void, store::StorageError> save_peers_doc(const store::Path& store_dir, const PeersDoc& doc);

}  // namespace zelm::docs

namespace zelm::json {

template <>
struct Record<docs::PeerRec> {
  using R = docs::PeerRec;
  static constexpr std::string_view name = "PeerRec";
  static constexpr auto fields = std::tuple{
      field("acked_config", &R::acked_config, Mode::omit_absent),
      field("acked_state", &R::acked_state, Mode::omit_absent),
      field("last_ok_at", &R::last_ok_at, Mode::omit_absent),
      field("last_attempt_at", &R::last_attempt_at, Mode::omit_absent),
      field("last_error", &R::last_error, Mode::omit_absent),
  };
};

template <>
struct Record<docs::PeersDoc> {
  using R = docs::PeersDoc;
  static constexpr std::string_view name = "PeersDoc";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema, Mode::defaulted),
      field("peers", &R::peers, Mode::defaulted),
  };
};

}  // namespace zelm::json
