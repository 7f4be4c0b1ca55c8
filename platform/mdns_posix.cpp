// mDNS on Linux: the system's Avahi daemon, reached over D-Bus through
// libavahi-client with its threaded poll. The poll's thread runs every
// callback with the poll lock held; calls from other threads take that
// lock. Resolvers run per (interface, protocol) on which a service was
// seen; their addresses are merged per full name, so the browsing side
// sees one service with all its addresses.
#include "platform/mdns.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <map>
#include <tuple>

namespace zelm::os {
namespace {

std::string avahi_text(int error) { return std::string("mDNS: ") + avahi_strerror(error); }

std::string strip_dots(std::string s) {
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// "_zelm._tcp.local." -> type "_zelm._tcp", domain "local".
std::pair<std::string, std::string> split_type(const std::string& fq) {
  std::string s = strip_dots(fq);
  std::size_t dot = s.find('.');
  if (dot != std::string::npos) dot = s.find('.', dot + 1);
  if (dot == std::string::npos) return {s, "local"};
  return {s.substr(0, dot), s.substr(dot + 1)};
}

std::vector<MdnsProperty> read_txt(AvahiStringList* txt) {
  std::vector<MdnsProperty> out;
  for (AvahiStringList* l = txt; l != nullptr; l = avahi_string_list_get_next(l)) {
    const std::string entry(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                            avahi_string_list_get_size(l));
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      out.push_back({entry, std::nullopt});
    } else {
      out.push_back({entry.substr(0, eq), entry.substr(eq + 1)});
    }
  }
  // avahi keeps the list last-added first; give it in record order.
  return {out.rbegin(), out.rend()};
}

std::optional<SocketAddress> read_address(const AvahiAddress* a, AvahiIfIndex interface) {
  if (a == nullptr) return std::nullopt;
  if (a->proto == AVAHI_PROTO_INET) {
    std::array<std::uint8_t, 4> b{};
    std::memcpy(b.data(), &a->data.ipv4.address, 4);
    return SocketAddress::v4(b, 0);
  }
  if (a->proto == AVAHI_PROTO_INET6) {
    std::array<std::uint8_t, 16> b{};
    std::memcpy(b.data(), a->data.ipv6.address, 16);
    return SocketAddress::v6(b, 0, 0, interface < 0 ? 0u : static_cast<std::uint32_t>(interface));
  }
  return std::nullopt;
}

class AvahiMdns;
struct Browse;

struct ResolveContext {
  Browse* browse;
  std::string full_name;
  std::pair<AvahiIfIndex, AvahiProtocol> where;
};

// One running browse: its queue and what its resolvers found.
struct Browse {
  AvahiMdns* owner = nullptr;
  std::string type;
  std::string domain;
  std::string fq_type;
  AvahiServiceBrowser* browser = nullptr;
  std::shared_ptr<MdnsEventQueue> queue;

  struct Seen {
    AvahiServiceResolver* resolver = nullptr;
    std::unique_ptr<ResolveContext> context;  // the resolver's user data
    std::optional<SocketAddress> address;
    std::uint16_t port = 0;
    std::vector<MdnsProperty> txt;
  };
  // full name -> (interface, protocol) -> what was resolved there
  std::map<std::string, std::map<std::pair<AvahiIfIndex, AvahiProtocol>, Seen>> services;
};

class AvahiMdns final : public MdnsComponent {
 public:
  ~AvahiMdns() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    // With the poll stopped no callback runs: free everything directly.
    if (client_ != nullptr) avahi_client_free(client_);  // frees browsers, resolvers, groups
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
    for (auto& b : browses_) b->queue->close();
  }

