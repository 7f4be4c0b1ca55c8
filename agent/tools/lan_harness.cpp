// lan_harness: the LAN part of the tray app without the desktop app, for
// tests and for checking the protocol from outside.
//
//   lan_harness --data DIR [--port N] [--name NAME] [--no-mdns] [--new-account] [--offer]
//
// Starts the agent on DIR as the tray app would (ZELM_DATA_DIR=DIR), then
// the LAN part. Standard output carries one compact JSON object per line:
// first {"port":N,"device_id":"…"} once the IPv4 listener is bound (with
// "link", "code" and "expires_at" after --offer), then one line per session
// outcome and one answer per command read from standard input:
//   offer | cancel | join LINK [HOST PORT] | peer ID HOST PORT | sync
//   | activate ID | deactivate ID
// At the end of its input or on SIGTERM it exits 0.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/lan_discovery.h"
#include "agent/lan_service.h"
#include "agent/texts.h"
#include "core/engine/account.h"
#include "core/engine/leave.h"
#include "core/engine/rules.h"
#include "core/engine/saturate.h"
#include "core/json/writer.h"
#include "core/lan/frame.h"
#include "core/lan/merge.h"
#include "core/lan/pairing.h"
#include "core/lan/pairing_offer.h"
#include "core/lan/random_account.h"
#include "platform/env.h"
#include "platform/file.h"

