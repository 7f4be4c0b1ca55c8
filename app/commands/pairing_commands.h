// The commands of pairing and of this PC's place in the account:
// pairing_offer (open an offer and show its join link as a QR code),
// cancel_pairing, clear_paired (forget the name of the device that has just
// joined), remove_device, leave_account and sync_now. The work is the
// engine's and the LAN part's; these fix the order of the calls and how a
// failure reaches the page. None sets a notice on success; a changed
// document schedules its LAN sync through the engine's change callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "agent/lan_handle.h"
#include "platform/result.h"

namespace zelm::app::commands {

// The LAN part's operations the commands call.
struct LanCalls {
  // Registers this device's mDNS announcement again when it changed.
  std::function<void(agent::LanHandle&)> announce_mdns;
  // Starts a sync session with every paired device that listens; forced:
  // also with those in sync, after clearing their back-off.
  std::function<void(const std::shared_ptr<agent::LanHandle>&, bool force)> lan_sync_pass;
};
LanCalls system_lan_calls();

// What the pairing overlay shows.
struct PairingOffer {
  std::string qr;  // the join link, which the QR code holds
  std::string code;
  std::int64_t expires_at = 0;
  std::string svg;
  bool operator==(const PairingOffer&) const = default;
};
// {"qr":…,"code":…,"expiresAt":…,"svg":…}
std::string to_json(const PairingOffer& offer);

// The open offer (the same one while it is open) or a new one; announced by
// mDNS whatever the outcome. An engine failure is also the notice; a link
// no QR code holds fails with "data too long" and leaves the offer open.
Result<PairingOffer, std::string> pairing_offer(agent::Agent& agent, const LanCalls& lan);
void cancel_pairing(agent::Agent& agent, const LanCalls& lan);
void clear_paired(agent::Agent& agent);
Result<void, std::string> remove_device(agent::Agent& agent, std::string_view id);
// Announces by mDNS also after a failure (the record then stays as it was).
Result<void, std::string> leave_account(agent::Agent& agent, const LanCalls& lan);
void sync_now(agent::Agent& agent, const LanCalls& lan);

}  // namespace zelm::app::commands
