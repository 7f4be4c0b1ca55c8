// Service discovery: the announcement and when it is registered, the name
// form, the candidate addresses and their order, and how browse events
// become visible devices (with a fake mDNS component).
#include "agent/lan_discovery.h"

#include <gtest/gtest.h>

#include "agent/tests/fake_mdns.h"
#include "core/engine/account.h"
#include "core/engine/tests/account_fixture.h"
#include "core/lan/pairing_offer.h"

namespace zelm::agent {
namespace {

using os::MdnsProperty;
using test::ip;

// Just the leading 0f3c2a9e of the long id goes into the two names, while a short id such as abc
// is used whole. The full id travels in the "d" property, so a browser must take the device from
// there and not from the name.
TEST(MdnsNames, InstanceAndHostNameFromTheDeviceId) {
  struct Case {
    std::string device_id, instance, host;
  };
  const Case cases[] = {
      {"0f3c2a9e-77aa-4c1d-9e1f-0123456789ab", "zelm-0f3c2a9e", "zelm-0f3c2a9e.local."},
      {"abc", "zelm-abc", "zelm-abc.local."},
  };
  for (const auto& c : cases) {
    // With the second field empty and the third false, "d" is the single property expected below.
    auto a = announcement_for({c.device_id, std::nullopt, false});
    EXPECT_EQ(a.service_type, "_zelm._tcp");
    EXPECT_EQ(a.instance_name, c.instance);
    auto info = service_info(a, 4711);
    EXPECT_EQ(info.host_name, c.host);
    EXPECT_EQ(info.service_type, "_zelm._tcp.local.");
    EXPECT_EQ(info.port, 4711);
    EXPECT_EQ(info.properties, (std::vector<MdnsProperty>{{"d", c.device_id}}));
  }
}

// The suffix is normalised, not just appended: trailing dots and repeated ".local" labels collapse
// into one ".local.". It is matched as a whole label, so "x.locals" keeps its ending and becomes
// "x.locals.local.".
TEST(MdnsNames, LocalFqdn) {
  const std::pair<std::string, std::string> cases[] = {
      {"_zelm._tcp", "_zelm._tcp.local."},
      {"_zelm._tcp.local", "_zelm._tcp.local."},
      {"_zelm._tcp.local.", "_zelm._tcp.local."},
      {"_zelm._tcp.local.local..", "_zelm._tcp.local."},
      {"", ".local."},
      {"x.locals", "x.locals.local."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(local_fqdn(in), out) << in;
}

class Discovery : public engine::test::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    lan_ = new_lan_handle(core_);
  }
  // Tests that skip this call run without an mDNS component. The service writes to mdns_, so the
  // record can be read from outside.
  void start_mdns() {
    std::lock_guard lock(lan_->mdns_mutex);
    lan_->mdns_service = std::make_shared<test::FakeMdns>(mdns_);
  }
  // Sets the port in the shared state without opening a socket; announce_mdns registers nothing
  // until it is there.
  void listen(std::uint16_t port) {
    std::lock_guard lock(lan_->lan_state_mutex);
    lan_->lan_state.listen_port = port;
  }
  // Returns a copy taken under the lock, so expectations never hold the mutex that the code under
  // test needs.
  LanState state() {
    std::lock_guard lock(lan_->lan_state_mutex);
    return lan_->lan_state;
  }
  // Properties of the newest registration. A key without a value reads as "", and an empty map can
  // also mean that nothing was registered.
  std::map<std::string, std::string> last_txt() {
    std::lock_guard lock(mdns_->mutex);
    std::map<std::string, std::string> out;
    if (mdns_->registered.empty()) return out;
    for (const auto& p : mdns_->registered.back().properties) out[p.key] = p.value.value_or("");
    return out;
  }

  std::shared_ptr<LanHandle> lan_;
  std::shared_ptr<test::FakeMdnsRecord> mdns_ = std::make_shared<test::FakeMdnsRecord>();
};

TEST_F(Discovery, TxtFollowsAccountAndOffer) {
  start_mdns();
  listen(7000);
  announce_mdns(*lan_);
  EXPECT_EQ(last_txt(), (std::map<std::string, std::string>{{"d", me()}}));

  join();
  announce_mdns(*lan_);
  auto keys = engine::account_keys(*core_);
  ASSERT_TRUE(keys.ok());
  const std::string tag = crypto::account_tag(*keys);
  EXPECT_EQ(last_txt(), (std::map<std::string, std::string>{{"d", me()}, {"a", tag}}));

  ASSERT_TRUE(lan::create_pairing_offer(*core_).ok());
  announce_mdns(*lan_);
  EXPECT_EQ(last_txt(), (std::map<std::string, std::string>{{"d", me()}, {"a", tag}, {"p", "1"}}));

  // An offer that merely expired goes at the next announcement.
  clock_->advance(601);
  announce_mdns(*lan_);
  EXPECT_EQ(last_txt(), (std::map<std::string, std::string>{{"d", me()}, {"a", tag}}));
  // Each of the four calls differed from the one before it: d, then d+a, then d+a+p, then d+a
  // again. The last equals the second, yet it registers, because the comparison is with the latest
  // announcement and not with earlier ones.
  EXPECT_EQ(mdns_->registrations(), 4u);
  EXPECT_FALSE(state().mdns_error.has_value());
}

TEST_F(Discovery, RegistersOnlyWhenListeningAndChanged) {
  start_mdns();
  announce_mdns(*lan_);  // the port is not bound yet
  EXPECT_EQ(mdns_->registrations(), 0u);

  listen(7000);
  announce_mdns(*lan_);
  // Same port and same properties as the call before, so this one must not register again.
  announce_mdns(*lan_);
  EXPECT_EQ(mdns_->registrations(), 1u);
  EXPECT_TRUE(state().last_announcement.has_value());
}

TEST_F(Discovery, RegistrationFailureIsShownAndRetried) {
  start_mdns();
  listen(7000);
  mdns_->fail_register = "mDNS: Bad state";
  announce_mdns(*lan_);
  EXPECT_EQ(state().mdns_error, "mDNS: Bad state");
  // A refused registration must not be remembered as announced, or the unchanged retry below would
  // be skipped.
  EXPECT_FALSE(state().last_announcement.has_value());

  mdns_->fail_register.clear();
  announce_mdns(*lan_);
  EXPECT_EQ(mdns_->registrations(), 1u);
  EXPECT_FALSE(state().mdns_error.has_value());
}

TEST_F(Discovery, WithoutComponentNothingIsRegistered) {
  // The port is set so that the absent component is the one thing that prevents registration.
  listen(7000);
  announce_mdns(*lan_);
  EXPECT_FALSE(state().last_announcement.has_value());
}

TEST(Candidates, OrderAndUnusableAddresses) {
  struct Case {
    std::string name;
    std::vector<os::SocketAddress> discovered;
    std::vector<std::string> expected;  // as text, in connection order
  };
  const Case cases[] = {
      {"the three classes",
       {ip("fe80::1%7"), ip("2001:db8::5"), ip("192.168.1.20")},
       {"192.168.1.20:7000", "[2001:db8::5]:7000", "[fe80::1%7]:7000"}},
      {"loopback and unspecified only", {ip("127.0.0.1"), ip("::1"), ip("0.0.0.0"), ip("::")}, {}},
      {"127/8 is loopback", {ip("127.1.2.3"), ip("10.0.0.2")}, {"10.0.0.2:7000"}},
      {"IPv4 by number, duplicates once",
       {ip("192.168.1.20"), ip("10.0.0.9"), ip("192.168.1.20"), ip("9.255.0.1")},
       {"9.255.0.1:7000", "10.0.0.9:7000", "192.168.1.20:7000"}},
      {"routable IPv6 loses its scope",
       {ip("2001:db8::5%3"), ip("2001:db8::4")},
       {"[2001:db8::4]:7000", "[2001:db8::5]:7000"}},
      {"link-local keeps its scope, ordered by it",
       {ip("fe80::1%9"), ip("fe80::1%2"), ip("febf::1%1")},
       {"[fe80::1%2]:7000", "[fe80::1%9]:7000", "[febf::1%1]:7000"}},
      {"fec0:: is not link-local", {ip("fec0::1%4")}, {"[fec0::1]:7000"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& a : candidate_list(c.discovered, 7000)) got.push_back(a.text());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(Discovery, BrowseEventsKeepVisiblePeers) {
  std::vector<std::string> woke;
  auto& q = *mdns_->queue;
  const std::string other = "peer-0000-1111";
  // The device's own announcement comes back through browsing and must not make it its own peer.
  q.push(test::resolved("zelm-me._zelm._tcp.local.", {{"d", me()}}, {ip("192.168.1.2")}, 7000));
  // This and the next three carry no usable id: invalid UTF-8, an empty value, no value, and no
  // "d" key. They leave neither a peer nor a service name behind.
  q.push(test::resolved("bad-1", {{"d", std::string("\xff\xfe", 2)}}, {ip("192.168.1.3")}, 7000));
  q.push(test::resolved("bad-2", {{"d", ""}}, {ip("192.168.1.3")}, 7000));
  q.push(test::resolved("bad-3", {{"d", std::nullopt}}, {ip("192.168.1.3")}, 7000));
  q.push(test::resolved("bad-4", {{"x", "y"}}, {ip("192.168.1.3")}, 7000));
  // The id is valid, but no candidate address remains, so the device stays invisible.
  q.push(test::resolved("lo", {{"d", "loop-only"}}, {ip("127.0.0.1"), ip("::1")}, 7000));
  // The upper-case key must match too, since property keys are compared without regard to case.
  q.push(test::resolved("one", {{"D", other}}, {ip("192.168.1.9"), ip("fe80::9%3")}, 7000));
  // A second name for the same device replaces its addresses instead of adding to them.
  q.push(test::resolved("two", {{"d", other}}, {ip("10.0.0.9")}, 7100));
  // Removing "one" must keep the device, because "two" still maps to it.
  q.push(test::removed("one"));
  // Closing lets the loop drain the queued events and return, so it can run on the test's own
  // thread.
  q.close();
  {
    std::lock_guard lock(lan_->lan_state_mutex);
    // Set beforehand so that the final check proves the loop clears it on exit.
    lan_->lan_state.browse_running = true;
  }
  mdns_browse_loop(*lan_, q, [&](const std::string& d) { woke.push_back(d); });

  LanState st = state();
  EXPECT_EQ(woke, std::vector<std::string>{other});  // the second name only refreshes
  ASSERT_EQ(st.visible_peers.size(), 1u);
  // Guards the lookup below, where operator[] would insert an empty entry for a missing key.
  ASSERT_EQ(st.visible_peers.count(other), 1u);
  EXPECT_EQ(st.visible_peers[other], std::vector<os::SocketAddress>{ip("10.0.0.9", 7100)});
  EXPECT_EQ(st.service_names, (std::map<std::string, std::string>{{"two", other}}));
  EXPECT_FALSE(st.browse_running);
}

TEST_F(Discovery, DeviceGoesWithItsLastName) {
  auto& q = *mdns_->queue;
  q.push(test::resolved("one", {{"d", "peer"}}, {ip("192.168.1.9")}, 7000));
  q.push(test::resolved("two", {{"d", "peer"}}, {ip("192.168.1.9")}, 7000));
  q.push(test::removed("one"));
  // A name that was never resolved is ignored.
  q.push(test::removed("unknown"));
  q.push(test::removed("two"));
  os::MdnsEvent stop;
  // The queue stays open here, so this event is what makes the loop return.
  stop.kind = os::MdnsEvent::Kind::SearchStopped;
  q.push(stop);
  // The wake callback may be empty even when a device becomes visible.
  mdns_browse_loop(*lan_, q, nullptr);
  EXPECT_TRUE(state().visible_peers.empty());
  EXPECT_TRUE(state().service_names.empty());
}

}  // namespace
}  // namespace zelm::agent
