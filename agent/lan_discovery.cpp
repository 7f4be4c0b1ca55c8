/*
 * Builds this device's mDNS announcement from engine facts, registers it when it changes, and
 * turns the browse events of other devices into ordered connection addresses. On the way out,
 * announce_mdns gathers the facts before it takes a lock, then compares, registers and records the
 * result under lan_state_mutex and mdns_mutex. On the way in, mdns_browse_loop filters each
 * resolved service through device_of and candidate_list and updates service_names and
 * visible_peers together under lan_state_mutex. The server's port must be in LanState and the mDNS
 * service in the handle before an announcement goes out.
 */
#include "agent/lan_discovery.h"

#include <algorithm>
#include <tuple>

#include "agent/texts.h"
#include "core/docs/doc_set.h"
#include "core/engine/account.h"
#include "core/lan/pairing_offer.h"
#include "core/unicode/utf8.h"

namespace zelm::agent {

MdnsAnnouncement announcement_for(const AnnouncementFacts& facts) {
  MdnsAnnouncement a;
  a.service_type = std::string(kMdnsServiceType);
  // The name carries just the start of the device id; the full id travels in the TXT properties,
  // where a browsing device reads it.
  a.instance_name = std::string(kMdnsInstancePrefix) +
                    facts.device_id.substr(0, std::min(kMdnsInstanceIdChars, facts.device_id.size()));
  a.properties[std::string(kTxtDevice)] = facts.device_id;
  if (facts.account_tag) a.properties[std::string(kTxtAccount)] = *facts.account_tag;
  if (facts.offer_open) a.properties[std::string(kTxtOffer)] = std::string(kTxtOfferOpen);
  return a;
}

namespace {

// An offer a device may still answer: before its expiry, not used up.
bool pairing_offer_open(engine::Core& core) {
  const std::int64_t now = core.clock().now();
  auto slot = core.pending_offer().lock();
  return slot->has_value() && lan::offer_is_open(**slot, now);
}

}  // namespace

AnnouncementFacts announcement_facts(engine::Core& core) {
  AnnouncementFacts f;
  f.device_id = core.device_id();
  if (auto keys = engine::account_keys(core)) {
    if (auto docs = engine::load_docs(core); docs && docs->local.account_id)
      f.account_tag = crypto::account_tag(*keys);
  }
  f.offer_open = pairing_offer_open(core);
  return f;
}

MdnsAnnouncement mdns_announcement(engine::Core& core) {
  return announcement_for(announcement_facts(core));
}

std::string local_fqdn(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  // The periods go first, or "name.local." would not match the suffix here. The size test keeps
  // the subtraction from wrapping on short names.
  while (name.size() >= kMdnsLocalSuffix.size() &&
         name.substr(name.size() - kMdnsLocalSuffix.size()) == kMdnsLocalSuffix)
    name.remove_suffix(kMdnsLocalSuffix.size());
  std::string out(name);
  out += kMdnsLocalSuffix;
  out += '.';
  return out;
}

os::MdnsServiceInfo service_info(const MdnsAnnouncement& a, std::uint16_t port) {
  os::MdnsServiceInfo info;
  info.service_type = local_fqdn(a.service_type);
  info.instance_name = a.instance_name;
  info.host_name = a.instance_name;
  info.host_name += kMdnsLocalSuffix;
  info.host_name += '.';
  info.port = port;
  for (const auto& [k, v] : a.properties) info.properties.push_back({k, v});
  return info;
}

void announce_mdns(LanHandle& lan) {
  MdnsAnnouncement next = mdns_announcement(*lan.core);
  std::lock_guard state_lock(lan.lan_state_mutex);
  LanState& st = lan.lan_state;
  if (!st.listen_port) return;
  if (st.last_announcement && *st.last_announcement == next) return;
  std::lock_guard mdns_lock(lan.mdns_mutex);
  if (!lan.mdns_service) return;
  auto r = lan.mdns_service->register_service(service_info(next, *st.listen_port));
  if (r) {
    st.last_announcement = std::move(next);
    st.mdns_error.reset();
  } else {
    // last_announcement keeps its old value, so the next call with this announcement tries again.
    st.mdns_error = r.error();
  }
}

namespace {

// Tests for fe80::/10: the mask keeps the top two bits of the second byte, so fe80 and febf match
// and fec0 does not.
bool is_link_local(const SocketAddress& a) { return a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80; }

bool all_zero_but_last(const SocketAddress& a, std::uint8_t last) {
  for (std::size_t i = 0; i < 15; ++i)
    if (a.bytes[i] != 0) return false;
  return a.bytes[15] == last;
}

// The order of candidates: class, IPv4 before IPv6, then address, port,
// flow and scope id.
auto order_key(const Candidate& c) {
  return std::make_tuple(c.preference, c.address.is_v4() ? 0 : 1, c.address.bytes, c.address.port,
                         c.address.flow, c.address.scope_id);
}

}  // namespace

std::optional<Candidate> candidate_address(const SocketAddress& d, std::uint16_t port) {
  if (d.is_v4()) {
    if (d.bytes[0] == 127) return std::nullopt;
    if (d.bytes[0] == 0 && d.bytes[1] == 0 && d.bytes[2] == 0 && d.bytes[3] == 0) return std::nullopt;
    return Candidate{0, SocketAddress::v4({d.bytes[0], d.bytes[1], d.bytes[2], d.bytes[3]}, port)};
  }
  if (all_zero_but_last(d, 0) || all_zero_but_last(d, 1)) return std::nullopt;
  if (is_link_local(d)) return Candidate{2, SocketAddress::v6(d.bytes, port, 0, d.scope_id)};
  // The scope id is dropped for a routable address, so the same one seen on two interfaces becomes
  // a single candidate. A link-local address keeps it, since it is ambiguous without its
  // interface.
  return Candidate{1, SocketAddress::v6(d.bytes, port, 0, 0)};
}

std::vector<SocketAddress> candidate_list(const std::vector<SocketAddress>& discovered,
                                          std::uint16_t port) {
  std::vector<Candidate> cs;
  for (const auto& d : discovered)
    if (auto c = candidate_address(d, port)) cs.push_back(*c);
  std::sort(cs.begin(), cs.end(),
            [](const Candidate& a, const Candidate& b) { return order_key(a) < order_key(b); });
  std::vector<SocketAddress> out;
  // Sorting put equal addresses side by side, so comparing with the last one kept is enough to
  // drop duplicates.
  for (const auto& c : cs)
    if (out.empty() || !(out.back() == c.address)) out.push_back(c.address);
  return out;
}

namespace {

// The value of TXT key "d" (the key compared without regard to ASCII case).
std::optional<std::string> device_of(const std::vector<os::MdnsProperty>& props) {
  for (const auto& p : props) {
    if (p.key.size() != kTxtDevice.size()) continue;
    if (std::tolower(static_cast<unsigned char>(p.key[0])) != kTxtDevice[0]) continue;
    // The first matching key decides: a missing, empty or badly encoded value rejects the service,
    // even if the key occurs again later.
    if (!p.value || p.value->empty() || !unicode::is_valid_utf8(*p.value)) return std::nullopt;
    return p.value;
  }
  return std::nullopt;
}

}  // namespace

void mdns_browse_loop(LanHandle& lan, os::MdnsEventQueue& events,
                      const std::function<void(const std::string& device_id)>& became_visible) {
  using Kind = os::MdnsEvent::Kind;
  while (auto e = events.next()) {
    if (e->kind == Kind::SearchStopped) break;
    if (e->kind == Kind::ServiceResolved) {
      auto device = device_of(e->properties);
      if (!device || *device == lan.own_device_id) continue;
      auto list = candidate_list(e->addresses, e->port);
      if (list.empty()) continue;
      bool was_visible;
      {
        std::lock_guard lock(lan.lan_state_mutex);
        LanState& st = lan.lan_state;
        st.service_names[e->full_name] = *device;
        was_visible = st.visible_peers.count(*device) != 0;
        st.visible_peers[*device] = std::move(list);
      }
      // The callback runs after the lock is released because it can start a sync pass, which takes
      // lan_state_mutex again.
      if (!was_visible && became_visible) became_visible(*device);
    } else if (e->kind == Kind::ServiceRemoved) {
      std::lock_guard lock(lan.lan_state_mutex);
      LanState& st = lan.lan_state;
      auto it = st.service_names.find(e->full_name);
      if (it == st.service_names.end()) continue;
      // Copied, because the erase below destroys the string it comes from.
      const std::string device = it->second;
      st.service_names.erase(it);
      // With names A and B for one device, removing A leaves the device visible, and removing B
      // then drops its addresses.
      const bool still_named = std::any_of(st.service_names.begin(), st.service_names.end(),
                                           [&](const auto& kv) { return kv.second == device; });
      if (!still_named) st.visible_peers.erase(device);
    }
  }
  // From here a sync pass no longer records a device as not found merely because discovery has not
  // seen it.
  std::lock_guard lock(lan.lan_state_mutex);
  lan.lan_state.browse_running = false;
}

}  // namespace zelm::agent
