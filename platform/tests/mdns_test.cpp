// The system's mDNS component where this machine has none: creating it
// fails with a text that names what is missing, and nothing hangs.
// (Announcing and browsing between two hosts run in the LAN end-to-end
// test, inside network namespaces with their own daemons.)
#include "platform/mdns.h"

#include <gtest/gtest.h>

#include "platform/env.h"

namespace zelm::os {
namespace {

TEST(Mdns, MissingResponderGivesAText) {
  // Linux: a system bus that does not exist. Windows: wine's dnsapi.dll,
  // which lacks the DNS-SD functions; a real Windows has them.
  ASSERT_TRUE(set_env("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zelm-test-bus").ok());
  auto m = create_system_mdns();
  ASSERT_TRUE(unset_env("DBUS_SYSTEM_BUS_ADDRESS").ok());
  if (m) GTEST_SKIP() << "this system has an mDNS responder without D-Bus";
  EXPECT_EQ(m.error().rfind("mDNS: ", 0), 0u) << m.error();
  EXPECT_GT(m.error().size(), 6u);
}

TEST(Mdns, QueueEndsAfterSearchStopped) {
  MdnsEventQueue q;
  MdnsEvent found;
  found.kind = MdnsEvent::Kind::ServiceFound;
  q.push(found);
  MdnsEvent stop;
  stop.kind = MdnsEvent::Kind::SearchStopped;
  q.push(stop);
  q.push(found);  // after the stop: dropped
  ASSERT_EQ(q.next()->kind, MdnsEvent::Kind::ServiceFound);
  ASSERT_EQ(q.next()->kind, MdnsEvent::Kind::SearchStopped);
  EXPECT_FALSE(q.next().has_value());
}

}  // namespace
}  // namespace zelm::os
