// Service discovery: what this PC announces by mDNS, when it announces it
// again, and how the browse events of other devices become the addresses
// in LanState::visible_peers.
//
// The announcement is built fresh each time (device id, account tag when
// the account can be read, the open-offer flag) and registered only when it
// differs from the one registered last, and only once the TCP server
// listens. Browsing keeps, per device, the candidate addresses of its
// service in the order the sync connects to them: IPv4, then routable IPv6,
// then link-local IPv6; loopback and unspecified addresses are never
// candidates. A device announced under several full names stays visible
// until the last of them is removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/lan_handle.h"
#include "platform/mdns.h"
#include "platform/socket.h"

namespace zelm::agent {

// What the announcement is made of.
struct AnnouncementFacts {
  std::string device_id;
  std::optional<std::string> account_tag;  // 16 hex characters, with an account
  bool offer_open = false;
};

// The announcement for these facts.
MdnsAnnouncement announcement_for(const AnnouncementFacts& facts);
// This device's facts from the engine; every failure on the way to the
// account tag leaves it out.
AnnouncementFacts announcement_facts(engine::Core& core);
// announcement_for(announcement_facts(core)). Never fails.
MdnsAnnouncement mdns_announcement(engine::Core& core);

// The name without trailing periods and trailing ".local" parts, followed
// by ".local.": "_zelm._tcp", "_zelm._tcp.local" and "_zelm._tcp.local."
// all give "_zelm._tcp.local.".
std::string local_fqdn(std::string_view name);

// The record registered for an announcement on a port.
os::MdnsServiceInfo service_info(const MdnsAnnouncement& a, std::uint16_t port);

// Registers the announcement when it changed and the server listens; a
// failure goes to mdns_error, a success clears it.
void announce_mdns(LanHandle& lan);

// A discovered address as a connection candidate, with its preference
// class (0 IPv4, 1 routable IPv6, 2 link-local IPv6); nothing for loopback
// and unspecified addresses.
struct Candidate {
  int preference = 0;
  SocketAddress address;
};
std::optional<Candidate> candidate_address(const SocketAddress& discovered, std::uint16_t port);

// The candidates of one resolved service in connection order, each once.
std::vector<SocketAddress> candidate_list(const std::vector<SocketAddress>& discovered,
                                          std::uint16_t port);

// Reads browse events until the stream ends, keeping visible_peers and
// service_names; `became_visible` runs (outside the state lock) for a
// device that was not visible before. Clears browse_running at the end.
void mdns_browse_loop(LanHandle& lan, os::MdnsEventQueue& events,
                      const std::function<void(const std::string& device_id)>& became_visible);

}  // namespace zelm::agent
