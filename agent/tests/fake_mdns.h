// An mDNS component for tests: records what is registered, fails when told
// to, and hands out one event queue that the test fills.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mdns.h"

namespace zelm::agent::test {

// The test and the FakeMdns share this record through a shared_ptr, so the test can still read it
// after the component is destroyed. The mutex guards the two lists and the failure texts while
// browse and register_service run; a test that reads or changes these from another thread must
// hold it too.
struct FakeMdnsRecord {
  std::mutex mutex;
  std::vector<os::MdnsServiceInfo> registered;
  std::vector<std::string> browsed;
  std::string fail_register;  // not empty: register_service fails with it
  std::string fail_browse;    // not empty: browse fails with it
  std::shared_ptr<os::MdnsEventQueue> queue = std::make_shared<os::MdnsEventQueue>();

  std::size_t registrations() {
    std::lock_guard lock(mutex);
    return registered.size();
  }
};

class FakeMdns final : public os::MdnsComponent {
 public:
  explicit FakeMdns(std::shared_ptr<FakeMdnsRecord> record) : r_(std::move(record)) {}
  // Closes the queue for everyone who got it from browse, since they all hold the same one.
  ~FakeMdns() override { r_->queue->close(); }

  Result<std::shared_ptr<os::MdnsEventQueue>, std::string> browse(const std::string& type) override {
    std::lock_guard lock(r_->mutex);
    // Checked before the type is stored, so `browsed` holds successful calls only;
    // register_service keeps the same rule for `registered`.
    if (!r_->fail_browse.empty()) return Err(r_->fail_browse);
    r_->browsed.push_back(type);
    return r_->queue;
  }
  Result<void, std::string> register_service(const os::MdnsServiceInfo& info) override {
    std::lock_guard lock(r_->mutex);
    if (!r_->fail_register.empty()) return Err(r_->fail_register);
    r_->registered.push_back(info);
    return {};
  }

 private:
  std::shared_ptr<FakeMdnsRecord> r_;
};

// Builds the event only; it reaches a browser once the test puts it into the record's queue.
inline os::MdnsEvent resolved(std::string full_name, std::vector<os::MdnsProperty> txt,
                              std::vector<os::SocketAddress> addresses, std::uint16_t port) {
  os::MdnsEvent e;
  e.kind = os::MdnsEvent::Kind::ServiceResolved;
  e.service_type = "_zelm._tcp.local.";
  e.full_name = std::move(full_name);
  e.properties = std::move(txt);
  e.addresses = std::move(addresses);
  e.port = port;
  return e;
}

inline os::MdnsEvent removed(std::string full_name) {
  os::MdnsEvent e;
  e.kind = os::MdnsEvent::Kind::ServiceRemoved;
  e.service_type = "_zelm._tcp.local.";
  e.full_name = std::move(full_name);
  return e;
}

// The parse result is dereferenced unchecked, so `text` must be a valid IP address.
inline os::SocketAddress ip(const char* text, std::uint16_t port = 0) {
  return *os::parse_ip(text, port);
}

}  // namespace zelm::agent::test
