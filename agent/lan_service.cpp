#include "agent/lan_service.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "agent/lan_discovery.h"
#include "agent/texts.h"
#include "core/lan/frame.h"
#include "core/lan/pairing.h"
#include "core/lan/peer_status.h"
#include "core/store/store.h"
#include "platform/env.h"

namespace zelm::agent {
namespace {

using std::chrono::milliseconds;

std::shared_ptr<const LanDeps> deps_of(const LanHandle& lan) { return lan.deps.load(); }

// Runs `body` on a new thread through the handle's deps.
void spawn(const LanDeps& deps, std::function<void()> body) { deps.spawn(std::move(body)); }

}  // namespace

std::uint16_t lan_port_from_text(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  unsigned long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return 0;
  return static_cast<std::uint16_t>(v);
}

lan::SessionOutcome failed_outcome(const std::string& device_id, lan::LanErrorKind reason,
                                   std::string_view detail) {
  return lan::Failed{device_id, reason, std::string(detail)};
}

void set_socket_options(os::Socket& socket) {
  (void)socket.set_read_timeout(kLanSocketTimeoutMs);
  (void)socket.set_write_timeout(kLanSocketTimeoutMs);
  (void)socket.set_no_delay(true);
}

namespace {

lan::SessionOutcome close_or_closed(lan::LanSession& session, std::string_view text) {
  auto o = lan::session_close(session, text);
  return o ? std::move(*o) : lan::closed_outcome();
}

// How early a socket time-out may fire before the time it was armed for.
constexpr milliseconds kTimerSlack{50};

// The per-call time-out: 8 s, or less when the session's limit comes first.
// False when the limit has passed.
bool arm_timeouts(os::Socket& socket, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  const auto ms = static_cast<std::uint32_t>(std::min<std::int64_t>(left.count(), kLanSocketTimeoutMs));
  (void)socket.set_read_timeout(ms);
  (void)socket.set_write_timeout(ms);
  return true;
}

}  // namespace

lan::SessionOutcome run_session(os::Socket& socket, lan::LanSession& session, engine::Core& core,
                                std::chrono::steady_clock::time_point deadline) {
  // The session's transactions wait for the store lock no longer than the
  // session may last.
  const store::LockWaitScope lock_wait(deadline);
  lan::SessionOutput first = lan::session_start(session);
  if (!first.bytes.empty()) {
    if (!arm_timeouts(socket, deadline)) return close_or_closed(session, kDetailSessionTimeLimit);
    if (auto w = socket.write_all(first.bytes); !w) {
      auto o = lan::session_close(session, w.error().text());
      if (o) return std::move(*o);
      return first.outcome ? std::move(*first.outcome) : lan::closed_outcome();
    }
  }
  if (first.finished && first.outcome) return std::move(*first.outcome);
  if (first.finished) return lan::closed_outcome();

  std::string buf(kLanReadBuffer, '\0');
  for (;;) {
    if (!arm_timeouts(socket, deadline)) return close_or_closed(session, kDetailSessionTimeLimit);
    auto n = socket.read(buf.data(), buf.size());
    if (!n) {
      // A time-out armed for the session's limit is the limit, not silence.
      // The system's timers may fire a little early (Windows counts in
      // ticks of about 16 ms), so a failure just short of the limit is it.
      if (std::chrono::steady_clock::now() + kTimerSlack >= deadline)
        return close_or_closed(session, kDetailSessionTimeLimit);
      return close_or_closed(session, n.error().text());
    }
    if (*n == 0) return close_or_closed(session, "");
    lan::SessionOutput out = lan::session_feed(session, std::string_view(buf.data(), *n));
    std::optional<std::string> write_error;
    if (!out.bytes.empty()) {
      auto w = arm_timeouts(socket, deadline)
                   ? socket.write_all(out.bytes)
                   : Result<void, os::OsError>(Err(os::OsError{0, std::string(kDetailSessionTimeLimit)}));
      if (!w) write_error = w.error().text();
    }
    // An accepted pairing is settled once its answer is written (or failed
    // to be): only then is the offer consumed.
    if (out.outcome && std::holds_alternative<lan::Paired>(*out.outcome)) {
      return lan::settle_pairing(core, std::move(*out.outcome),
                                 write_error ? std::optional<std::string_view>(*write_error)
                                             : std::nullopt);
    }
    if (write_error) {
      if (out.outcome) return std::move(*out.outcome);
      return close_or_closed(session, *write_error);
    }
    if (out.finished) return out.outcome ? std::move(*out.outcome) : lan::closed_outcome();
  }
}

// ---- Server ----------------------------------------------------------------

namespace {

void lan_serve_connection(const std::shared_ptr<LanHandle>& lan, os::Socket socket) {
  struct Slot {
    LanHandle& l;
    ~Slot() { l.inbound_sessions.fetch_sub(1); }
  } slot{*lan};
  set_socket_options(socket);
  auto session = lan::new_responder_session(lan->core, lan::pairing_responder());
  const auto deadline = std::chrono::steady_clock::now() + deps_of(*lan)->session_limit;
  lan::SessionOutcome outcome = run_session(socket, *session, *lan->core, deadline);
  announce_mdns(*lan);
  report_lan_event(*lan, outcome);
}

void lan_accept_loop(const std::shared_ptr<LanHandle>& lan, std::shared_ptr<os::Listener> listener) {
  auto deps = deps_of(*lan);
  for (;;) {
    auto s = listener->accept();
    if (!s) {
      deps->sleep(milliseconds(kLanAcceptPauseMs));
      continue;
    }
    // At most so many sessions at once: one more is closed at once.
    if (lan->inbound_sessions.fetch_add(1) >= kLanMaxInboundSessions) {
      lan->inbound_sessions.fetch_sub(1);
      continue;  // the socket closes here
    }
    auto sock = std::make_shared<os::Socket>(std::move(*s));
    spawn(*deps, [lan, sock] { lan_serve_connection(lan, std::move(*sock)); });
  }
}

}  // namespace

void lan_server_start(const std::shared_ptr<LanHandle>& lan, std::uint16_t port) {
  auto deps = deps_of(*lan);
  auto v4 = os::listen_tcp(os::SocketAddress::any_v4(port));
  if (!v4) {
    {
      std::lock_guard lock(lan->lan_state_mutex);
      lan->lan_state.listen_error = v4.error().text();
    }
    spawn(*deps, [lan, port, deps] {
      deps->sleep(milliseconds(kLanBindRetryMs));
      lan_server_start(lan, port);
    });
    return;
  }
  auto bound = v4->local_address();
  const std::uint16_t actual = bound ? bound->port : port;
  {
    std::lock_guard lock(lan->lan_state_mutex);
    lan->lan_state.listen_port = actual;
    lan->lan_state.listen_error.reset();
  }
  auto l4 = std::make_shared<os::Listener>(std::move(*v4));
  spawn(*deps, [lan, l4] { lan_accept_loop(lan, l4); });
  if (auto v6 = os::listen_tcp(os::SocketAddress::any_v6(actual))) {
    auto l6 = std::make_shared<os::Listener>(std::move(*v6));
    spawn(*deps, [lan, l6] { lan_accept_loop(lan, l6); });
  }
  announce_mdns(*lan);
}

// ---- Sync pass and its bookkeeping ----------------------------------------

PassStep plan_pass_entry(LanState& st, const std::string& id, bool force, MonoTime now) {
  PassStep step;
  if (force) {
    st.failure_counts.erase(id);
    st.retry_at.erase(id);
  } else if (auto it = st.retry_at.find(id); it != st.retry_at.end() && it->second > now) {
    step.kind = PassStep::Kind::RetryTimer;
    step.deadline = it->second;
    return step;
  }
  if (st.syncing_peers.count(id) != 0) {
    st.resync_wanted.insert(id);
    step.kind = PassStep::Kind::Resync;
    return step;
  }
  if (st.visible_peers.count(id) != 0) {
    st.syncing_peers.insert(id);
    step.kind = PassStep::Kind::Start;
    return step;
  }
  step.kind = PassStep::Kind::NotVisible;
  step.browse_running = st.browse_running;
  return step;
}

std::optional<std::chrono::seconds> backoff_delay(std::uint32_t n) {
  if (n < kLanBackoffFromCount) return std::nullopt;
  const std::uint32_t exp = n - 2;
  if (exp >= 6) return std::chrono::seconds(kLanBackoffMaxSeconds);
  return std::chrono::seconds(std::min<std::uint32_t>(1u << exp, kLanBackoffMaxSeconds));
}

std::optional<MonoTime> after_attempt(LanState& st, const std::string& id, bool in_sync,
                                      bool synced, MonoTime now) {
  if (in_sync) {
    st.failure_counts.erase(id);
    st.retry_at.erase(id);
    return std::nullopt;
  }
  if (!synced) return std::nullopt;
  std::uint32_t& n = st.failure_counts[id];
  if (n < UINT32_MAX) ++n;
  auto delay = backoff_delay(n);
  if (!delay) return std::nullopt;
  const MonoTime deadline = now + *delay;
  st.retry_at[id] = deadline;
  return deadline;
}

bool attempt_again(LanState& st, const std::string& id, bool in_sync) {
  const bool wanted = st.resync_wanted.erase(id) != 0;
  if (!in_sync && wanted && st.retry_at.count(id) == 0) return true;
  st.syncing_peers.erase(id);
  return false;
}

void lan_sync_pass(const std::shared_ptr<LanHandle>& lan, bool force) {
  auto deps = deps_of(*lan);
  if (!deps) return;
  for (const PeerView& p : deps->peer_status_list(*lan->core)) {
    if (!p.listens || (!force && p.in_sync)) continue;
    PassStep step;
    {
      std::lock_guard lock(lan->lan_state_mutex);
      step = plan_pass_entry(lan->lan_state, p.device_id, force, deps->now());
    }
    switch (step.kind) {
      case PassStep::Kind::RetryTimer:
        start_retry_timer(lan, step.deadline);
        break;
      case PassStep::Kind::Resync:
        break;
      case PassStep::Kind::Start: {
        std::string id = p.device_id;
        spawn(*deps, [lan, deps, id] { deps->connect_peer(lan, id); });
        break;
      }
      case PassStep::Kind::NotVisible:
        if (step.browse_running) deps->record_peer_result(*lan->core, p.device_id, kPeerNotFound);
        break;
    }
  }
}

void lan_connect_peer(const std::shared_ptr<LanHandle>& lan, const std::string& id) {
  auto deps = deps_of(*lan);
  for (;;) {
    std::optional<std::vector<SocketAddress>> addresses;
    {
      std::lock_guard lock(lan->lan_state_mutex);
      auto it = lan->lan_state.visible_peers.find(id);
      if (it != lan->lan_state.visible_peers.end()) addresses = it->second;
    }
    lan::SessionOutcome outcome;
    if (!addresses) {
      deps->record_peer_result(*lan->core, id, kPeerNotFound);
      outcome = failed_outcome(id, lan::LanErrorKind::Closed, kDetailNotFound);
    } else if (auto session = lan::new_initiator_session(lan->core, id); !session) {
      outcome = failed_outcome(id, lan::LanErrorKind::NotPaired, session.error().text());
    } else {
      std::string last_error(kNoAddress);
      std::optional<os::Socket> connected;
      for (const auto& a : *addresses) {
        auto s = deps->connect(a, kLanConnectTimeoutMs);
        if (s) {
          connected = std::move(*s);
          break;
        }
        last_error = a.text() + ": " + s.error().text();
      }
      if (connected) {
        set_socket_options(*connected);
        const auto deadline = std::chrono::steady_clock::now() + deps->session_limit;
        outcome = run_session(*connected, **session, *lan->core, deadline);
      } else {
        auto o = lan::session_close(**session, last_error);
        outcome = o ? std::move(*o) : failed_outcome(id, lan::LanErrorKind::Closed, kDetailConnect);
      }
    }

    auto in_sync_now = [&] {
      for (const PeerView& p : deps->peer_status_list(*lan->core))
        if (p.device_id == id) return p.in_sync;
      return false;
    };
    bool in_sync = in_sync_now();
    std::optional<MonoTime> deadline;
    {
      std::lock_guard lock(lan->lan_state_mutex);
      deadline = after_attempt(lan->lan_state, id, in_sync,
                               std::holds_alternative<lan::Synced>(outcome), deps->now());
    }
    if (deadline) start_retry_timer(lan, *deadline);
    report_lan_event(*lan, outcome);

    // A request that came while this attempt ran may be about a change
    // made after the status above was read: look again before deciding.
    bool wanted;
    {
      std::lock_guard lock(lan->lan_state_mutex);
      wanted = lan->lan_state.resync_wanted.count(id) != 0;
    }
    if (wanted) in_sync = in_sync_now();
    std::lock_guard lock(lan->lan_state_mutex);
    if (!attempt_again(lan->lan_state, id, in_sync)) return;
  }
}

// ---- Retry timer and debounced sync ----------------------------------------

namespace {

void retry_timer_thread(const std::shared_ptr<LanHandle>& lan, MonoTime deadline) {
  auto deps = deps_of(*lan);
  const auto wait = std::chrono::duration_cast<milliseconds>(deadline - deps->now());
  deps->sleep(std::max(wait, milliseconds(kLanRetryTimerMinMs)));
  {
    std::lock_guard lock(lan->lan_state_mutex);
    LanState& st = lan->lan_state;
    st.retry_timer_running = false;
    const MonoTime now = deps->now();
    for (auto it = st.retry_at.begin(); it != st.retry_at.end();)
      it = it->second <= now ? st.retry_at.erase(it) : std::next(it);
  }
  lan_sync_pass(lan, false);
}

}  // namespace

void start_retry_timer(const std::shared_ptr<LanHandle>& lan, MonoTime deadline) {
  auto deps = deps_of(*lan);
  {
    std::lock_guard lock(lan->lan_state_mutex);
    if (lan->lan_state.retry_timer_running) return;
    lan->lan_state.retry_timer_running = true;
  }
  spawn(*deps, [lan, deadline] { retry_timer_thread(lan, deadline); });
}

void debounced_sync(const std::shared_ptr<LanHandle>& lan, std::uint64_t generation) {
  auto deps = deps_of(*lan);
  deps->sleep(milliseconds(kLanDebounceMs));
  if (lan->sync_generation.load() != generation) return;
  announce_mdns(*lan);
  lan_sync_pass(lan, false);
}

void schedule_sync(const std::shared_ptr<LanHandle>& lan) {
  const std::uint64_t generation = lan->sync_generation.fetch_add(1) + 1;
  auto deps = deps_of(*lan);
  if (!deps) return;  // not started: only counted
  spawn(*deps, [lan, generation] { debounced_sync(lan, generation); });
}

void schedule_sync(LanHandle& lan) {
  // The agent holds the handle by shared_ptr; a handle that is going away
  // schedules nothing.
  auto self = lan.weak_from_this().lock();
  if (self) {
    schedule_sync(self);
  } else {
    lan.sync_generation.fetch_add(1);
  }
}

// ---- Joining ------------------------------------------------------------------

Result<std::string, std::string> join_pairing(const std::shared_ptr<LanHandle>& lan,
                                              std::string_view link_text,
                                              std::vector<SocketAddress> addresses) {
  auto link = lan::read_join_link(link_text);
  if (!link) return Err(link.error().message);
  if (addresses.empty()) {
    std::lock_guard lock(lan->lan_state_mutex);
    auto it = lan->lan_state.visible_peers.find(link->device_id);
    if (it != lan->lan_state.visible_peers.end()) addresses = it->second;
  }
  if (addresses.empty()) return Err(std::string(kPeerNotFound));
  auto request = lan::build_join_request(*lan->core, *link);
  if (!request) return Err(request.error().message);
  std::string last_error(kNoAddress);
  for (const auto& a : addresses) {
    auto s = os::connect_tcp(a, kLanConnectTimeoutMs);
    if (!s) {
      last_error = a.text() + ": " + s.error().text();
      continue;
    }
    set_socket_options(*s);
    std::string out;
    lan::encode_plain_frame(out, request->message);
    if (auto w = s->write_all(out); !w) return Err(w.error().text());
    std::string buffer, chunk(kLanReadBuffer, '\0');
    std::vector<std::string> frames;
    while (frames.empty()) {
      auto n = s->read(chunk.data(), chunk.size());
      if (!n) return Err(n.error().text());
      if (*n == 0) return Err(std::string(lan::kConnectionClosedText));
      buffer.append(chunk.data(), *n);
      if (auto c = lan::cut_frames(buffer, frames); !c) return Err(c.error().message);
    }
    auto answer = lan::decode_plain(frames.front());
    if (!answer) return Err(std::string(lan::kUnexpectedMessageText));
    auto peer = lan::take_join_answer(*lan->core, *request, *answer);
    if (!peer) return Err(peer.error().message);
    return *peer;
  }
  return Err(last_error);
}

// ---- Start -------------------------------------------------------------------

namespace {

std::vector<PeerView> system_peer_status_list(engine::Core& core) {
  std::vector<PeerView> out;
  for (const auto& p : lan::peer_status_list(core)) out.push_back({p.device_id, p.listens, p.in_sync});
  return out;
}

void system_record_peer_result(engine::Core& core, const std::string& id, std::string_view error) {
  lan::record_peer_result(core, id, error);
}

}  // namespace

LanDeps system_lan_deps() {
  LanDeps d;
  d.now = [] { return std::chrono::steady_clock::now(); };
  d.sleep = [](milliseconds ms) { std::this_thread::sleep_for(ms); };
  d.spawn = [](std::function<void()> body) {
    // A thread that cannot be created leaves its work undone; the next
    // pass or timer tries again.
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
    }
  };
  d.connect = [](const SocketAddress& a, std::uint32_t ms) { return os::connect_tcp(a, ms); };
  d.create_mdns = [] { return os::create_system_mdns(); };
  d.peer_status_list = system_peer_status_list;
  d.record_peer_result = system_record_peer_result;
  d.connect_peer = lan_connect_peer;
  return d;
}

