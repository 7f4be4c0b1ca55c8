// The mDNS / DNS-SD component: announces one service of this device and
// browses for services of a type, on the system's own responder (the Avahi
// daemon on Linux, the DNS-SD API of dnsapi.dll on Windows), which does the
// multicast work on UDP port 5353 on its own thread.
//
// An MdnsComponent is created once; dropping it stops its registration and
// ends every browse stream it gave. Browse events arrive on an
// MdnsEventQueue that the browsing thread reads with next(); the queue ends
// (next() gives nothing) after a SearchStopped event or when the component
// goes. Every failure is an English text that the LAN status shows as it is.
//
// A service seen on several interfaces or address families is reported as
// one resolved service with the addresses of all of them; it is removed
// once it is gone from every one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/socket.h"

namespace zelm::os {

// One TXT entry: a key and, unless the entry is the bare key, its value
// (raw bytes, not necessarily UTF-8).
struct MdnsProperty {
  std::string key;
  std::optional<std::string> value;
  friend bool operator==(const MdnsProperty&, const MdnsProperty&) = default;
};

// What is registered.
struct MdnsServiceInfo {
  std::string service_type;   // fully qualified: "_zelm._tcp.local."
  std::string instance_name;  // "zelm-0f3c2a9e"
  std::string host_name;      // "zelm-0f3c2a9e.local."; its address records are published too
  std::uint16_t port = 0;
  std::vector<MdnsProperty> properties;
};

struct MdnsEvent {
  enum class Kind { SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped };
  Kind kind = Kind::SearchStarted;
  std::string service_type;
  // The service's full name ("zelm-0f3c2a9e._zelm._tcp.local."): found,
  // resolved, removed.
  std::string full_name;
  // Resolved only: the TXT record, the addresses (port 0; an IPv6 one with
  // the scope id of the interface it was seen on) and the service's port.
  std::vector<MdnsProperty> properties;
  std::vector<SocketAddress> addresses;
  std::uint16_t port = 0;
};

// A blocking queue of browse events between the component's thread and
// the browsing thread.
class MdnsEventQueue {
 public:
  void push(MdnsEvent e) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      const bool stop = e.kind == MdnsEvent::Kind::SearchStopped;
      events_.push_back(std::move(e));
      if (stop) closed_ = true;
    }
    cv_.notify_all();
  }
  // Ends the stream; events already queued are still read.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The next event; nothing once the stream has ended and is empty.
  std::optional<MdnsEvent> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !events_.empty(); });
    if (events_.empty()) return std::nullopt;
    MdnsEvent e = std::move(events_.front());
    events_.pop_front();
    return e;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<MdnsEvent> events_;
  bool closed_ = false;
};

class MdnsComponent {
 public:
  virtual ~MdnsComponent() = default;
  // Starts browsing for a fully qualified service type ("_zelm._tcp.local.").
  virtual Result<std::shared_ptr<MdnsEventQueue>, std::string> browse(
      const std::string& service_type) = 0;
  // Announces the service; a record with the same instance and type
  // replaces the one registered before.
  virtual Result<void, std::string> register_service(const MdnsServiceInfo& info) = 0;
};

// Creates a component; fails with a text.
using MdnsFactory = std::function<Result<std::unique_ptr<MdnsComponent>, std::string>()>;

// The system's responder: the Avahi daemon over D-Bus (Linux), the DNS-SD
// functions of dnsapi.dll (Windows 10 1809 and later).
Result<std::unique_ptr<MdnsComponent>, std::string> create_system_mdns();

}  // namespace zelm::os
