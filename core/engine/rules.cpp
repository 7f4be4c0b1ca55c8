/*
 * Applies the time-driven rules to a document set and offers the steps for ending a block and
 * logging an event. The functions change the set in memory and queue their events in it;
 * expire_due alone starts a transaction itself. State and emergency records are tied together by
 * the start time of a block, which is how leftovers of an earlier block are recognised.
 */
#include "core/engine/rules.h"

#include "core/engine/core.h"
#include "core/engine/diagnostics.h"
#include "core/engine/lookups.h"
#include "core/engine/saturate.h"
#include "platform/random.h"

namespace zelm::engine {

bool clock_turned(const docs::ClockMark& mark, std::int64_t wall_now,
                  std::optional<std::int64_t> mono_now) {
  // A monotonic reading below the mark means that the machine was restarted, so the two readings
  // cannot be compared.
  if (mark.mono && mono_now && *mono_now >= *mark.mono) {
    // Same start of the machine: the wall clock must have moved as far as
    // the monotonic clock, within the tolerances.
    const std::int64_t drift =
        sat_sub(sat_sub(wall_now, mark.wall), sat_sub(*mono_now, *mark.mono));
    // The limits themselves still pass. If the monotonic clock moved 100 s, the wall clock may
    // have moved 40 to 700 s; 39 or 701 counts as turned.
    return drift < -kClockBehindToleranceS || drift > kClockAheadToleranceS;
  }
  // After a restart only going back can be seen.
  std::int64_t floor = mark.wall;
  // The later of the two times is the floor. With a wall mark of 1000 and a trusted time of 1200,
  // a wall clock below 1140 counts as turned.
  if (mark.trusted && *mark.trusted > floor) floor = *mark.trusted;
  return wall_now < sat_sub(floor, kClockBehindToleranceS);
}

std::vector<std::string> check_clock(const Core& core, docs::DocSet& docs, std::int64_t now) {
  std::vector<std::string> touched;
  if (!docs.local.clock) return touched;
  if (!clock_turned(*docs.local.clock, docs.now_mark.wall, docs.now_mark.mono)) return touched;

  for (auto& [profile_id, rec] : docs.local.emergency) {
    bool hit = false;
    // Only a voided ticket sets tamper_voided; a pause that is cut short leaves no such flag.
    if (rec.ticket) {
      rec.ticket.reset();
      rec.tamper_voided = true;
      hit = true;
    }
    if (rec.paused_until) {
      rec.paused_until.reset();
      hit = true;
    }
    if (hit) touched.push_back(profile_id);
  }
  for (const auto& profile_id : touched) {
    add_event(core, docs, docs::EventType::clock_tampered, profile_id, now, std::nullopt,
              std::nullopt);
  }
  // With no request or pause to void, the turn is still logged once, without a profile.
  if (touched.empty()) {
    add_event(core, docs, docs::EventType::clock_tampered, std::nullopt, now, std::nullopt,
              std::nullopt);
  }
  return touched;
}

std::vector<std::string> expire_rules(const Core& core, docs::DocSet& docs, std::int64_t now) {
  std::vector<std::string> listed;

  // Collected first because end_block writes to docs.state.profiles, which must not change while
  // it is walked.
  std::vector<std::pair<std::string, std::int64_t>> running;
  for (const auto& [profile_id, st] : docs.state.profiles) {
    if (st.active) running.emplace_back(profile_id, st.changed_at);
  }
  // Ending a block changes the state and the events, never the profiles.
  const ProfileIndex index(docs.config.profiles);
  for (const auto& [profile_id, started] : running) {
    const docs::ProfileRec* profile = index.find(profile_id);
    if (profile == nullptr) {
      end_block(core, docs, profile_id, now, kReasonExpired, &index);  // no event: no profile
      continue;
    }
    const auto end = block_end_time(*profile, started);
    if (end && now >= *end) {
      // Ends at the due time, not at `now`: a block due at 5000 and noticed at 8000 is logged as
      // ended at 5000.
      end_block(core, docs, profile_id, *end, kReasonExpired, &index);
      listed.push_back(profile_id);
    }
  }

  auto& emergency = docs.local.emergency;
  for (auto it = emergency.begin(); it != emergency.end();) {
    const auto st = docs.state.profiles.find(it->first);
    // A record counts only for the block it was made in. If the profile was blocked again since,
    // changed_at differs from `session` and the record is dropped.
    const bool counts = st != docs.state.profiles.end() && st->second.active &&
                        st->second.changed_at == it->second.session;
    if (!counts) {
      it = emergency.erase(it);
      continue;
    }
    docs::EmergencyRec& rec = it->second;
    if (rec.paused_until && docs.now_max >= *rec.paused_until) {
      rec.paused_until.reset();
      listed.push_back(it->first);
    }
    // Strictly less, so a ticket still holds in the second it expires, whereas a pause is over
    // once its end is reached.
    if (rec.ticket && rec.ticket->expires_at && *rec.ticket->expires_at < now) {
      rec.ticket.reset();
      rec.ticket_expired = true;
      listed.push_back(it->first);
    }
    ++it;
  }
  return listed;
}

void end_block(const Core& core, docs::DocSet& docs, std::string_view profile_id,
               std::int64_t at, std::string_view reason, const ProfileIndex* index) {
  const std::string id(profile_id);
  auto& profiles = docs.state.profiles;
  const auto old = profiles.find(id);
  // Read before the entry is overwritten, since `old` points into the same map.
  const bool was_active = old != profiles.end() && old->second.active;

  docs::ProfileState next;
  next.active = false;
  next.changed_at = old == profiles.end() ? at : stamp_after(old->second.changed_at, at);
  next.changed_by = core.device_id();
  if (old != profiles.end()) next.murv_id = old->second.murv_id;
  profiles[id] = std::move(next);

  docs.local.emergency.erase(id);

  // The state was rewritten and the emergency record dropped even so; only the events depend on a
  // block having run.
  if (!was_active) return;
  const docs::ProfileRec* profile =
      index ? index->find(profile_id) : find_profile(docs.config.profiles, profile_id);
  if (profile == nullptr || !profile_targets_device(*profile, core.device_id())) return;
  add_event(core, docs, docs::EventType::block_end, id, at, std::string(reason), std::nullopt);
  if (reason == kReasonEmergencyEnd) {
    add_event(core, docs, docs::EventType::emergency_end, id, at, std::nullopt, std::nullopt);
  } else if (reason == kReasonExpired) {
    add_event(core, docs, docs::EventType::auto_end, id, at, std::nullopt, std::nullopt);
  }
}

void add_event(const Core& core, docs::DocSet& docs, docs::EventType type,
               std::optional<std::string> profile_id, std::int64_t at,
               std::optional<std::string> reason, std::optional<std::int64_t> until) {
  docs::Event e;
  e.id = os::new_uuid_text();
  e.type = type;
  e.profile_id = std::move(profile_id);
  e.device_id = core.device_id();
  e.at = at;
  e.reason = std::move(reason);
  e.until = until;
  docs.pending_events.push_back(std::move(e));
}

std::vector<std::string> expire_due(Core& core) {
  // The operation is empty, so any change comes from the rules that run_transaction applies.
  auto ids = run_transaction(core, [](docs::DocSet&) {});
  if (!ids) {
    diagnostic(std::string(kDiagExpireDueFailed) + ids.error().text());
    return {};
  }
  return std::move(*ids);
}

}  // namespace zelm::engine
