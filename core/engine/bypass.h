// Bypass reports: enforcement noticed that it was kept from working during a
// block (the service was stopped, the tray app was ended, its heartbeat went
// stale). The engine records a `bypass_detected` event, which travels to the
// account's other devices with the rest of the log.
//
// The callers decide what counts as a bypass; this only keeps the log free
// of repeats: a running block is reported once (its emergency record
// remembers it), and reports that concern no running block are held to one
// an hour (local.json remembers the last). A wall clock set back before the
// last report does not hold the next one back.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>


namespace zelm::engine {

class Core;

inline constexpr std::int64_t kGlobalBypassIntervalS = 3600;

// One transaction around record_bypass; a failure of the store is dropped:
// the report is then simply missing from the log. A profile id that is not
// valid UTF-8 counts as none.
void report_bypass(Core& core, std::optional<std::string_view> profile_id);

}  // namespace zelm::engine
