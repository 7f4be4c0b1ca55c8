// Taking devices out of the account: removing another device, and this PC
// leaving the account. Neither frees the user from a block that holds.
//
// mark_device_removed marks the device's records deleted in the shared
// configuration (the change reaches the other devices by sync) and takes the
// device out of every profile. forget_account resets every document to a
// device without an account, keeping only this device's own record, and
// empties the account key; the device signing key stays, so the PC keeps
// its identity when it joins again.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/docs/doc_set.h"
#include "core/engine/error.h"
#include "platform/result.h"

namespace zelm::engine {

class Core;

inline constexpr std::string_view kCannotRemoveSelfText = "cannot remove this device";
inline constexpr std::string_view kAccountKeyNotErasedText =
    "secret store did not erase the account key";

// The blocks that hold on this device at `now`: profile id to the block's
// start, for every active state whose profile is live, lists this device
// and has not run past its maximum duration.
std::map<std::string, std::int64_t> active_profile_set(const Core& core,
                                                       const docs::DocSet& docs,
                                                       std::int64_t now);

// This PC leaves the account. Under one hold of the store lock: Locked when
// a block holds on this device (nothing written); otherwise config.json
// keeps only this device's record (its live record as it was, else a new
// one with the name and platform the handle was opened with), state.json
// no profiles (both versions one higher), and events.json, local.json and
// peers.json start empty. Then the account key is emptied and read back
// (Storage "secret store did not erase the account key" when it is still
// there), the key cache is cleared, the pairing offer is released and the
// change callback runs. A write
// failure gives its Storage error; what was written before it stays.
Result<void, CoreError> forget_account(Core& core);

// Removes another device from the account in one transaction: Invalid
// "cannot remove this device" for this device's own id, NotFound when no
// live record has the id, Locked (nothing changed) while a profile that
// lists it is blocking. Otherwise every record with the id is marked
// deleted (without its public key), the id leaves every live profile (a
// profile left without devices moves to this device) and the device's entry
// in peers.json is dropped, a failure of that last step being ignored.
// Each changed record's `updated_at` becomes now, or one second above its
// previous value when that is later, so that the removal wins the merge.
Result<void, CoreError> mark_device_removed(Core& core, std::string_view device_id);

}  // namespace zelm::engine