namespace zelm::agent {
namespace {

std::mutex out_mutex;

// One line, written whole and flushed.
void emit(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// A compact JSON object built field by field.
class Obj {
 public:
  Obj& str(std::string_view key, std::string_view v) {
    field(key);
    json::append_quoted(out_, v);
    return *this;
  }
  Obj& opt(std::string_view key, const std::optional<std::string>& v) {
    if (!v) return raw(key, "null");
    return str(key, *v);
  }
  Obj& num(std::string_view key, std::int64_t v) { return raw(key, std::to_string(v)); }
  Obj& raw(std::string_view key, std::string_view v) {
    field(key);
    out_ += v;
    return *this;
  }
  std::string done() const { return out_ + "}"; }

 private:
  void field(std::string_view key) {
    out_ += out_.size() > 1 ? "," : "";
    json::append_quoted(out_, key);
    out_ += ':';
  }
  std::string out_ = "{";
};

std::string outcome_line(const lan::SessionOutcome& o) {
  Obj j;
  j.str("outcome", lan::outcome_name(o));
  if (const auto* s = std::get_if<lan::Synced>(&o)) {
    j.str("peer", s->peer_device_id).raw("changed", s->changed ? "true" : "false");
    j.raw("reason", "null").raw("detail", "null");
  } else if (const auto* p = std::get_if<lan::Paired>(&o)) {
    j.str("peer", p->peer_device_id).raw("changed", "null").raw("reason", "null").raw("detail", "null");
  } else {
    const auto& f = std::get<lan::Failed>(o);
    j.opt("peer", f.peer_device_id).raw("changed", "null");
    j.str("reason", lan::lan_error_kind_name(f.reason)).str("detail", f.detail);
  }
  return j.done();
}

std::string error_line(std::string_view cmd, std::string_view text) {
  return Obj().str("cmd", cmd).str("error", text).done();
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::optional<std::uint16_t> port_of(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const unsigned long v = std::stoul(text);
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

Obj& add_offer(Obj& j, const lan::PairingOfferInfo& info) {
  return j.str("link", info.join_uri).str("code", info.code).num("expires_at", info.expires_at);
}

// Sets one profile's state on or off in one transaction, logging the
// block events of this device as a received state would.
Result<void, std::string> switch_profile(Agent& agent, const std::string& id, bool on) {
  engine::Core& core = *agent.core;
  auto r = engine::transact(core, [&](docs::DocSet& d) -> Result<void, engine::CoreError> {
    const std::int64_t now = d.now_min;
    const auto before = engine::active_profile_set(core, d, now);
    docs::ProfileState& ps = d.state.profiles[id];
    ps.active = on;
    // Above the entry's last change: a switch in the same second as the one
    // before it must not tie with it (a tie keeps the active copy, so an
    // "off" would be undone by the peer's "on").
    ps.changed_at = engine::stamp_after(ps.changed_at, now);
    ps.changed_by = core.device_id();
    if (on) ps.murv_id.reset();
    const auto after = engine::active_profile_set(core, d, now);
    for (const auto& [pid, start] : before) {
      auto a = after.find(pid);
      if (a == after.end() || a->second != start)
        engine::add_event(core, d, docs::EventType::block_end, pid, now,
                          std::string(lan::kReasonRemote), std::nullopt);
    }
    for (const auto& [pid, start] : after) {
      auto b = before.find(pid);
      if (b == before.end() || b->second != start)
        engine::add_event(core, d, docs::EventType::block_start, pid, now, std::nullopt, std::nullopt);
    }
    return {};
  });
  if (!r) return Err(r.error().text());
  return {};
}

void command(Agent& agent, const std::vector<std::string>& w) {
  const std::string& cmd = w[0];
  auto lan = agent.lan;
  if (cmd == "offer" && w.size() == 1) {
    auto info = lan::create_pairing_offer(*agent.core);
    if (!info) return emit(error_line(cmd, info.error().text()));
    announce_mdns(*lan);
    Obj j;
    j.str("cmd", cmd).raw("ok", "true");
    return emit(add_offer(j, *info).done());
  }
  if (cmd == "cancel" && w.size() == 1) {
    lan::cancel_pairing_offer(*agent.core);
    announce_mdns(*lan);
    return emit(Obj().str("cmd", cmd).raw("ok", "true").done());
  }
  if (cmd == "join" && (w.size() == 2 || w.size() == 4)) {
    std::vector<SocketAddress> addresses;
    if (w.size() == 4) {
      auto port = port_of(w[3]);
      auto a = port ? os::parse_ip(w[2], *port) : std::nullopt;
      if (!a) return emit(error_line(cmd, "bad address"));
      addresses.push_back(*a);
    }
    auto peer = join_pairing(agent.lan, w[1], addresses);
    if (!peer) return emit(error_line(cmd, peer.error()));
    return emit(Obj().str("cmd", cmd).raw("ok", "true").str("peer", *peer).done());
  }
  if (cmd == "peer" && w.size() == 4) {
    auto port = port_of(w[3]);
    auto a = port ? os::parse_ip(w[2], *port) : std::nullopt;
    if (!a) return emit(error_line(cmd, "bad address"));
    {
      std::lock_guard lock(lan->lan_state_mutex);
      lan->lan_state.visible_peers[w[1]] = {*a};
    }
    return emit(Obj().str("cmd", cmd).raw("ok", "true").done());
  }
  if (cmd == "sync" && w.size() == 1) {
    lan_sync_pass(lan, true);
    return emit(Obj().str("cmd", cmd).raw("ok", "true").done());
  }
  if ((cmd == "activate" || cmd == "deactivate") && w.size() == 2) {
    auto r = switch_profile(agent, w[1], cmd == "activate");
    if (!r) return emit(error_line(cmd, r.error()));
    return emit(Obj().str("cmd", cmd).raw("ok", "true").done());
  }
  emit(error_line(cmd, "unknown command"));
}

struct Options {
  std::string data;
  std::optional<std::uint16_t> port;
  std::optional<std::string> name;
  bool mdns = true;
  bool new_account = false;
  bool offer = false;
};

Result<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--data") {
      auto v = value();
      if (!v) return Err(std::string("--data needs a folder"));
      o.data = *v;
    } else if (a == "--port") {
      auto v = value();
      auto p = v ? port_of(*v) : std::nullopt;
      if (!p) return Err(std::string("--port needs a number from 0 to 65535"));
      o.port = p;
    } else if (a == "--name") {
      auto v = value();
      if (!v) return Err(std::string("--name needs a name"));
      o.name = v;
    } else if (a == "--no-mdns") {
      o.mdns = false;
    } else if (a == "--new-account") {
      o.new_account = true;
    } else if (a == "--offer") {
      o.offer = true;
    } else {
      return Err("unknown option " + a);
    }
  }
  if (o.data.empty()) return Err(std::string("--data DIR is required"));
  if (!os::path_from_utf8(o.data).is_absolute()) return Err(std::string("DIR must be absolute"));
  return o;
}

extern "C" void on_sigterm(int) { std::_Exit(0); }

int run(int argc, char** argv) {
  auto opts = parse_options(argc, argv);
  if (!opts) {
    emit(Obj().str("error", opts.error()).done());
    return 1;
  }
  std::signal(SIGTERM, on_sigterm);
  (void)os::set_env(kDataDirEnv, opts->data);
  if (opts->name) (void)os::set_env(kDeviceNameEnv, *opts->name);

  auto agent = agent_start(os::path_from_utf8(opts->data), false);
  if (!agent) {
    emit(Obj().str("error", agent.error()).done());
    return 1;
  }
  if (opts->new_account && !engine::has_account(*(*agent)->core)) {
    if (auto r = lan::give_random_account(*(*agent)->core); !r) {
      emit(Obj().str("error", r.error().text()).done());
      return 1;
    }
  }
  std::optional<lan::PairingOfferInfo> offer;
  if (opts->offer) {
    auto info = lan::create_pairing_offer(*(*agent)->core);
    if (!info) {
      emit(Obj().str("error", info.error().text()).done());
      return 1;
    }
    offer = *info;
  }
  set_lan_observer(**agent, [](const lan::SessionOutcome& o) { emit(outcome_line(o)); });
  auto lan = (*agent)->lan;
  bool agent_hears_lan;
  {
    std::lock_guard lock(lan->event_callback_mutex);
    agent_hears_lan = lan->event_callback != nullptr;
  }
  // An agent that does not handle LAN events itself: the lines come
  // straight from the LAN part.
  if (!agent_hears_lan)
    set_event_callback(*lan, [](const lan::SessionOutcome& o) { emit(outcome_line(o)); });
  LanStartOptions start;
  start.port = opts->port;
  start.mdns = opts->mdns;
  lan_start(lan, start);

  // Wait for the IPv4 listener; an explicit port gets 3 s.
  const bool explicit_port = opts->port.has_value() || os::env_text(kLanPortEnv).has_value();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLanBindRetryMs);
  std::optional<std::uint16_t> port;
  std::optional<std::string> listen_error;
  for (;;) {
    {
      std::lock_guard lock(lan->lan_state_mutex);
      port = lan->lan_state.listen_port;
      listen_error = lan->lan_state.listen_error;
    }
    if (port) break;
    if (explicit_port && std::chrono::steady_clock::now() >= until) {
      emit(Obj().str("error", listen_error.value_or("not listening")).done());
      std::fflush(stdout);
      std::_Exit(1);  // the LAN part's threads run for ever
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Obj first;
  first.num("port", *port).str("device_id", (*agent)->core->device_id());
  if (offer) add_offer(first, *offer);
  emit(first.done());

  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto w = words(line);
    if (w.empty()) continue;
    command(**agent, w);
  }
  std::fflush(stdout);
  std::_Exit(0);  // detached session threads are not waited for
}

}  // namespace
}  // namespace zelm::agent

int main(int argc, char** argv) { return zelm::agent::run(argc, argv); }
