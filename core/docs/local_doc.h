// local.json: this device's own bookkeeping — its id, its account, its
// emergency requests and pauses per blocked profile, the clock mark that
// reveals a turned system clock, its last bypass report without a profile,
// and scan-token drafts. Never sent to a peer, never merged.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/store/store.h"
#include "platform/result.h"

namespace zelm::docs {

// The kind of an emergency request: a pause, or an unlock that ends the block.
enum class TicketKind : std::uint8_t { pause, end };

struct TicketRec {
  TicketKind kind = TicketKind::pause;
  std::int64_t requested_at = 0;
  std::int64_t ready_at = 0;               // may be redeemed from then on
  std::optional<std::int64_t> expires_at;  // unlocks only
  bool operator==(const TicketRec&) const = default;
};

// This device's emergency bookkeeping for the current block of one profile.
struct EmergencyRec {
  std::int64_t session = 0;  // the block's start; another value: an earlier block
  std::uint32_t pauses_used = 0;
  std::optional<std::int64_t> paused_until;
  std::optional<TicketRec> ticket;
  bool tamper_voided = false;
  bool ticket_expired = false;
  bool bypass_reported = false;
  bool operator==(const EmergencyRec&) const = default;
};

// One reading of the clocks.
struct ClockMark {
  std::int64_t wall = 0;                // Unix seconds
  std::optional<std::int64_t> mono;     // seconds since system start
  std::optional<std::int64_t> trusted;  // the trusted-time estimate
  bool operator==(const ClockMark&) const = default;
};

// A scan-token record prepared on this device; kept as it is.
struct DraftRec {
  std::string label;
  std::optional<std::string> profile_id;
  std::int64_t created_at = 0;
  bool operator==(const DraftRec&) const = default;
};

struct LocalDoc {
  std::uint32_t schema = 1;
  std::string device_id;
  std::optional<std::string> account_id;
  json::IdMap<EmergencyRec> emergency;  // by profile id
  std::optional<ClockMark> clock;
  std::optional<std::int64_t> last_global_bypass_at;
  json::IdMap<DraftRec> murv_drafts;  // by draft id
  bool operator==(const LocalDoc&) const = default;
};

Result<LocalDoc, json::JsonError> parse_local_doc(std::string_view bytes);
// The compact form (change detection; never stored or sent).
std::string serialize_local_doc(const LocalDoc& doc);
std::string local_doc_pretty(const LocalDoc& doc);

// local.json of the store folder: std::nullopt when it does not exist.
Result<std::optional<LocalDoc>, store::StorageError> load_local_doc(const store::StoreReader& reader);
Result<void, store::StorageError> save_local_doc(const store::Path& store_dir, const LocalDoc& doc);

}  // namespace zelm::docs

namespace zelm::json {

template <>
struct Enum<docs::TicketKind> {
  static constexpr std::array<std::string_view, 2> names = {"pause", "end"};
};

template <>
struct Record<docs::TicketRec> {
  using R = docs::TicketRec;
  static constexpr std::string_view name = "TicketRec";
  static constexpr auto fields = std::tuple{
      field("kind", &R::kind, Mode::required),
      field("requested_at", &R::requested_at, Mode::required),
      field("ready_at", &R::ready_at, Mode::required),
      field("expires_at", &R::expires_at, Mode::optional),
  };
};

template <>
struct Record<docs::EmergencyRec> {
  using R = docs::EmergencyRec;
  static constexpr std::string_view name = "EmergencyRec";
  static constexpr auto fields = std::tuple{
      field("session", &R::session, Mode::required),
      field("pauses_used", &R::pauses_used, Mode::defaulted),
      field("paused_until", &R::paused_until, Mode::optional),
      field("ticket", &R::ticket, Mode::optional),
      field("tamper_voided", &R::tamper_voided, Mode::defaulted),
      field("ticket_expired", &R::ticket_expired, Mode::defaulted),
      field("bypass_reported", &R::bypass_reported, Mode::defaulted),
  };
};

template <>
struct Record<docs::ClockMark> {
  using R = docs::ClockMark;
  static constexpr std::string_view name = "ClockMark";
  static constexpr auto fields = std::tuple{
      field("wall", &R::wall, Mode::required),
      field("mono", &R::mono, Mode::optional),
      field("trusted", &R::trusted, Mode::optional),
  };
};

template <>
struct Record<docs::DraftRec> {
  using R = docs::DraftRec;
  static constexpr std::string_view name = "DraftRec";
  static constexpr auto fields = std::tuple{
      field("label", &R::label, Mode::required),
      field("profile_id", &R::profile_id, Mode::optional),
      field("created_at", &R::created_at, Mode::required),
  };
};

template <>
struct Record<docs::LocalDoc> {
  using R = docs::LocalDoc;
  static constexpr std::string_view name = "LocalDoc";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema, Mode::defaulted),
      field("device_id", &R::device_id, Mode::required),
      field("account_id", &R::account_id, Mode::optional),
      field("emergency", &R::emergency, Mode::defaulted),
      field("clock", &R::clock, Mode::optional),
      field("last_global_bypass_at", &R::last_global_bypass_at, Mode::optional),
      field("murv_drafts", &R::murv_drafts, Mode::defaulted),
  };
};

}  // namespace zelm::json
