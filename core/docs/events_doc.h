// events.json: the account's event log, one flat list of events that only
// grows (local appends, merges of received events) until the device leaves
// its account.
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

enum class EventType : std::uint8_t {
  block_start,
  block_end,
  emergency_unlock,
  bypass_detected,
  emergency_pause,
  emergency_end,
  auto_end,
  clock_tampered,
};

struct Event {
  std::string id;  // UUID v4 text; identifies the event across devices
  EventType type = EventType::block_start;
  std::optional<std::string> profile_id;
  std::string device_id;  // the device that recorded it
  std::int64_t at = 0;
  std::optional<std::string> reason;   // why a block ended
  std::optional<std::int64_t> until;   // end of an emergency pause
  bool operator==(const Event&) const = default;
};

struct EventsDoc {
  std::uint32_t schema = 1;
  std::vector<Event> events;  // in file order
  bool operator==(const EventsDoc&) const = default;
};

Result<EventsDoc, json::JsonError> parse_events_doc(std::string_view bytes);
std::string events_doc_pretty(const EventsDoc& doc);

// events.json of the store folder: std::nullopt when it does not exist.
Result<std::optional<EventsDoc>, store::StorageError> load_events_doc(const store::StoreReader& reader);
Result<void, store::StorageError> save_events_doc(const store::Path& store_dir, const EventsDoc& doc);

}  // namespace zelm::docs

namespace zelm::json {

template <>
struct Enum<docs::EventType> {
  static constexpr std::array<std::string_view, 8> names = {
      "block_start",     "block_end",     "emergency_unlock", "bypass_detected",
      "emergency_pause", "emergency_end", "auto_end",         "clock_tampered"};
};

template <>
struct Record<docs::Event> {
  using R = docs::Event;
  static constexpr std::string_view name = "Event";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("type", &R::type, Mode::required),
      field("profile_id", &R::profile_id, Mode::optional),
      field("device_id", &R::device_id, Mode::required),
      field("at", &R::at, Mode::required),
      field("reason", &R::reason, Mode::omit_absent),
      field("until", &R::until, Mode::omit_absent),
  };
};

template <>
struct Record<docs::EventsDoc> {
  using R = docs::EventsDoc;
  static constexpr std::string_view name = "EventsDoc";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema, Mode::defaulted),
      field("events", &R::events, Mode::defaulted),
  };
};

}  // namespace zelm::json
