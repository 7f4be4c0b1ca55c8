// Profiles as the desktop app edits them, and the read views of the account.
//
// A profile record holds the block lists of every device of the account; the
// desktop app sees and edits only this device's lists (a ProfileView). Every
// edit ends in save_profile: the texts are cleaned first (profile_input.h),
// then, in one transaction, the device ids are checked, the lock rule keeps
// a running block from being loosened, this device's entry is replaced (the
// other devices' entries stay as they are), and the record moves to the end
// of the list with an `updated_at` above every earlier record of its id, so
// that the record-by-record merge between devices prefers it.
//
// The lock rule, while the profile blocks: an edit may only tighten. Every
// program, domain and device of the old profile must stay, the strictness
// must not go down, the maximum duration must not change, and a profile that
// locks this PC's whole screen must not turn into a list block.
//
// account_overview and own_platform_name read the documents without the
// lock and never fail; the peer status entries are built from documents the
// caller has read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/peers_doc.h"
#include "core/engine/error.h"
#include "platform/result.h"

namespace zelm::engine {

class Core;

// One profile as seen from this device; the input and the result of
// save_profile. An empty `id` in the input makes a new profile.
struct ProfileView {
  std::string id;
  std::string name;
  std::string icon;
  std::string color;
  std::vector<std::string> device_ids;
  std::vector<std::string> apps;     // this device's programs
  std::vector<std::string> domains;  // this device's domains
  std::optional<std::uint32_t> max_duration_min;  // none: unlimited
  docs::Strictness strictness = docs::Strictness::normal;
  bool operator==(const ProfileView&) const = default;
};

struct DeviceView {
  std::string id;
  std::string name;
  docs::Platform platform = docs::Platform::ios;
  bool operator==(const DeviceView&) const = default;
};

struct MurvView {
  std::string id;
  std::string label;
  std::optional<std::string> profile_id;
  std::optional<std::string> uid;
  std::int64_t created_at = 0;
  bool operator==(const MurvView&) const = default;
};

// The records that are not deleted, in file order.
struct AccountOverview {
  std::string device_id;
  std::vector<DeviceView> devices;
  std::vector<ProfileView> profiles;
  std::vector<MurvView> murvs;
  bool operator==(const AccountOverview&) const = default;
};

// Another device of the account as the sync pass and the desktop app see it.
struct PeerStatus {
  std::string device_id;
  std::string name;
  docs::Platform platform = docs::Platform::ios;
  bool listens = false;  // it accepts LAN connections
  bool in_sync = false;  // it acknowledged our current config and state
  std::optional<std::int64_t> last_ok_at;
  std::optional<std::int64_t> last_attempt_at;
  std::optional<std::string> last_error;
  bool operator==(const PeerStatus&) const = default;
};

// The record as seen from `device_id`: its lists for that device, empty
// when it has no entry.
ProfileView profile_view(std::string_view device_id, const docs::ProfileRec& rec);

// Steps of save_profile that need no documents: the view with its texts in
// stored form (an empty id replaced by a new UUID, empty device ids by this
// device), or the message of the Invalid error.
Result<ProfileView, std::string> clean_profile_input(const ProfileView& input,
                                                     std::string_view device_id);

// Creates or changes a profile; gives it as stored. Invalid (with its
// message), Locked, or the storage error of the transaction.
Result<ProfileView, CoreError> save_profile(Core& core, const ProfileView& input);

// What an edit made of the profile: store it, or leave everything as it is.
enum class EditStep { save, keep };
// Changes the view of the profile as the transaction found it. Runs under
// the store lock: it may only look at and change the view.
using ProfileEdit = std::function<EditStep(ProfileView& view)>;

// Edits a profile as it is now rather than as it was read earlier: inside
// one transaction the live profile with exactly this id (byte for byte) is
// taken, `edit` changes it, and the result is checked and stored as
// save_profile stores a view. So two edits at once both count, and a change
// merged from another device in between is kept. true: stored; false: the
// edit kept it as it was (nothing written); NotFound when no live profile
// has the id; otherwise save_profile's errors.
Result<bool, CoreError> update_profile(Core& core, std::string_view profile_id,
                                       const ProfileEdit& edit);

// A read-only snapshot. When the documents cannot be read: one diagnostic
// line, and this device's id with three empty lists.
AccountOverview account_overview(const Core& core);
// The same snapshot of documents already read.
AccountOverview account_overview_of(const Core& core, const docs::ConfigDoc& config);

// The platform text of this device's record; "" when there is none or
// config.json cannot be read.
std::string own_platform_name(const Core& core);

// One device's entry: in sync exactly when its record acknowledged both
// current digests.
PeerStatus peer_status_entry(const docs::DeviceRec& device, const docs::PeerRec& peer,
                             std::string_view config_digest, std::string_view state_digest);

// The entries of every live device other than `device_id`, in file order (a
// device listed twice is listed twice); a device without a PeerRec counts as
// never synced.
std::vector<PeerStatus> peer_status_entries(const std::vector<docs::DeviceRec>& devices,
                                            const docs::PeersDoc& peers,
                                            std::string_view config_digest,
                                            std::string_view state_digest,
                                            std::string_view device_id);

}  // namespace zelm::engine
