// The LAN part of the tray app as one shared handle: what the TCP server,
// the sync passes, the outbound sessions, the retry timer, the debounced
// sync and service discovery share, and the callback that hears how every
// session ended.
//
// The agent creates the handle idle together with itself: the engine handle
// and this device's id, every LanState field empty, absent or false, no
// mDNS service, sync_generation 0, no event callback until the agent
// installs its own. Nothing runs before lan_start; every thread of the LAN
// part then holds the handle through its own shared_ptr.
//
// Locks: lan_state_mutex only for short reads and updates of `lan_state`,
// never across network I/O, engine calls, thread starts or the callback;
// where both are needed, lan_state_mutex before mdns_mutex. The callback
// mutex is held only to copy the callback reference, which is then called
// outside every lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/engine/core.h"
#include "core/lan/session.h"
#include "platform/mdns.h"
#include "platform/socket.h"

namespace zelm::agent {

// The running mDNS announcer and browser (platform/mdns.h).
using MdnsComponent = os::MdnsComponent;

// Where a device can be reached: an IPv4 address with a port, or an IPv6
// address with a port, flow information (always 0) and a scope id.
using SocketAddress = os::SocketAddress;

// What this device announces by mDNS. Equal when the type, the instance
// name and the TXT properties (as a map: order does not count) are equal.
struct MdnsAnnouncement {
  std::string service_type;
  std::string instance_name;
  std::map<std::string, std::string> properties;
  bool operator==(const MdnsAnnouncement&) const = default;
};

// The status and bookkeeping of the LAN part, behind lan_state_mutex.
struct LanState {
  // The last failure to start the TCP server; cleared when it runs.
  std::optional<std::string> listen_error;
  // The last mDNS failure (start, browse or registration).
  std::optional<std::string> mdns_error;
  // What is registered by mDNS now.
  std::optional<MdnsAnnouncement> last_announcement;
  // Devices that discovery sees, with their addresses in connection order.
  std::map<std::string, std::vector<SocketAddress>> visible_peers;
  // Discovered service full name -> device id.
  std::map<std::string, std::string> service_names;
  // Devices with an outbound session thread running.
  std::set<std::string> syncing_peers;
  // Devices asked for while their session thread was running.
  std::set<std::string> resync_wanted;
  // Sessions in a row that ended Synced while the device stayed out of sync.
  std::map<std::string, std::uint32_t> failure_counts;
  // Back-off deadlines on the process's monotonic clock (not the engine's).
  std::map<std::string, std::chrono::steady_clock::time_point> retry_at;
  // The port the TCP server listens on; present means listening.
  std::optional<std::uint16_t> listen_port;
  bool retry_timer_running = false;
  bool browse_running = false;
};

using LanEventCallback = std::function<void(const lan::SessionOutcome&)>;

// One inbound connection being served. While it is in its handshake the
// server may mark it displaced to make room for a newer connection; its
// session thread then ends it within a poll interval. Once it passed the
// handshake it is never displaced. Each side moves the state only from
// Handshake (compare and exchange), so the two never disagree.
struct InboundSlot {
  enum class State { Handshake, Authenticated, Displaced };
  explicit InboundSlot(std::string address_) : address(std::move(address_)) {}
  const std::string address;  // the remote IP address, without the port
  std::atomic<State> state{State::Handshake};
};

// The inbound connections being served now, oldest first, behind their own
// mutex (never held with lan_state_mutex).
struct InboundSlots {
  std::mutex mutex;
  std::condition_variable freed;                    // a slot was released
  std::vector<std::shared_ptr<InboundSlot>> live;   // guarded by mutex
  // A refused connection was reported since a slot was last released.
  bool refusal_reported = false;                    // guarded by mutex

  std::size_t count() {
    std::lock_guard lock(mutex);
    return live.size();
  }
};

struct LanDeps;

struct LanHandle : std::enable_shared_from_this<LanHandle> {
  LanHandle(std::string own_device_id_, std::shared_ptr<engine::Core> core_)
      : own_device_id(std::move(own_device_id_)), core(std::move(core_)) {}
  LanHandle(const LanHandle&) = delete;
  LanHandle& operator=(const LanHandle&) = delete;

  const std::string own_device_id;  // the engine's device id
  const std::shared_ptr<engine::Core> core;

  mutable std::mutex lan_state_mutex;
  LanState lan_state;  // guarded by lan_state_mutex

  std::mutex mdns_mutex;
  std::shared_ptr<MdnsComponent> mdns_service;  // guarded by mdns_mutex; null until lan_start

  // Counter of scheduled syncs; only grows.
  std::atomic<std::uint64_t> sync_generation{0};

  // Set once by lan_start (lan_service.h): the clock, threads and engine
  // calls of the LAN part; none before it started.
  std::atomic<std::shared_ptr<const LanDeps>> deps;
  // Inbound sessions being served now.
  InboundSlots inbound;

  std::mutex event_callback_mutex;
  std::shared_ptr<const LanEventCallback> event_callback;  // guarded by event_callback_mutex
};

// The idle handle for this engine: own_device_id is the engine's device id.
std::shared_ptr<LanHandle> new_lan_handle(std::shared_ptr<engine::Core> core);

// Replaces the event callback; an empty function removes it.
void set_event_callback(LanHandle& lan, LanEventCallback callback);

// Hands one outcome to the event callback (nothing when there is none),
// called outside the callback mutex.
void report_lan_event(LanHandle& lan, const lan::SessionOutcome& outcome);

// Asks for a re-announcement and a sync pass 150 ms from now: adds 1 to
// sync_generation and starts the debounced sync for that value, which does
// its work only when no later call came meanwhile. Any thread may call it,
// also an engine transaction's change callback.
void schedule_sync(LanHandle& lan);

}  // namespace zelm::agent