  Result<void, std::string> start() {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) return Err(std::string("mDNS: cannot create the event loop"));
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), static_cast<AvahiClientFlags>(0),
                               &AvahiMdns::on_client, this, &error);
    if (client_ == nullptr) return Err(avahi_text(error));
    if (avahi_threaded_poll_start(poll_) < 0)
      return Err(std::string("mDNS: cannot start the event loop"));
    return {};
  }

  Result<std::shared_ptr<MdnsEventQueue>, std::string> browse(const std::string& fq) override {
    auto b = std::make_unique<Browse>();
    b->owner = this;
    std::tie(b->type, b->domain) = split_type(fq);
    b->fq_type = fq;
    b->queue = std::make_shared<MdnsEventQueue>();
    Locked lock(poll_);
    b->browser = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                           b->type.c_str(), b->domain.c_str(),
                                           static_cast<AvahiLookupFlags>(0), &AvahiMdns::on_browse,
                                           b.get());
    if (b->browser == nullptr) return Err(avahi_text(avahi_client_errno(client_)));
    MdnsEvent started;
    started.kind = MdnsEvent::Kind::SearchStarted;
    started.service_type = fq;
    b->queue->push(std::move(started));
    auto queue = b->queue;
    browses_.push_back(std::move(b));
    return queue;
  }

  Result<void, std::string> register_service(const MdnsServiceInfo& info) override {
    Locked lock(poll_);
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client_, &AvahiMdns::on_group, this);
      if (group_ == nullptr) return Err(avahi_text(avahi_client_errno(client_)));
    } else {
      avahi_entry_group_reset(group_);
    }
    const auto [type, domain] = split_type(info.service_type);
    const std::string host = strip_dots(info.host_name);
    // This instance's own host name, with the addresses of the host's
    // interfaces; without any (only loopback) the daemon's host name stands.
    const bool own_host = !host.empty() && add_host_addresses(host) > 0;

    AvahiStringList* txt = nullptr;
    for (const auto& p : info.properties) {
      std::string entry = p.key;
      if (p.value) entry += "=" + *p.value;
      txt = avahi_string_list_add_arbitrary(txt, reinterpret_cast<const std::uint8_t*>(entry.data()),
                                            entry.size());
    }
    txt = avahi_string_list_reverse(txt);
    int rc = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        info.instance_name.c_str(), type.c_str(), domain.c_str(),
        own_host ? host.c_str() : nullptr, info.port, txt);
    avahi_string_list_free(txt);
    if (rc >= 0) rc = avahi_entry_group_commit(group_);
    if (rc < 0) {
      avahi_entry_group_reset(group_);
      return Err(avahi_text(rc));
    }
    return {};
  }

 private:
  struct Locked {
    explicit Locked(AvahiThreadedPoll* p) : p_(p) { avahi_threaded_poll_lock(p_); }
    ~Locked() { avahi_threaded_poll_unlock(p_); }
    AvahiThreadedPoll* p_;
  };

  int add_host_addresses(const std::string& host) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return 0;
    int added = 0;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
        continue;
      AvahiAddress a{};
      if (i->ifa_addr->sa_family == AF_INET) {
        a.proto = AVAHI_PROTO_INET;
        a.data.ipv4.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        a.proto = AVAHI_PROTO_INET6;
        std::memcpy(a.data.ipv6.address, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      const unsigned index = ::if_nametoindex(i->ifa_name);
      if (index == 0) continue;
      if (avahi_entry_group_add_address(group_, static_cast<AvahiIfIndex>(index), a.proto,
                                        AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &a) >= 0)
        ++added;
    }
    ::freeifaddrs(list);
    return added;
  }

  static void on_client(AvahiClient* /*c*/, AvahiClientState state, void* self) {
    if (state != AVAHI_CLIENT_FAILURE) return;
    // The daemon went away: every browse ends.
    for (auto& b : static_cast<AvahiMdns*>(self)->browses_) stop(*b);
  }

  static void on_group(AvahiEntryGroup*, AvahiEntryGroupState, void*) {}

  static void stop(Browse& b) {
    MdnsEvent e;
    e.kind = MdnsEvent::Kind::SearchStopped;
    e.service_type = b.fq_type;
    b.queue->push(std::move(e));
  }

  static std::string full_name_of(const char* name, const char* type, const char* domain) {
    char buf[AVAHI_DOMAIN_NAME_MAX];
    if (avahi_service_name_join(buf, sizeof buf, name, type, domain) < 0) return {};
    return std::string(buf) + ".";
  }

  static void on_browse(AvahiServiceBrowser* /*sb*/, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiBrowserEvent event, const char* name, const char* type,
                        const char* domain, AvahiLookupResultFlags /*flags*/, void* ctx) {
    auto* b = static_cast<Browse*>(ctx);
    if (event == AVAHI_BROWSER_FAILURE) {
      stop(*b);
      return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    const std::string full = full_name_of(name, type, domain);
    if (full.empty()) return;
    const auto where = std::make_pair(interface, protocol);
    if (event == AVAHI_BROWSER_NEW) {
      auto& seen = b->services[full];
      const bool first = seen.empty();
      if (seen.count(where) != 0) return;
      auto& s = seen[where];
      s.context = std::make_unique<ResolveContext>(ResolveContext{b, full, where});
      s.resolver = avahi_service_resolver_new(
          avahi_service_browser_get_client(b->browser), interface, protocol, name, type, domain,
          protocol, static_cast<AvahiLookupFlags>(0), &AvahiMdns::on_resolve, s.context.get());
      if (first) {
        MdnsEvent e;
        e.kind = MdnsEvent::Kind::ServiceFound;
        e.service_type = b->fq_type;
        e.full_name = full;
        b->queue->push(std::move(e));
      }
      return;
    }
    // Removed on one (interface, protocol).
    auto it = b->services.find(full);
    if (it == b->services.end()) return;
    auto at = it->second.find(where);
    if (at == it->second.end()) return;
    const bool had_address = at->second.address.has_value();
    if (at->second.resolver != nullptr) avahi_service_resolver_free(at->second.resolver);
    it->second.erase(at);
    if (it->second.empty()) {
      b->services.erase(it);
      MdnsEvent e;
      e.kind = MdnsEvent::Kind::ServiceRemoved;
      e.service_type = b->fq_type;
      e.full_name = full;
      b->queue->push(std::move(e));
    } else if (had_address) {
      report(*b, full);
    }
  }

  static void on_resolve(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
                         AvahiResolverEvent event, const char* /*name*/, const char* /*type*/,
                         const char* /*domain*/, const char* /*host*/, const AvahiAddress* a,
                         std::uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags /*flags*/,
                         void* ctx) {
    auto* rc = static_cast<ResolveContext*>(ctx);
    auto it = rc->browse->services.find(rc->full_name);
    if (it == rc->browse->services.end()) return;
    auto at = it->second.find(rc->where);
    if (at == it->second.end() || at->second.resolver != r) return;
    if (event != AVAHI_RESOLVER_FOUND) return;  // a failure keeps what was found before
    at->second.address = read_address(a, interface);
    at->second.port = port;
    at->second.txt = read_txt(txt);
    report(*rc->browse, rc->full_name);
  }

  // One resolved event for a full name: the addresses of every place it
  // was resolved, TXT and port of the latest.
  static void report(Browse& b, const std::string& full) {
    auto it = b.services.find(full);
    if (it == b.services.end()) return;
    MdnsEvent e;
    e.kind = MdnsEvent::Kind::ServiceResolved;
    e.service_type = b.fq_type;
    e.full_name = full;
    bool any = false;
    for (const auto& [where, s] : it->second) {
      if (!s.address) continue;
      any = true;
      e.addresses.push_back(*s.address);
      e.port = s.port;
      e.properties = s.txt;
    }
    if (any) b.queue->push(std::move(e));
  }

  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  std::vector<std::unique_ptr<Browse>> browses_;
};

}  // namespace

Result<std::unique_ptr<MdnsComponent>, std::string> create_system_mdns() {
  auto m = std::make_unique<AvahiMdns>();
  if (auto r = m->start(); !r) return Err(r.error());
  return std::unique_ptr<MdnsComponent>(std::move(m));
}

}  // namespace zelm::os
