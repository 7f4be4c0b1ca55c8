#include "agent/lan_service.h"

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <variant>
#include <thread>

#include "agent/lan_discovery.h"
#include "agent/texts.h"
#include "core/lan/frame.h"
#include "core/lan/pairing.h"
#include "core/lan/peer_status.h"
#include "core/lan/session_crypto.h"
#include "core/store/store.h"
#include "platform/env.h"

namespace zelm::agent {
namespace {

using std::chrono::milliseconds;

std::shared_ptr<const LanDeps> deps_of(const LanHandle& lan) { return lan.deps.load(); }

// Runs `body` on a new thread through the handle's deps; false when no
// thread could be started.
bool spawn(const LanDeps& deps, std::function<void()> body) { return deps.spawn(std::move(body)); }

}  // namespace

// Gives 0, which lets the system choose the port, for text that is absent or not a plain number up
// to 65535: "+8080" gives 8080, while "-1", "80 " and "70000" give 0.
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

using Clock = std::chrono::steady_clock;

lan::SessionOutcome close_or_closed(lan::LanSession& session, std::string_view text) {
  auto o = lan::session_close(session, text);
  return o ? std::move(*o) : lan::closed_outcome();
}

// How early a socket time-out may fire before the time it was armed for.
constexpr milliseconds kTimerSlack{50};

// A session has passed its handshake once it is established (or finished:
// an accepted pairing ends it).
constexpr std::size_t kEstablishedPhase = 4;
static_assert(std::is_same_v<std::variant_alternative_t<kEstablishedPhase, lan::SessionPhase>,
                             lan::PhaseEstablished>);

// The limit that applies now and the text a session ends with at it; for an
// inbound session, whether it was displaced.
class SessionClock {
 public:
  SessionClock(const lan::LanSession& session, const SessionLimits& limits)
      : session_(session), limits_(limits) {}

  // Past the handshake; marks the slot authenticated, unless it was
  // displaced first (it then stays displaced).
  bool past_handshake() {
    if (!in_handshake_) return true;
    if (session_.phase_index() < kEstablishedPhase) return false;
    in_handshake_ = false;
    if (limits_.slot) {
      auto expected = InboundSlot::State::Handshake;
      limits_.slot->state.compare_exchange_strong(expected, InboundSlot::State::Authenticated);
    }
    return true;
  }
  bool displaced() const {
    return limits_.slot && limits_.slot->state.load() == InboundSlot::State::Displaced;
  }
  // Whether reads wake now and then to look for a displacement.
  bool polls() { return limits_.slot && !past_handshake(); }
  std::pair<Clock::time_point, std::string_view> limit() {
    if (!past_handshake() && limits_.handshake < limits_.end)
      return {limits_.handshake, kDetailHandshakeTimeLimit};
    return {limits_.end, kDetailSessionTimeLimit};
  }

 private:
  const lan::LanSession& session_;
  const SessionLimits& limits_;
  bool in_handshake_ = true;
};

// Milliseconds from now to `until`, rounded up (a socket time-out of 0
// would mean none); 0 when it has passed.
std::uint32_t ms_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<milliseconds>(until - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(left, kLanSocketTimeoutMs));
}

// Writes `bytes` with the write time-out of the limit that applies.
Result<void, os::OsError> write_within(os::Socket& socket, Clock::time_point limit,
                                       std::string_view limit_text, std::string_view bytes) {
  const std::uint32_t ms = ms_until(limit);
  if (ms == 0) return Err(os::OsError{0, std::string(limit_text), {}});
  (void)socket.set_write_timeout(ms);
  return socket.write_all(bytes);
}

}  // namespace

SessionLimits session_limits(const LanDeps& deps, InboundSlot* slot) {
  const auto now = Clock::now();
  return SessionLimits{now + deps.session_limit, now + deps.handshake_limit, slot};
}

