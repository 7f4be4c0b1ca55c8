// TCP sockets on loopback: both listeners on one port, a stream in both
// directions, the end of the stream, time-outs, refused connections, and
// the textual form of addresses.
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <thread>

namespace zelm::os {
namespace {

constexpr std::uint32_t kWait = 3000;

TEST(SocketAddressText, WritesAndReadsTheUsualForms) {
  struct Case {
    std::string in;
    std::uint16_t port;
    std::string text;  // "" means: refused
  };
  const Case cases[] = {
      {"192.168.1.20", 7000, "192.168.1.20:7000"},
      {"0.0.0.0", 0, "0.0.0.0:0"},
      {"2001:db8::5", 7000, "[2001:db8::5]:7000"},
      {"fe80::1%7", 80, "[fe80::1%7]:80"},
      {"::", 1, "[::]:1"},
      {"::1", 1, "[::1]:1"},
      {"2001:0DB8:0:0:1:0:0:1", 5, "[2001:db8::1:0:0:1]:5"},  // first longest run
      {"1:0:0:2:0:0:0:3", 5, "[1:0:0:2::3]:5"},
      {"1:2:3:4:5:6:7:0", 5, "[1:2:3:4:5:6:7:0]:5"},          // one zero group stays
      {"::ffff:10.0.0.1", 5, "[::ffff:a00:1]:5"},
      {"256.1.1.1", 5, ""},
      {"1.2.3", 5, ""},
      {"01.2.3.4", 5, ""},
      {"1.2.3.4.5", 5, ""},
      {"1::2::3", 5, ""},
      {"1:2:3:4:5:6:7:8:9", 5, ""},
      {"12345::", 5, ""},
      {"fe80::1%x", 5, ""},
      {"host.local", 5, ""},
      {"", 5, ""},
  };
  for (const auto& c : cases) {
    auto a = parse_ip(c.in, c.port);
    if (c.text.empty()) {
      EXPECT_FALSE(a.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.in;
    EXPECT_EQ(a->text(), c.text) << c.in;
    EXPECT_EQ(parse_ip(a->ip_text(), c.port), a) << c.in;  // reads back its own text
  }
}

// A listener on loopback of the given family and a connected pair.
struct Pair {
  Listener listener;
  Socket client;
  Socket server;
};

Pair connected_pair(const SocketAddress& loopback) {
  Pair p;
  auto l = listen_tcp(loopback);
  EXPECT_TRUE(l.ok()) << (l ? "" : l.error().text());
  if (!l) return p;
  p.listener = std::move(*l);
  auto bound = p.listener.local_address();
  EXPECT_TRUE(bound.ok());
  if (!bound) return p;
  EXPECT_NE(bound->port, 0);
  auto c = connect_tcp(*bound, kWait);
  EXPECT_TRUE(c.ok()) << (c ? "" : c.error().text());
  if (!c) return p;
  p.client = std::move(*c);
  auto s = p.listener.accept_for(kWait);
  EXPECT_TRUE(s.ok() && s->has_value());
  if (s && *s) p.server = std::move(**s);
  return p;
}

std::string read_some(Socket& s) {
  char buf[256];
  auto n = s.read(buf, sizeof buf);
  EXPECT_TRUE(n.ok()) << (n ? "" : n.error().text());
  return n ? std::string(buf, *n) : std::string();
}

class SocketStream : public ::testing::TestWithParam<SocketAddress> {};

TEST_P(SocketStream, CarriesBytesBothWaysAndEnds) {
  Pair p = connected_pair(GetParam());
  ASSERT_TRUE(p.server.valid());
  ASSERT_TRUE(p.client.set_no_delay(true).ok());
  ASSERT_TRUE(p.client.write_all("hello").ok());
  EXPECT_EQ(read_some(p.server), "hello");
  ASSERT_TRUE(p.server.write_all("back").ok());
  EXPECT_EQ(read_some(p.client), "back");

  auto peer = p.server.peer_address();
  auto local = p.client.local_address();
  ASSERT_TRUE(peer.ok() && local.ok());
  EXPECT_EQ(peer->port, local->port);
  EXPECT_EQ(peer->family, GetParam().family);

  // A large write is carried whole while the other side reads.
  const std::string big(1 << 20, 'x');
  std::thread writer([&] { EXPECT_TRUE(p.client.write_all(big).ok()); });
  std::size_t got = 0;
  char buf[65536];
  while (got < big.size()) {
    auto n = p.server.read(buf, sizeof buf);
    ASSERT_TRUE(n.ok() && *n > 0);
    got += *n;
  }
  writer.join();
  EXPECT_EQ(got, big.size());

  ASSERT_TRUE(p.client.shutdown_write().ok());
  char one;
  auto end = p.server.read(&one, 1);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);
}

TEST_P(SocketStream, ReadTimesOutOnSilence) {
  Pair p = connected_pair(GetParam());
  ASSERT_TRUE(p.server.valid());
  ASSERT_TRUE(p.server.set_read_timeout(100).ok());
  ASSERT_TRUE(p.server.set_write_timeout(100).ok());
  char buf[16];
  auto n = p.server.read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_FALSE(n.error().text().empty());
  // After the time-out the stream still works.
  ASSERT_TRUE(p.client.write_all("late").ok());
  EXPECT_EQ(read_some(p.server), "late");
}

INSTANTIATE_TEST_SUITE_P(Loopback, SocketStream,
                         ::testing::Values(SocketAddress::loopback_v4(0),
                                           *parse_ip("::1", 0)),
                         [](const auto& p) { return p.param.is_v4() ? "V4" : "V6"; });

TEST(SocketListen, Ipv4AndIpv6ShareAPortButNotTwoOfOneFamily) {
  auto v4 = listen_tcp(SocketAddress::any_v4(0));
  ASSERT_TRUE(v4.ok()) << v4.error().text();
  const std::uint16_t port = v4->local_address()->port;
  auto v6 = listen_tcp(SocketAddress::any_v6(port));
  EXPECT_TRUE(v6.ok()) << (v6 ? "" : v6.error().text());

  auto again = listen_tcp(SocketAddress::any_v4(port));
  ASSERT_FALSE(again.ok());
  EXPECT_FALSE(again.error().text().empty());
}

TEST(SocketConnect, RefusedPortFailsWithTheSystemText) {
  // A port that was free a moment ago and has no listener now.
  std::uint16_t port;
  {
    auto l = listen_tcp(SocketAddress::loopback_v4(0));
    ASSERT_TRUE(l.ok());
    port = l->local_address()->port;
  }
  auto c = connect_tcp(SocketAddress::loopback_v4(port), kWait);
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().code, 0);
  EXPECT_NE(c.error().text().find("(os error"), std::string::npos);
}

TEST(SocketListen, AcceptForGivesNothingWhenNoOneConnects) {
  auto l = listen_tcp(SocketAddress::loopback_v4(0));
  ASSERT_TRUE(l.ok());
  auto s = l->accept_for(50);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(s->has_value());
}

}  // namespace
}  // namespace zelm::os