void lan_start(const std::shared_ptr<LanHandle>& lan, LanStartOptions options, LanDeps deps) {
  auto shared = std::make_shared<const LanDeps>(std::move(deps));
  lan->deps.store(shared);
  const std::uint16_t port =
      options.port ? *options.port : lan_port_from_text(os::env_text(kLanPortEnv));
  lan_server_start(lan, port);

  if (!options.mdns || !shared->create_mdns) {
    lan_sync_pass(lan, true);
    return;
  }
  auto component = shared->create_mdns();
  if (!component) {
    {
      std::lock_guard lock(lan->lan_state_mutex);
      lan->lan_state.mdns_error = component.error();
    }
    lan_sync_pass(lan, true);
    return;
  }
  std::shared_ptr<os::MdnsComponent> mdns = std::move(*component);
  const MdnsAnnouncement a = mdns_announcement(*lan->core);
  auto events = mdns->browse(local_fqdn(a.service_type));
  if (!events) {
    std::lock_guard lock(lan->lan_state_mutex);
    lan->lan_state.mdns_error = events.error();
  } else {
    {
      std::lock_guard lock(lan->lan_state_mutex);
      lan->lan_state.browse_running = true;
    }
    auto queue = *events;
    spawn(*shared, [lan, queue, shared] {
      mdns_browse_loop(*lan, *queue, [lan, shared](const std::string& id) {
        for (const PeerView& p : shared->peer_status_list(*lan->core)) {
          if (p.device_id != id) continue;
          if (p.listens && !p.in_sync) lan_sync_pass(lan, false);
          return;
        }
      });
    });
  }
  {
    std::lock_guard lock(lan->mdns_mutex);
    lan->mdns_service = std::move(mdns);
  }
  announce_mdns(*lan);
  lan_sync_pass(lan, true);
}

}  // namespace zelm::agent