lan::SessionOutcome run_session(os::Socket& socket, lan::LanSession& session, engine::Core& core,
                                const SessionLimits& limits) {
  // The session's transactions wait for the store lock no longer than the
  // session may last.
  const store::LockWaitScope lock_wait(limits.end);
  SessionClock clock(session, limits);
  lan::SessionOutput first = lan::session_start(session);
  if (!first.bytes.empty()) {
    auto [limit, limit_text] = clock.limit();
    if (ms_until(limit) == 0) return close_or_closed(session, limit_text);
    if (auto w = write_within(socket, limit, limit_text, first.bytes); !w) {
      auto o = lan::session_close(session, w.error().text());
      if (o) return std::move(*o);
      return first.outcome ? std::move(*first.outcome) : lan::closed_outcome();
    }
  }
  if (first.finished && first.outcome) return std::move(*first.outcome);
  if (first.finished) return lan::closed_outcome();

  std::string buf(kLanReadBuffer, '\0');
  // A read that gets nothing for this long ends the session.
  Clock::time_point silence_end = Clock::now() + milliseconds(kLanSocketTimeoutMs);
  for (;;) {
    if (clock.displaced()) return close_or_closed(session, kDetailDisplaced);
    auto [limit, limit_text] = clock.limit();
    const Clock::time_point until = std::min(limit, silence_end);
    if (clock.polls()) {
      // In its handshake an inbound session wakes now and then to look
      // whether it was displaced; only when data came, a limit or the
      // silence's end is there does the read below run.
      const auto wake = std::min(until, Clock::now() + milliseconds(kLanHandshakePollMs));
      auto ready = socket.wait_readable(std::max<std::uint32_t>(ms_until(wake), 1));
      if (ready && !*ready && Clock::now() + kTimerSlack < until) continue;
    }
    std::uint32_t ms = ms_until(until);
    if (ms == 0) {
      if (Clock::now() >= limit) return close_or_closed(session, limit_text);
      ms = 1;  // the silence's end came: one short read ends it with the system's text
    }
    (void)socket.set_read_timeout(ms);
    auto n = socket.read(buf.data(), buf.size());
    if (!n) {
      // A time-out armed for a limit is the limit, not silence. The
      // system's timers may fire a little early (Windows counts in ticks of
      // about 16 ms), so a failure just short of the limit is it.
      const auto now = Clock::now();
      if (clock.displaced()) return close_or_closed(session, kDetailDisplaced);
      if (now + kTimerSlack >= limit) return close_or_closed(session, limit_text);
      return close_or_closed(session, n.error().text());
    }
    if (*n == 0) return close_or_closed(session, "");
    silence_end = Clock::now() + milliseconds(kLanSocketTimeoutMs);
    lan::SessionOutput out = lan::session_feed(session, std::string_view(buf.data(), *n));
    // Displaced while this feed ran: the session ends here, unless the feed
    // finished it (an accepted pairing still gets its answer).
    (void)clock.past_handshake();
    if (clock.displaced() && !out.finished) return close_or_closed(session, kDetailDisplaced);
    std::optional<std::string> write_error;
    if (!out.bytes.empty()) {
      auto [wlimit, wtext] = clock.limit();
      if (auto w = write_within(socket, wlimit, wtext, out.bytes); !w) write_error = w.error().text();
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

// Takes a slot for a connection from `address`, displacing a session still
// in its handshake when the address or the server is full. Null when the
// connection is refused; `report` then says whether this refusal is the
// first since a slot was last released.
std::shared_ptr<InboundSlot> take_slot(InboundSlots& in, const std::string& address, bool& report) {
  std::unique_lock lock(in.mutex);
  const auto give_up = Clock::now() + milliseconds(kLanDisplaceWaitMs);
  for (;;) {
    Admission a = plan_admission(in.live, address);
    switch (a.kind) {
      case Admission::Kind::Admit: {
        auto slot = std::make_shared<InboundSlot>(address);
        in.live.push_back(slot);
        return slot;
      }
      case Admission::Kind::Displace: {
        // The session may pass its handshake just now; then look again.
        auto expected = InboundSlot::State::Handshake;
        a.victim->state.compare_exchange_strong(expected, InboundSlot::State::Displaced);
        continue;
      }
      case Admission::Kind::Wait:
        if (in.freed.wait_until(lock, give_up) == std::cv_status::timeout &&
            plan_admission(in.live, address).kind == Admission::Kind::Wait) {
          break;  // the displaced session did not leave in time
        }
        continue;
      case Admission::Kind::Refuse:
        break;
    }
    report = !in.refusal_reported;
    in.refusal_reported = true;
    return nullptr;
  }
}

void release_slot(InboundSlots& in, const std::shared_ptr<InboundSlot>& slot) {
  {
    std::lock_guard lock(in.mutex);
    std::erase(in.live, slot);
    in.refusal_reported = false;
  }
  in.freed.notify_all();
}

void lan_serve_connection(const std::shared_ptr<LanHandle>& lan, os::Socket socket,
                          std::shared_ptr<InboundSlot> slot) {
  struct Release {
    InboundSlots& in;
    const std::shared_ptr<InboundSlot>& slot;
    ~Release() { release_slot(in, slot); }
  } release{lan->inbound, slot};
  set_socket_options(socket);
  auto session = lan::new_responder_session(lan->core, lan::pairing_responder());
  const SessionLimits limits = session_limits(*deps_of(*lan), slot.get());
  lan::SessionOutcome outcome = run_session(socket, *session, *lan->core, limits);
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
    auto peer = s->peer_address();
    const std::string address = peer ? peer->ip_text() : std::string();
    bool report = false;
    auto slot = take_slot(lan->inbound, address, report);
    if (!slot) {
      s->close();
      if (report) {
        report_lan_event(*lan, lan::Failed{std::nullopt, lan::LanErrorKind::Closed,
                                           std::string(kDetailTooManySessions)});
      }
      continue;
    }
    auto sock = std::make_shared<os::Socket>(std::move(*s));
    if (!spawn(*deps, [lan, sock, slot] { lan_serve_connection(lan, std::move(*sock), slot); })) {
      release_slot(lan->inbound, slot);  // the socket closes with the last copy of `sock`
    }
  }
}

}  // namespace

void lan_server_start(const std::shared_ptr<LanHandle>& lan, std::uint16_t port) {
  auto deps = deps_of(*lan);
  auto v4 = os::listen_tcp(os::SocketAddress::any_v4(port));
  // Without IPv4 nothing listens, and a new thread tries the same port again after the pause; IPv6
  // below is optional.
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
  // Port 0 makes the system choose, so the real port is read back. IPv6 then asks for the same
  // one, because the announcement has room for one port.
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
  // On the first start this finds no mDNS service yet, and lan_start announces later; after a
  // later bind retry it is this call that publishes the port.
  announce_mdns(*lan);
}

Admission plan_admission(const std::vector<std::shared_ptr<InboundSlot>>& live,
                         std::string_view address) {
  // Among the sessions of one address, or of all: a displaced one still
  // leaving is waited for, else the oldest still in its handshake goes.
  auto make_room = [&](bool same_address) {
    Admission a;
    a.kind = Admission::Kind::Refuse;
    for (const auto& slot : live) {
      if (same_address && slot->address != address) continue;
      const auto state = slot->state.load();
      if (state == InboundSlot::State::Displaced) {
        a.kind = Admission::Kind::Wait;
        a.victim.reset();
        return a;
      }
      if (state == InboundSlot::State::Handshake && !a.victim) {
        a.kind = Admission::Kind::Displace;
        a.victim = slot;
      }
    }
    return a;
  };
  const auto from_address = static_cast<std::size_t>(
      std::count_if(live.begin(), live.end(), [&](const auto& slot) { return slot->address == address; }));
  if (from_address >= kLanMaxInboundPerAddress) return make_room(true);
  if (live.size() >= kLanMaxInboundSessions) return make_room(false);
  return {};
}

// ---- Sync pass and its bookkeeping ----------------------------------------

PassStep plan_pass_entry(LanState& st, const std::string& id, bool force, MonoTime now) {
  // The caller holds lan_state_mutex. The checks run in order: a pending back-off (a deadline
  // equal to now is over), then a running session, then visibility. Force skips just the back-off,
  // so a forced pass does not open a second session to a device.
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
    // Marked here rather than on the new thread, so a second pass arriving before that thread runs
    // asks for a resync instead of starting another one.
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
  // Once n reaches kLanBackoffFromCount the delay doubles with each count: n = 5 gives 1 << 3 = 8
  // s and n = 7 gives 32 s, unless the maximum is lower. From n = 8 the maximum applies directly,
  // which also keeps the shift within 32 bits.
  const std::uint32_t exp = n - 2;
  if (exp >= 6) return std::chrono::seconds(kLanBackoffMaxSeconds);
  return std::chrono::seconds(std::min<std::uint32_t>(1u << exp, kLanBackoffMaxSeconds));
}

std::optional<MonoTime> after_attempt(LanState& st, const std::string& id, const AttemptEnd& end,
                                      MonoTime now) {
  if (end.in_sync) {
    st.failure_counts.erase(id);
    st.retry_at.erase(id);
    return std::nullopt;
  }
  if (!end.synced || end.changed_since_sent) return std::nullopt;
  std::uint32_t& n = st.failure_counts[id];
  if (n < UINT32_MAX) ++n;
  auto delay = backoff_delay(n);
  if (!delay) return std::nullopt;
  const MonoTime deadline = now + *delay;
  st.retry_at[id] = deadline;
  return deadline;
}

bool attempt_again(LanState& st, const std::string& id, const AttemptEnd& end) {
  const bool wanted = st.resync_wanted.erase(id) != 0;
  if (!end.in_sync && (wanted || end.changed_since_sent) && st.retry_at.count(id) == 0) return true;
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
        if (!spawn(*deps, [lan, deps, id] { deps->connect_peer(lan, id); })) {
          // No session thread: the device is free for the next pass, which a
          // retry timer runs shortly.
          {
            std::lock_guard lock(lan->lan_state_mutex);
            lan->lan_state.syncing_peers.erase(id);
            lan->lan_state.resync_wanted.erase(id);
          }
          start_retry_timer(lan, deps->now() + milliseconds(kLanSpawnRetryMs));
        }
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
    std::optional<lan::OwnDigests> sent;  // as the session left them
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
        outcome = run_session(*connected, **session, *lan->core, session_limits(*deps));
        sent = (*session)->own_digests();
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
    AttemptEnd end;
    end.in_sync = in_sync_now();
    end.synced = std::holds_alternative<lan::Synced>(outcome);
    if (end.synced && !end.in_sync && sent && deps->own_digests) {
      const auto now_digests = deps->own_digests(*lan->core);
      end.changed_since_sent = now_digests && *now_digests != *sent;
    }
    std::optional<MonoTime> deadline;
    {
      std::lock_guard lock(lan->lan_state_mutex);
      deadline = after_attempt(lan->lan_state, id, end, deps->now());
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
    if (wanted) end.in_sync = in_sync_now();
    std::lock_guard lock(lan->lan_state_mutex);
    if (!attempt_again(lan->lan_state, id, end)) return;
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
    // Cleared before the pass below, which may need to start the next timer for a device still
    // backing off.
    st.retry_timer_running = false;
    const MonoTime now = deps->now();
    // The expired deadlines go but failure_counts stays, so another fruitless session leads to a
    // delay at least as long.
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
  if (!spawn(*deps, [lan, deadline] { retry_timer_thread(lan, deadline); })) {
    // No timer: the next pass that meets a deadline starts one.
    std::lock_guard lock(lan->lan_state_mutex);
    lan->lan_state.retry_timer_running = false;
  }
}

void debounced_sync(const std::shared_ptr<LanHandle>& lan, std::uint64_t generation) {
  auto deps = deps_of(*lan);
  deps->sleep(milliseconds(kLanDebounceMs));
  // Calls numbered 4 and 5 within the pause each start a thread; number 4 wakes, sees 5 and
  // leaves, and number 5 does the work.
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
    // The loop goes on to the next address just when connecting fails. After that the request may
    // have reached the device, so later errors end the join.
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
    // A read may bring part of a frame, so bytes collect in buffer until cut_frames yields a whole
    // one.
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

std::optional<lan::OwnDigests> system_own_digests(engine::Core& core) {
  auto set = engine::load_docs(core);
  if (!set) return std::nullopt;
  return lan::OwnDigests{lan::config_digest(set->config), lan::state_digest(set->state)};
}

}  // namespace

LanDeps system_lan_deps() {
  LanDeps d;
  d.now = [] { return std::chrono::steady_clock::now(); };
  d.sleep = [](milliseconds ms) { std::this_thread::sleep_for(ms); };
  d.spawn = [](std::function<void()> body) {
    // A thread that cannot be created leaves its work undone, and its
    // caller undoes what it set up for it.
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  d.connect = [](const SocketAddress& a, std::uint32_t ms) { return os::connect_tcp(a, ms); };
  d.create_mdns = [] { return os::create_system_mdns(); };
  d.peer_status_list = system_peer_status_list;
  d.record_peer_result = system_record_peer_result;
  d.own_digests = system_own_digests;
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
    const bool browsing = spawn(*shared, [lan, queue, shared] {
      mdns_browse_loop(*lan, *queue, [lan, shared](const std::string& id) {
        for (const PeerView& p : shared->peer_status_list(*lan->core)) {
          if (p.device_id != id) continue;
          if (p.listens && !p.in_sync) lan_sync_pass(lan, false);
          return;
        }
      });
    });
    if (!browsing) {
      std::lock_guard lock(lan->lan_state_mutex);
      lan->lan_state.browse_running = false;
    }
  }
  {
    std::lock_guard lock(lan->mdns_mutex);
    lan->mdns_service = std::move(mdns);
  }
  announce_mdns(*lan);
  lan_sync_pass(lan, true);
}

}  // namespace zelm::agent
