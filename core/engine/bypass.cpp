#include "core/engine/bypass.h"

#include <string>

#include "core/engine/core.h"
#include "core/engine/emergency.h"
#include "core/engine/lookups.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"
#include "core/unicode/utf8.h"

namespace zelm::engine {
namespace {

// The report inside a transaction, at the rules' time.
void record_bypass(const Core& core, docs::DocSet& docs,
                   std::optional<std::string_view> profile_id) {
  const std::int64_t now = docs.now_min;
  // A profile id that is not UTF-8 names no profile (and would make
  // events.json unreadable): such a report concerns no running block.
  std::optional<std::string> id;
  if (profile_id && unicode::is_valid_utf8(*profile_id)) id.emplace(*profile_id);

  // A blocking profile: once per block. Its devices are not looked at.
  if (id && within_max_duration(docs, *id, now)) {
    const std::int64_t started = docs.state.profiles.at(*id).changed_at;
    docs::EmergencyRec& rec = emergency_entry(docs, *id, started);
    if (rec.bypass_reported) return;
    rec.bypass_reported = true;
    add_event(core, docs, docs::EventType::bypass_detected, id, now, std::nullopt, std::nullopt);
    return;
  }

  // Nothing running to tie it to: once an hour.
  if (const auto last = docs.local.last_global_bypass_at) {
    const std::int64_t since = sat_sub(now, *last);
    if (since >= 0 && since < kGlobalBypassIntervalS) return;
  }
  docs.local.last_global_bypass_at = now;
  add_event(core, docs, docs::EventType::bypass_detected, std::move(id), now, std::nullopt,
            std::nullopt);
}

}  // namespace

void report_bypass(Core& core, std::optional<std::string_view> profile_id) {
  auto done = transact(core, [&](docs::DocSet& docs) -> Result<void, CoreError> {
    record_bypass(core, docs, profile_id);
    return {};
  });
  (void)done;  // a lost report leaves nothing to tell
}

}  // namespace zelm::engine
