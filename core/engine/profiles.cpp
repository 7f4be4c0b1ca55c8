/*
 * Converts between stored profile records and the view of a single device, and builds read-only
 * summaries of the account and its peers. Both ways of saving clean the view first and then run
 * store_profile inside a transaction; save_profile cleans before the transaction opens, while
 * update_profile has to clean inside it because its view is made from the record found there.
 * store_profile does its checks before it changes the documents, so a refusal leaves the set it
 * was given as it was. The summaries skip deleted records and work on documents that were already
 * loaded, or load them without a transaction.
 */
#include "core/engine/profiles.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/engine/core.h"
#include "core/engine/diagnostics.h"
#include "core/engine/lookups.h"
#include "core/engine/profile_input.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"
#include "core/unicode/utf8.h"
#include "platform/random.h"

namespace zelm::engine {
namespace {

// Profile edits on these platforms mark their entry as chosen on the device.
constexpr std::string_view kIosSelectionLocal = "local";

bool is_ios_family(std::string_view platform) {
  return platform == docs::platform_name(docs::Platform::ios) ||
         platform == docs::platform_name(docs::Platform::ipados);
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// An empty `wanted` gives true whatever `list` holds. only_tightens therefore needs its own test
// for a profile whose empty lists mean the whole screen.
bool contains_all(const std::vector<std::string>& list, const std::vector<std::string>& wanted) {
  return std::all_of(wanted.begin(), wanted.end(),
                     [&](const std::string& s) { return contains(list, s); });
}

// The message for the first text of the view that is not UTF-8: such a text
// would make config.json unreadable for every later transaction.
std::optional<std::string> find_bad_text(const ProfileView& v) {
  auto bad = [](std::string_view s) { return !unicode::is_valid_utf8(s); };
  auto message = [](std::string_view field) {
    return fmt::format(fmt::runtime(kNotUtf8Text), field);
  };
  // The fields are tested in a fixed order and the first bad one is named, so a view with a bad
  // name and a bad color reports "name".
  if (bad(v.id)) return message("id");
  if (bad(v.name)) return message("name");
  if (bad(v.icon)) return message("icon");
  if (bad(v.color)) return message("color");
  if (std::any_of(v.device_ids.begin(), v.device_ids.end(), bad)) return message("device_ids");
  if (std::any_of(v.apps.begin(), v.apps.end(), bad)) return message("apps");
  if (std::any_of(v.domains.begin(), v.domains.end(), bad)) return message("domains");
  return std::nullopt;
}

// Whether an edit only tightens the running block of `old` on this device.
bool only_tightens(const docs::ProfileRec& old, const ProfileView& edit,
                   std::string_view device_id, const std::optional<std::string>& platform) {
  // Stands in for a device without an entry. It is static so that the reference `lists` can bind
  // to it without a copy.
  static const docs::PerDevice kNoEntry;
  const auto entry = old.per_device.find(std::string(device_id));
  const docs::PerDevice& lists = entry == old.per_device.end() ? kNoEntry : entry->second;

  // Empty lists on a targeted device that listens mean that the whole screen is locked. Adding one
  // program would pass the subset tests below, since nothing is missing from the new lists, yet it
  // would shrink the lock from everything to that program.
  const bool whole_screen = platform && platform_listens(*platform) &&
                            profile_targets_device(old, device_id) && lists.apps.empty() &&
                            lists.domains.empty();
  if (whole_screen && (!edit.apps.empty() || !edit.domains.empty())) return false;

  // The old lists must be contained in the new ones, not the other way round: {a} to {a, b}
  // passes, {a, b} to {a} does not. The strictness test relies on the enum being ordered from
  // loose to strict. The duration must be equal, so even a longer one is refused, as is a change
  // between a limit and none.
  return contains_all(edit.apps, lists.apps) && contains_all(edit.domains, lists.domains) &&
         contains_all(edit.device_ids, old.device_ids) &&
         edit.strictness >= docs::strictness_from_name(old.strictness) &&
         edit.max_duration_min == old.max_duration_min;
}

}  // namespace

ProfileView profile_view(std::string_view device_id, const docs::ProfileRec& rec) {
  ProfileView v;
  v.id = rec.id;
  v.name = rec.name;
  v.icon = rec.icon;
  v.color = rec.color;
  v.device_ids = rec.device_ids;
  const auto entry = rec.per_device.find(std::string(device_id));
  if (entry != rec.per_device.end()) {
    v.apps = entry->second.apps;
    v.domains = entry->second.domains;
  }
  v.max_duration_min = rec.max_duration_min;
  v.strictness = docs::strictness_from_name(rec.strictness);
  return v;
}

Result<ProfileView, std::string> clean_profile_input(const ProfileView& input,
                                                     std::string_view device_id) {
  // Runs before any trimming or counting, so the steps below only see valid UTF-8. After it the
  // checks go name, duration, id, and the first failure decides the message.
  if (auto bad = find_bad_text(input)) return Err(std::move(*bad));

  ProfileView v;
  auto name = clean_profile_name(input.name);
  if (!name) return Err(std::move(name).error());
  v.name = std::move(*name);

  if (auto refused = check_max_duration(input.max_duration_min,
                                        input.strictness == docs::Strictness::strict)) {
    return Err(std::move(*refused));
  }
  v.max_duration_min = input.max_duration_min;
  v.strictness = input.strictness;

  auto id = clean_profile_id(input.id);
  if (!id) return Err(std::move(id).error());
  // An id of white space alone is empty after trimming and so gets a new UUID as well.
  v.id = id->empty() ? os::new_uuid_text() : std::move(*id);

  v.icon = trimmed_or(input.icon, kDefaultProfileIcon);
  v.color = trimmed_or(input.color, kDefaultProfileColor);

  v.apps = clean_entries(input.apps);
  v.domains = normalize_domains(input.domains);
  v.device_ids = clean_entries(input.device_ids);
  // Tested after cleaning, so a list of nothing but blank entries also falls back to this device.
  if (v.device_ids.empty()) v.device_ids.emplace_back(device_id);
  return v;
}

namespace {

// The part of save_profile inside the transaction: the cleaned view checked
// against the documents and stored in them.
Result<ProfileView, CoreError> store_profile(Core& core, docs::DocSet& docs,
                                             const ProfileView& edit) {
  const std::string& me = core.device_id();
  const std::int64_t now = docs.now_min;
  auto& profiles = docs.config.profiles;

  // Covers the id that clean_profile_input fills in for an empty list too: this device must itself
  // be found among the config's devices, or the save is refused.
  for (const auto& id : edit.device_ids) {
    if (find_device(docs.config.devices, id) == nullptr) {
      return Err(CoreError::invalid(fmt::format(fmt::runtime(kUnknownDeviceText), id)));
    }
  }

  std::optional<std::string> platform;
  if (const docs::DeviceRec* self = find_device(docs.config.devices, me)) {
    platform = self->platform;
  }

  // A copy, not the pointer: remove_profiles_with_id takes the record out of the list further
  // down, and `old` is still read after that for the block_start decision.
  std::optional<docs::ProfileRec> old;
  if (const docs::ProfileRec* found = find_profile(profiles, edit.id)) old = *found;

  // The lock rule needs an earlier record to compare with, so a profile without one is stored
  // without this test.
  if (old && within_max_duration(docs, edit.id, now) &&
      !only_tightens(*old, edit, me, platform)) {
    return Err(CoreError::locked());
  }

  docs::ProfileRec rec;
  rec.id = edit.id;
  rec.name = edit.name;
  rec.icon = edit.icon;
  rec.color = edit.color;
  rec.device_ids = edit.device_ids;
  // Starts from the entries of all devices, because the record replaces the old one whole; without
  // this copy the other devices would lose their lists. Only this device's entry is then
  // overwritten, and it is created if it was not there, even when the profile does not target this
  // device.
  if (old) rec.per_device = old->per_device;
  docs::PerDevice& mine = rec.per_device[me];
  mine.apps = edit.apps;
  mine.domains = edit.domains;
  if (platform && is_ios_family(*platform)) mine.ios_selection_ref = std::string(kIosSelectionLocal);
  rec.max_duration_min = edit.max_duration_min;
  rec.strictness = std::string(docs::strictness_name(edit.strictness));
  // Above deleted records of the id too: one deleted elsewhere with a later
  // clock must not win the merge against the profile made again under it.
  rec.updated_at = stamp_above_all(profiles, edit.id, now);
  rec.deleted = false;

  // Has to come after the stamp, which is worked out from the records of this id that are removed
  // here. Removing all of them before the push leaves one record for the id.
  remove_profiles_with_id(profiles, edit.id);
  profiles.push_back(rec);

  // This device joins a block that is already running.
  const auto st = docs.state.profiles.find(edit.id);
  // The state is kept apart from the profile, so a block can already be running when this device
  // is added. If a block runs with device_ids {A} and an edit on B makes it {A, B}, B logs its own
  // block_start; a later edit on B finds it listed before and logs nothing.
  const bool active = st != docs.state.profiles.end() && st->second.active;
  const bool listed_before = old && profile_targets_device(*old, me);
  if (active && !listed_before && profile_targets_device(rec, me)) {
    add_event(core, docs, docs::EventType::block_start, edit.id, now, std::nullopt,
              std::nullopt);
  }
  return profile_view(me, rec);
}

}  // namespace

Result<ProfileView, CoreError> save_profile(Core& core, const ProfileView& input) {
  auto cleaned = clean_profile_input(input, core.device_id());
  // Input that cannot be cleaned is refused here, without a transaction being started.
  if (!cleaned) return Err(CoreError::invalid(std::move(cleaned).error()));
  const ProfileView edit = std::move(*cleaned);
  return transact(core, [&](docs::DocSet& docs) { return store_profile(core, docs, edit); });
}

Result<bool, CoreError> update_profile(Core& core, std::string_view profile_id,
                                       const ProfileEdit& edit) {
  return transact(core, [&](docs::DocSet& docs) -> Result<bool, CoreError> {
    const docs::ProfileRec* found = find_profile(docs.config.profiles, profile_id);
    if (found == nullptr) return Err(CoreError::not_found());
    // The view holds copies, so it stays valid when store_profile removes the record `found`
    // points to. The edit should leave view.id alone: the record to replace is looked up by that
    // id, not by profile_id.
    ProfileView view = profile_view(core.device_id(), *found);
    // A success with the value false, which callers must tell apart from an error.
    if (edit(view) == EditStep::keep) return false;
    auto cleaned = clean_profile_input(view, core.device_id());
    if (!cleaned) return Err(CoreError::invalid(std::move(cleaned).error()));
    auto stored = store_profile(core, docs, *cleaned);
    if (!stored) return Err(std::move(stored).error());
    return true;
  });
}

AccountOverview account_overview(const Core& core) {
  AccountOverview out;
  out.device_id = core.device_id();
  auto docs = load_docs(core);
  if (!docs) {
    diagnostic(std::string(kDiagConfigUnreadable) + docs.error().text());
    return out;
  }
  return account_overview_of(core, docs->config);
}

AccountOverview account_overview_of(const Core& core, const docs::ConfigDoc& config) {
  AccountOverview out;
  out.device_id = core.device_id();
  for (const auto& d : config.devices) {
    if (d.deleted) continue;
    out.devices.push_back(DeviceView{d.id, d.name, docs::platform_from_name(d.platform)});
  }
  for (const auto& p : config.profiles) {
    if (!p.deleted) out.profiles.push_back(profile_view(core.device_id(), p));
  }
  for (const auto& m : config.murvs) {
    if (!m.deleted) out.murvs.push_back(MurvView{m.id, m.label, m.profile_id, m.uid, m.created_at});
  }
  return out;
}

std::string own_platform_name(const Core& core) {
  auto config = docs::load_config_doc(core.storage_dir());
  // Two cases end here: the load failed, or it succeeded but held no document.
  if (!config || !config->has_value()) return {};
  const docs::DeviceRec* self = find_device((*config)->devices, core.device_id());
  return self ? self->platform : std::string();
}

PeerStatus peer_status_entry(const docs::DeviceRec& device, const docs::PeerRec& peer,
                             std::string_view config_digest, std::string_view state_digest) {
  PeerStatus s;
  s.device_id = device.id;
  s.name = device.name;
  s.platform = docs::platform_from_name(device.platform);
  s.listens = platform_listens(device.platform);
  // Both acknowledgements must be present and equal to the current digests. A peer that has the
  // current config but an older state is not in sync.
  s.in_sync = peer.acked_config && *peer.acked_config == config_digest && peer.acked_state &&
              *peer.acked_state == state_digest;
  s.last_ok_at = peer.last_ok_at;
  s.last_attempt_at = peer.last_attempt_at;
  s.last_error = peer.last_error;
  return s;
}

std::vector<PeerStatus> peer_status_entries(const std::vector<docs::DeviceRec>& devices,
                                            const docs::PeersDoc& peers,
                                            std::string_view config_digest,
                                            std::string_view state_digest,
                                            std::string_view device_id) {
  // A default record for devices the peers document does not know; static, so that it is built
  // once and can be passed by reference.
  static const docs::PeerRec kNeverSynced;
  std::vector<PeerStatus> out;
  for (const auto& d : devices) {
    // The loop runs over the account's devices, so a peer record whose device is gone or deleted
    // yields no entry.
    if (d.deleted || d.id == device_id) continue;
    const auto it = peers.peers.find(d.id);
    out.push_back(peer_status_entry(d, it == peers.peers.end() ? kNeverSynced : it->second,
                                    config_digest, state_digest));
  }
  return out;
}

}  // namespace zelm::engine
