// The LAN service: the network side of the tray app. It carries the
// protocol sessions of core/lan over TCP:
//   - a server on 0.0.0.0 (and [::] beside it) that runs one responder
//     session per inbound connection, at most 16 at once and 4 from one
//     address, each on its own thread; a connection beyond a bound
//     displaces the oldest session still in its handshake, and with none
//     to displace it is refused (reported once until a slot frees);
//     binding is retried every 3 s until it succeeds;
//   - the sync pass, which starts one outbound session thread per paired
//     device that listens and (unless forced) is out of sync, connecting to
//     the addresses discovery found for it;
//   - the back-off of devices whose sessions end Synced while they stay out
//     of sync (2, 4, ... 60 s from the third such session on), with one
//     retry timer thread;
//   - the debounced sync: schedule_sync asks for a re-announcement and a
//     sync pass 150 ms after the last call.
// Every session outcome goes to the handle's event callback. A session
// that has not passed its handshake within 10 s, or not finished within
// 60 s, is closed, whatever its reads do: strangers that trickle bytes
// cannot hold a slot for long.
//
// Everything the service needs of the machine and of the engine's peer
// bookkeeping comes through LanDeps, so the scheduler runs under a test's
// clock and with a test's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/lan_handle.h"
#include "agent/texts.h"
#include "core/lan/session.h"
#include "platform/mdns.h"
#include "platform/socket.h"

namespace zelm::agent {

using MonoTime = std::chrono::steady_clock::time_point;

// What the sync pass needs to know of one other device of the account.
struct PeerView {
  std::string device_id;
  bool listens = false;  // its platform accepts LAN connections
  bool in_sync = false;  // it acknowledged this device's configuration and state
};

struct LanDeps {
  std::function<MonoTime()> now;                                 // the monotonic clock
  std::function<void(std::chrono::milliseconds)> sleep;          // on that clock
  // Starts a detached thread; false when none could be started.
  std::function<bool(std::function<void()>)> spawn;
  std::function<Result<os::Socket, os::OsError>(const SocketAddress&, std::uint32_t timeout_ms)>
      connect;
  os::MdnsFactory create_mdns;                                   // empty: no mDNS at all
  // How long a session may run before it is closed, and how long it may
  // take to pass its handshake.
  std::chrono::milliseconds session_limit{kLanSessionLimitMs};
  std::chrono::milliseconds handshake_limit{kLanHandshakeLimitMs};
  // The other devices of the account (an empty list when the documents
  // cannot be read), and the bookkeeping of a device not reached.
  std::function<std::vector<PeerView>(engine::Core&)> peer_status_list;
  std::function<void(engine::Core&, const std::string& device_id, std::string_view error)>
      record_peer_result;
  // The digests of this device's configuration and state now; none when
  // the documents cannot be read.
  std::function<std::optional<lan::OwnDigests>(engine::Core&)> own_digests;
  // The body of one outbound sync thread; lan_connect_peer unless a test
  // watches the pass.
  std::function<void(const std::shared_ptr<LanHandle>&, const std::string& device_id)> connect_peer;
};

// The machine's clock and threads, real sockets, the system's mDNS, the
// engine's peer status.
LanDeps system_lan_deps();

// ZELM_LAN_PORT's text as a port: a decimal number from 0 to 65535 with an
// optional leading "+"; everything else (unset included) gives 0.
std::uint16_t lan_port_from_text(const std::optional<std::string>& text);

struct LanStartOptions {
  std::optional<std::uint16_t> port;  // none: ZELM_LAN_PORT
  bool mdns = true;                   // false: no announcement, no browsing
};

// Starts the LAN part once: the server, mDNS (announcement and browsing),
// a first forced sync pass. Problems show in the handle's LanState.
void lan_start(const std::shared_ptr<LanHandle>& lan, LanStartOptions options = {},
               LanDeps deps = system_lan_deps());

// The pieces, for the agent, the harness and tests.
void lan_server_start(const std::shared_ptr<LanHandle>& lan, std::uint16_t port);
void lan_sync_pass(const std::shared_ptr<LanHandle>& lan, bool force);
void lan_connect_peer(const std::shared_ptr<LanHandle>& lan, const std::string& device_id);
void start_retry_timer(const std::shared_ptr<LanHandle>& lan, MonoTime deadline);
void debounced_sync(const std::shared_ptr<LanHandle>& lan, std::uint64_t generation);
// schedule_sync (lan_handle.h) for a handle held by shared_ptr.
void schedule_sync(const std::shared_ptr<LanHandle>& lan);

// Time-outs and no-delay on a connected socket, each failure ignored.
void set_socket_options(os::Socket& socket);

// The limits of one session, on the real monotonic clock.
struct SessionLimits {
  std::chrono::steady_clock::time_point end;        // the whole session
  std::chrono::steady_clock::time_point handshake;  // until it passed its handshake
  // An inbound session's slot: marked authenticated once the handshake is
  // passed; while it is not, the session ends soon after it was displaced.
  InboundSlot* slot = nullptr;
};
// Limits from now by the handle's deps.
SessionLimits session_limits(const LanDeps& deps, InboundSlot* slot = nullptr);

// Drives one session over a connected socket until it finishes, the
// connection ends, a limit passes or its slot is displaced. An accepted
// pairing is settled on `core` after its answer was written. No wait for
// the store lock inside the session lasts past the session's end.
lan::SessionOutcome run_session(os::Socket& socket, lan::LanSession& session, engine::Core& core,
                                const SessionLimits& limits);

lan::SessionOutcome failed_outcome(const std::string& device_id, lan::LanErrorKind reason,
                                   std::string_view detail);

// The joining side of a pairing (what a phone that scanned the join link
// does), for the harness and tests: sends `pair` to the first of the
// addresses that connects (none given: the offering device's addresses in
// visible_peers) and takes the answer; gives the offering device's id or
// the failure's text.
Result<std::string, std::string> join_pairing(const std::shared_ptr<LanHandle>& lan,
                                              std::string_view link_text,
                                              std::vector<SocketAddress> addresses);

// ---- The server's decision on a new connection (under the slots' mutex)

struct Admission {
  enum class Kind {
    Admit,     // a slot is free
    Displace,  // make room by displacing `victim`, then look again
    Wait,      // a displaced session is leaving: wait for its slot
    Refuse,    // every session in the way is past its handshake
  };
  Kind kind = Kind::Admit;
  std::shared_ptr<InboundSlot> victim;
};
// A connection from `address` beside the sessions served now (oldest first):
// one address holding kLanMaxInboundPerAddress slots makes room among its
// own, a full server among all; the oldest still in its handshake goes.
Admission plan_admission(const std::vector<std::shared_ptr<InboundSlot>>& live,
                         std::string_view address);

// ---- The scheduler's decisions on LanState (called under the state lock)

// What the sync pass does with one device.
struct PassStep {
  enum class Kind { RetryTimer, Resync, Start, NotVisible };
  Kind kind = Kind::NotVisible;
  MonoTime deadline{};      // RetryTimer
  bool browse_running = false;  // NotVisible
};
PassStep plan_pass_entry(LanState& st, const std::string& device_id, bool force, MonoTime now);

// The back-off after the n-th Synced session in a row that left the
// device out of sync: none for 1 and 2, then 2^(n-2) s, at most 60 s.
std::optional<std::chrono::seconds> backoff_delay(std::uint32_t n);

// How one attempt ended, as its bookkeeping sees it.
struct AttemptEnd {
  bool in_sync = false;  // the device acknowledged this device's current documents
  bool synced = false;   // the session ended Synced
  // This device's configuration or state changed after the session sent
  // them, by something other than the session's own merges: the device is
  // out of sync through no fault of the session.
  bool changed_since_sent = false;
};

// The bookkeeping after one attempt; gives the deadline for which a retry
// timer is to be started. A Synced session that left the device out of
// sync counts towards the back-off, unless this device's documents changed
// since it sent them.
std::optional<MonoTime> after_attempt(LanState& st, const std::string& device_id,
                                      const AttemptEnd& end, MonoTime now);

// Whether the session thread makes one more attempt at once: the device is
// out of sync, has no deadline, and a sync was asked for meanwhile or this
// device's documents changed since the session sent them. When not, the
// device leaves syncing_peers.
bool attempt_again(LanState& st, const std::string& device_id, const AttemptEnd& end);

}  // namespace zelm::agent
