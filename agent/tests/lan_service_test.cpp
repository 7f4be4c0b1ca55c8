// The LAN service's scheduler under a test's clock and threads: which
// devices a pass starts, the back-off steps, requests during a running
// session, threads that cannot start, the debounce; and the server on
// loopback: its bounds on inbound sessions and what makes room, the
// handshake and session time limits, the bind retry, syncs that a local
// change overtakes.
#include "agent/lan_service.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "agent/tests/fake_mdns.h"
#include "core/docs/peers_doc.h"
#include "core/engine/tests/account_fixture.h"
#include "core/lan/pairing.h"
#include "core/lan/pairing_offer.h"
#include "core/lan/random_account.h"
#include "core/lan/peer_status.h"

namespace zelm::agent {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(LanPort, FromEnvironmentText) {
  const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
      {std::nullopt, 0}, {"", 0},       {"8080", 8080}, {"+8080", 8080}, {"8080 ", 0},
      {" 8080", 0},      {"-8080", 0},  {"65535", 65535}, {"65536", 0},  {"abc", 0},
      {"+", 0},          {"++1", 0},    {"0", 0},       {"00042", 42},   {"99999999999999999999", 0},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(lan_port_from_text(text), port) << text.value_or("(unset)");
}

TEST(LanBackoff, StepsByCount) {
  const std::pair<std::uint32_t, int> cases[] = {{1, -1}, {2, -1}, {3, 2},  {4, 4},   {5, 8},
                                                 {6, 16}, {7, 32}, {8, 60}, {9, 60}, {4000000000u, 60}};
  for (const auto& [n, s] : cases) {
    auto d = backoff_delay(n);
    if (s < 0) {
      EXPECT_FALSE(d.has_value()) << n;
    } else {
      EXPECT_EQ(d, seconds(s)) << n;
    }
  }
}

TEST(LanAdmission, FullAddressOrServerMakesRoomInTheHandshakeOnly) {
  using S = InboundSlot::State;
  struct Served {
    std::string address;
    S state;
  };
  // `n` slots from `address` in `state`.
  auto many = [](std::size_t n, const std::string& address, S state) {
    return std::vector<Served>(n, Served{address, state});
  };
  auto join = [](std::initializer_list<std::vector<Served>> parts) {
    std::vector<Served> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Sixteen slots from eight addresses, two each.
  auto full = [&](S first_state, S rest) {
    std::vector<Served> out{{"10.0.0.1", first_state}};
    for (std::size_t i = 1; i < kLanMaxInboundSessions; ++i)
      out.push_back({"10.0.0." + std::to_string(1 + i / 2), rest});
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Served> served;
    std::string address;
    Admission::Kind kind;
    int victim;  // index into served, -1 for none
  };
  const Case cases[] = {
      {"empty", {}, "a", Admission::Kind::Admit, -1},
      {"room for one more of the address", many(3, "a", S::Handshake), "a", Admission::Kind::Admit, -1},
      {"address full: its oldest handshake goes",
       join({many(1, "b", S::Handshake), many(2, "a", S::Authenticated), many(2, "a", S::Handshake)}), "a",
       Admission::Kind::Displace, 3},
      {"address full, all authenticated", many(4, "a", S::Authenticated), "a", Admission::Kind::Refuse, -1},
      {"address full, one leaving",
       join({many(3, "a", S::Handshake), many(1, "a", S::Displaced)}), "a", Admission::Kind::Wait, -1},
      {"another address is not limited by it", many(4, "a", S::Handshake), "b", Admission::Kind::Admit, -1},
      {"server full: the oldest handshake of all goes", full(S::Handshake, S::Handshake), "z",
       Admission::Kind::Displace, 0},
      {"server full: authenticated ones stay", full(S::Authenticated, S::Handshake), "z",
       Admission::Kind::Displace, 1},
      {"server full, all authenticated", full(S::Authenticated, S::Authenticated), "z",
       Admission::Kind::Refuse, -1},
      {"server full, one leaving", full(S::Displaced, S::Handshake), "z", Admission::Kind::Wait, -1},
  };
  for (const Case& c : cases) {
    std::vector<std::shared_ptr<InboundSlot>> live;
    for (const Served& x : c.served) {
      live.push_back(std::make_shared<InboundSlot>(x.address));
      live.back()->state = x.state;
    }
    const Admission a = plan_admission(live, c.address);
    EXPECT_EQ(a.kind, c.kind) << c.what;
    if (c.victim < 0) {
      EXPECT_EQ(a.victim, nullptr) << c.what;
    } else {
      EXPECT_EQ(a.victim, live[static_cast<std::size_t>(c.victim)]) << c.what;
    }
  }
}

// A LanHandle on a real engine whose clock, threads and peer list the test
// controls: spawned bodies are kept until run_spawned().
class LanScheduler : public engine::test::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    lan_ = new_lan_handle(core_);
    LanDeps d;
    d.now = [this] {
      std::lock_guard lock(mu_);
      return now_;
    };
    d.sleep = [this](milliseconds ms) {  // time passes while a thread sleeps
      std::lock_guard lock(mu_);
      slept_.push_back(ms);
      now_ += ms;
    };
    d.spawn = [this](std::function<void()> body) {
      std::lock_guard lock(mu_);
      if (refuse_spawns_ || refuse_next_ > 0) {
        if (refuse_next_ > 0) --refuse_next_;
        return false;
      }
      spawned_.push_back(std::move(body));
      return true;
    };
    d.connect = [](const SocketAddress&, std::uint32_t) -> Result<os::Socket, os::OsError> {
      return Err(os::os_error_from_code(111));
    };
    d.peer_status_list = [this](engine::Core&) {
      std::lock_guard lock(mu_);
      ++peer_lists_;
      return peers_;
    };
    d.record_peer_result = [this](engine::Core&, const std::string& id, std::string_view e) {
      std::lock_guard lock(mu_);
      recorded_.push_back(id + ": " + std::string(e));
    };
    d.connect_peer = [this](const std::shared_ptr<LanHandle>&, const std::string& id) {
      std::lock_guard lock(mu_);
      connected_.push_back(id);
    };
    lan_->deps.store(std::make_shared<const LanDeps>(std::move(d)));
  }

  void run_spawned() {
    for (;;) {
      std::vector<std::function<void()>> bodies;
      {
        std::lock_guard lock(mu_);
        bodies.swap(spawned_);
      }
      if (bodies.empty()) return;
      for (auto& b : bodies) b();
    }
  }
  template <class F>
  void with_state(F&& f) {
    std::lock_guard lock(lan_->lan_state_mutex);
    f(lan_->lan_state);
  }
  void visible(const std::string& id) {
    with_state([&](LanState& st) { st.visible_peers[id] = {test::ip("192.168.1.9", 7000)}; });
  }

  std::shared_ptr<LanHandle> lan_;
  MonoTime now_ = MonoTime() + std::chrono::hours(1);
  std::mutex mu_;
  std::vector<PeerView> peers_;
  std::vector<std::function<void()>> spawned_;
  std::vector<milliseconds> slept_;
  std::vector<std::string> recorded_, connected_;
  std::optional<std::vector<PeerView>> peers_before_next_read_;
  int peer_lists_ = 0;
  bool refuse_spawns_ = false;  // no thread starts
  int refuse_next_ = 0;         // so many next threads do not start
};

TEST_F(LanScheduler, ForcedAndPlainPasses) {
  peers_ = {{"synced", true, true}, {"behind", true, false}, {"phone", false, false},
            {"waiting", true, false}};
  for (const char* id : {"synced", "behind", "phone", "waiting"}) visible(id);
  with_state([&](LanState& st) {
    st.failure_counts["waiting"] = 5;
    st.retry_at["waiting"] = now_ + seconds(8);
  });

  lan_sync_pass(lan_, false);
  with_state([&](LanState& st) {
    EXPECT_TRUE(st.retry_timer_running);
    EXPECT_EQ(st.syncing_peers, std::set<std::string>{"behind"});
  });
  // The timer wakes at the deadline and its pass starts the waiting device;
  // "behind" still runs and is only marked.
  run_spawned();
  EXPECT_EQ(connected_, (std::vector<std::string>{"behind", "waiting"}));
  EXPECT_EQ(slept_, std::vector<milliseconds>{seconds(8)});
  with_state([&](LanState& st) {
    EXPECT_EQ(st.resync_wanted, std::set<std::string>{"behind"});
    EXPECT_EQ(st.failure_counts["waiting"], 5u);  // only an attempt or a forced pass clears it
    st.failure_counts["waiting"] = 5;
    st.retry_at["waiting"] = now_ + seconds(8);
  });

  // A forced pass starts every device that listens, in sync or not, and
  // clears counts and deadlines.
  connected_.clear();
  with_state([&](LanState& st) { st.syncing_peers.clear(); });
  lan_sync_pass(lan_, true);
  run_spawned();
  EXPECT_EQ(connected_, (std::vector<std::string>{"synced", "behind", "waiting"}));
  with_state([&](LanState& st) {
    EXPECT_EQ(st.failure_counts.count("waiting"), 0u);
    EXPECT_EQ(st.retry_at.count("waiting"), 0u);
  });
}

TEST_F(LanScheduler, OneRetryTimerWakingAtTheFirstDeadlineMet) {
  peers_ = {{"b", true, false}, {"a", true, false}};
  with_state([&](LanState& st) {
    st.retry_at["b"] = now_ + seconds(30);
    st.retry_at["a"] = now_ + seconds(2);
    st.visible_peers["a"] = {test::ip("10.0.0.1", 1)};
    st.visible_peers["b"] = {test::ip("10.0.0.2", 1)};
  });
  lan_sync_pass(lan_, false);
  {
    std::lock_guard lock(mu_);
    ASSERT_EQ(spawned_.size(), 1u);  // one timer for both
  }
  run_spawned();  // both deadlines pass while the timer sleeps
  EXPECT_EQ(slept_, std::vector<milliseconds>{seconds(30)});
  EXPECT_EQ(connected_, (std::vector<std::string>{"b", "a"}));
  with_state([&](LanState& st) {
    EXPECT_TRUE(st.retry_at.empty());
    EXPECT_FALSE(st.retry_timer_running);
  });
}

TEST_F(LanScheduler, TimerSleepsAtLeast100Ms) {
  start_retry_timer(lan_, now_ - seconds(5));
  start_retry_timer(lan_, now_ + seconds(5));  // one runs already: nothing
  run_spawned();
  EXPECT_EQ(slept_, std::vector<milliseconds>{milliseconds(100)});
}

TEST_F(LanScheduler, RequestDuringSessionAndNotVisible) {
  peers_ = {{"busy", true, false}, {"gone", true, false}};
  with_state([&](LanState& st) { st.syncing_peers.insert("busy"); });
  lan_sync_pass(lan_, false);
  EXPECT_TRUE(connected_.empty());
  EXPECT_TRUE(recorded_.empty());  // browsing does not run: nothing recorded
  with_state([&](LanState& st) {
    EXPECT_EQ(st.resync_wanted, std::set<std::string>{"busy"});
    st.browse_running = true;
  });
  lan_sync_pass(lan_, false);
  EXPECT_EQ(recorded_, std::vector<std::string>{"gone: nicht im Netzwerk gefunden"});
}

TEST_F(LanScheduler, AttemptBookkeeping) {
  // Sessions that end Synced while the device stays out of sync.
  const AttemptEnd out_of_sync{false, true, false};
  std::vector<std::optional<seconds>> deadlines;
  with_state([&](LanState& st) {
    for (int i = 0; i < 9; ++i) {
      auto d = after_attempt(st, "p", out_of_sync, now_);
      deadlines.push_back(d ? std::optional<seconds>(std::chrono::duration_cast<seconds>(*d - now_))
                            : std::nullopt);
    }
    EXPECT_EQ(st.failure_counts["p"], 9u);
    st.retry_at.clear();
    // A failed session changes nothing, nor does one that was overtaken by
    // a change of this device's own documents; an attempt in sync clears all.
    for (const AttemptEnd& end : {AttemptEnd{false, false, false}, AttemptEnd{false, true, true}}) {
      EXPECT_FALSE(after_attempt(st, "p", end, now_).has_value());
      EXPECT_EQ(st.failure_counts["p"], 9u);
      EXPECT_TRUE(st.retry_at.empty());
    }
    EXPECT_FALSE(after_attempt(st, "p", AttemptEnd{true, true, false}, now_).has_value());
    EXPECT_EQ(st.failure_counts.count("p"), 0u);
    EXPECT_EQ(st.retry_at.count("p"), 0u);
  });
  const std::vector<std::optional<seconds>> expected = {
      std::nullopt, std::nullopt, seconds(2),  seconds(4), seconds(8),
      seconds(16),  seconds(32),  seconds(60), seconds(60)};
  EXPECT_EQ(deadlines, expected);

  // Whether the thread goes on at once.
  struct Case {
    bool wanted, deadline;
    AttemptEnd end;
    bool again;
  };
  const Case cases[] = {
      {true, false, {false, true, false}, true},    // asked meanwhile
      {false, false, {false, true, false}, false},  // no request, no change
      {false, false, {false, true, true}, true},    // own documents changed since sent
      {true, true, {false, true, false}, false},    // backing off
      {true, false, {true, true, false}, false},    // in sync
      {false, false, {true, true, true}, false},
  };
  for (const Case& c : cases) {
    with_state([&](LanState& st) {
      st = LanState{};
      st.syncing_peers.insert("p");
      if (c.wanted) st.resync_wanted.insert("p");
      if (c.deadline) st.retry_at["p"] = now_ + seconds(2);
      EXPECT_EQ(attempt_again(st, "p", c.end), c.again) << c.wanted << c.deadline << c.end.in_sync
                                                         << c.end.changed_since_sent;
      EXPECT_EQ(st.syncing_peers.count("p"), c.again ? 1u : 0u);
      EXPECT_TRUE(st.resync_wanted.empty());
    });
  }
}

TEST_F(LanScheduler, ThreadsThatCannotStartUndoTheirBookkeeping) {
  peers_ = {{"p", true, false}};
  visible("p");
  // Neither the session thread nor the retry timer starts: nothing is left
  // marked as running.
  refuse_spawns_ = true;
  lan_sync_pass(lan_, false);
  with_state([&](LanState& st) {
    EXPECT_TRUE(st.syncing_peers.empty());
    EXPECT_TRUE(st.resync_wanted.empty());
    EXPECT_FALSE(st.retry_timer_running);
  });
  // Only the session thread fails: the retry timer's pass starts it a
  // second later.
  refuse_spawns_ = false;
  refuse_next_ = 1;
  lan_sync_pass(lan_, false);
  run_spawned();
  EXPECT_EQ(slept_, std::vector<milliseconds>{milliseconds(kLanSpawnRetryMs)});
  EXPECT_EQ(connected_, std::vector<std::string>{"p"});

  // Browsing whose thread does not start does not count as running.
  auto d = *lan_->deps.load();
  auto record = std::make_shared<test::FakeMdnsRecord>();
  d.create_mdns = [record]() -> Result<std::unique_ptr<os::MdnsComponent>, std::string> {
    return std::unique_ptr<os::MdnsComponent>(std::make_unique<test::FakeMdns>(record));
  };
  refuse_spawns_ = true;
  LanStartOptions options;
  options.port = 0;
  lan_start(lan_, options, d);
  EXPECT_EQ(record->browsed.size(), 1u);
  with_state([&](LanState& st) { EXPECT_FALSE(st.browse_running); });
}

TEST_F(LanScheduler, DebounceRunsOnlyTheLastRequest) {
  peers_ = {{"behind", true, false}};
  visible("behind");
  schedule_sync(lan_);
  schedule_sync(*lan_);
  schedule_sync(lan_);
  const int before = peer_lists_;
  run_spawned();
  EXPECT_EQ(slept_, std::vector<milliseconds>(3, milliseconds(150)));
  EXPECT_EQ(peer_lists_ - before, 1);  // one pass
  EXPECT_EQ(connected_, std::vector<std::string>{"behind"});
  EXPECT_EQ(lan_->sync_generation.load(), 3u);
}

TEST_F(LanScheduler, OutboundAttemptsWithoutSession) {
  // A device that vanished before its thread ran.
  std::vector<lan::SessionOutcome> outcomes;
  set_event_callback(*lan_, [&](const lan::SessionOutcome& o) { outcomes.push_back(o); });
  with_state([&](LanState& st) { st.syncing_peers.insert("gone"); });
  lan_connect_peer(lan_, "gone");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0], failed_outcome("gone", lan::LanErrorKind::Closed, "not found"));
  EXPECT_EQ(recorded_, std::vector<std::string>{"gone: nicht im Netzwerk gefunden"});

  // No account: NotPaired, nothing recorded.
  recorded_.clear();
  visible("peer");
  lan_connect_peer(lan_, "peer");
  ASSERT_EQ(outcomes.size(), 2u);
  const auto* f = std::get_if<lan::Failed>(&outcomes[1]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reason, lan::LanErrorKind::NotPaired);
  EXPECT_EQ(f->detail, "no account");
  EXPECT_TRUE(recorded_.empty());
  with_state([&](LanState& st) { EXPECT_TRUE(st.syncing_peers.empty()); });
}

TEST_F(LanScheduler, RequestDuringAnAttemptSeesTheNewestStatus) {
  // The attempt leaves the device in sync; while it runs, a change makes it
  // fall behind again and a pass asks for another sync.
  peers_ = {{"peer", true, true}};
  auto d = *lan_->deps.load();
  int attempts = 0;
  d.record_peer_result = [&](engine::Core&, const std::string&, std::string_view) {
    if (++attempts > 1) return;
    peers_ = {{"peer", true, false}};
    with_state([&](LanState& st) { st.resync_wanted.insert("peer"); });
    // The status the attempt reads afterwards is still the old one.
    peers_before_next_read_ = {{"peer", true, true}};
  };
  auto base_list = d.peer_status_list;
  d.peer_status_list = [&, base_list](engine::Core& c) {
    if (peers_before_next_read_) {
      auto once = *peers_before_next_read_;
      peers_before_next_read_.reset();
      return once;
    }
    return base_list(c);
  };
  lan_->deps.store(std::make_shared<const LanDeps>(d));
  with_state([&](LanState& st) { st.syncing_peers.insert("peer"); });
  lan_connect_peer(lan_, "peer");
  EXPECT_EQ(attempts, 2);
  with_state([&](LanState& st) {
    EXPECT_TRUE(st.syncing_peers.empty());
    EXPECT_TRUE(st.resync_wanted.empty());
  });
}

// The server on loopback with real threads.
class LanServer : public engine::test::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    lan_ = new_lan_handle(core_);
    set_event_callback(*lan_, [this](const lan::SessionOutcome& o) {
      std::lock_guard lock(mu_);
      outcomes_.push_back(o);
      cv_.notify_all();
    });
  }
  void TearDown() override {
    // Session threads may still run (their sockets just closed): they must
    // not call into this fixture once it is gone.
    set_event_callback(*lan_, {});
    (void)eventually([&] { return lan_->inbound.count() == 0; }, seconds(10));
    EXPECT_EQ(lan_->inbound.count(), 0u);
    AccountTest::TearDown();
  }
  void start(LanDeps d) {
    lan_->deps.store(std::make_shared<const LanDeps>(std::move(d)));
  }
  std::optional<std::uint16_t> wait_port(milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(lan_->lan_state_mutex);
        if (lan_->lan_state.listen_port) return lan_->lan_state.listen_port;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return std::nullopt;
  }
  // A connection from 127.0.0.`from` (Linux and Windows route all of
  // 127/8 to the loopback interface).
  static os::Socket connect(std::uint16_t port, std::uint8_t from = 1) {
    auto s = os::connect_tcp(os::SocketAddress::loopback_v4(port), 3000,
                             os::SocketAddress::v4({127, 0, 0, from}, 0));
    EXPECT_TRUE(s.ok()) << (s ? "" : s.error().text());
    return s ? std::move(*s) : os::Socket();
  }
  // The states of the inbound slots, oldest first.
  std::vector<InboundSlot::State> slot_states() {
    std::lock_guard lock(lan_->inbound.mutex);
    std::vector<InboundSlot::State> out;
    for (const auto& slot : lan_->inbound.live) out.push_back(slot->state.load());
    return out;
  }
  std::vector<lan::SessionOutcome> outcomes_with(std::string_view detail) {
    std::lock_guard lock(mu_);
    std::vector<lan::SessionOutcome> out;
    for (const auto& o : outcomes_)
      if (const auto* f = std::get_if<lan::Failed>(&o); f && f->detail == detail) out.push_back(o);
    return out;
  }
  // True when the server closed the connection within `ms`, reading and
  // dropping what it sent before.
  static bool closed_after_reading(os::Socket& s, std::uint32_t ms) {
    const auto end = std::chrono::steady_clock::now() + milliseconds(ms);
    std::string buf(kLanReadBuffer, '\0');
    for (;;) {
      const auto left = std::chrono::ceil<milliseconds>(end - std::chrono::steady_clock::now()).count();
      auto ready = s.wait_readable(static_cast<std::uint32_t>(std::max<std::int64_t>(left, 0)));
      if (!ready || !*ready) return false;
      auto n = s.read(buf.data(), buf.size());
      if (!n || *n == 0) return true;
    }
  }
  // Whether `pred` holds within `within`, looked at every 10 ms.
  template <class Pred>
  static bool eventually(Pred pred, milliseconds within = seconds(3)) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!pred() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(milliseconds(10));
    return pred();
  }
  // True when the server closed the connection within `ms`.
  static bool closed_within(os::Socket& s, std::uint32_t ms) {
    EXPECT_TRUE(s.set_read_timeout(ms).ok());
    char c;
    auto n = s.read(&c, 1);
    return n.ok() && *n == 0;
  }

  std::shared_ptr<LanHandle> lan_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<lan::SessionOutcome> outcomes_;
};

TEST_F(LanServer, ConnectionWhoseThreadCannotStartGivesItsSlotBack) {
  LanDeps d = system_lan_deps();
  auto refuse = std::make_shared<std::atomic<bool>>(false);  // outlives the test with the threads
  d.spawn = [base = d.spawn, refuse](std::function<void()> body) {
    return !refuse->load() && base(std::move(body));
  };
  start(d);
  lan_server_start(lan_, 0);
  auto port = wait_port(milliseconds(2000));
  ASSERT_TRUE(port.has_value());
  refuse->store(true);
  for (int i = 0; i < 3; ++i) {
    os::Socket s = connect(*port);
    EXPECT_TRUE(closed_within(s, 2000));
  }
  EXPECT_EQ(lan_->inbound.count(), 0u);
  refuse->store(false);
  os::Socket served = connect(*port);
  EXPECT_FALSE(closed_within(served, 200));
  EXPECT_EQ(lan_->inbound.count(), 1u);
}

TEST_F(LanServer, SessionEndsAtItsTimeLimitWhateverItReads) {
  LanDeps d = system_lan_deps();
  d.session_limit = milliseconds(400);
  start(d);
  lan_server_start(lan_, 0);
  auto port = wait_port(milliseconds(2000));
  ASSERT_TRUE(port.has_value());
  os::Socket s = connect(*port);
  // A frame length, then one byte of the frame every 50 ms: every read
  // gets data, the frame never completes.
  ASSERT_TRUE(s.write_all(std::string("\0\0\0\x40", 4)).ok());
  const auto began = std::chrono::steady_clock::now();
  bool closed = false;
  while (std::chrono::steady_clock::now() - began < seconds(5)) {
    if (!s.write_all("x")) {
      closed = true;
      break;
    }
    if (closed_within(s, 50)) {
      closed = true;
      break;
    }
  }
  EXPECT_TRUE(closed);
  std::unique_lock lock(mu_);
  ASSERT_TRUE(cv_.wait_for(lock, seconds(5), [&] { return !outcomes_.empty(); }));
  const auto* f = std::get_if<lan::Failed>(&outcomes_[0]);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reason, lan::LanErrorKind::Closed);
  EXPECT_EQ(f->detail, "session time limit");
}

TEST_F(LanServer, BindIsRetriedUntilThePortIsFree) {
  auto blocker = os::listen_tcp(os::SocketAddress::any_v4(0));
  ASSERT_TRUE(blocker.ok());
  const std::uint16_t port = blocker->local_address()->port;
  LanDeps d = system_lan_deps();
  d.sleep = [](milliseconds ms) { std::this_thread::sleep_for(ms / 30); };  // 3 s -> 100 ms
  auto mdns = std::make_shared<test::FakeMdnsRecord>();
  start(d);
  {
    std::lock_guard lock(lan_->mdns_mutex);
    lan_->mdns_service = std::make_shared<test::FakeMdns>(mdns);
  }
  lan_server_start(lan_, port);
  {
    std::lock_guard lock(lan_->lan_state_mutex);
    ASSERT_TRUE(lan_->lan_state.listen_error.has_value());
    EXPECT_NE(lan_->lan_state.listen_error->find("(os error"), std::string::npos);
    EXPECT_FALSE(lan_->lan_state.listen_port.has_value());
  }
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(mdns->registrations(), 0u);  // nothing announced while not listening
  blocker->close();
  EXPECT_EQ(wait_port(milliseconds(3000)), port);
  // The announcement follows right after the port is set.
  for (int i = 0; i < 200 && mdns->registrations() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(mdns->registrations(), 1u);
  std::lock_guard lock(lan_->lan_state_mutex);
  EXPECT_FALSE(lan_->lan_state.listen_error.has_value());
}

// The phone's `pair` reaches this engine, whose answer cannot be written
// (its socket's sending side is shut): the pairing is no success, and the
// offer stays open for the phone's retry.
TEST_F(LanServer, APairingWhoseAnswerCannotBeWrittenIsNoSuccess) {
  zelm::test::TempDir phone_dir;
  auto phone = engine::open_core_with(
      os::path_text(phone_dir.path()), "Telefon", docs::Platform::android,
      std::make_unique<engine::test::BoxSecretStore>(std::make_shared<engine::test::SecretBox>()),
      engine::CoreParts{clock_, nullptr});
  ASSERT_TRUE(phone.ok()) << phone.error().text();
  ASSERT_TRUE(lan::give_random_account(**phone).ok());
  auto offer = lan::create_pairing_offer(*core_);
  ASSERT_TRUE(offer.ok());
  auto link = lan::read_join_link(offer->join_uri);
  ASSERT_TRUE(link.ok());
  auto request = lan::build_join_request(**phone, *link);
  ASSERT_TRUE(request.ok()) << request.error().message;

  auto listener = os::listen_tcp(os::SocketAddress::loopback_v4(0));
  ASSERT_TRUE(listener.ok());
  os::Socket joining = connect(listener->local_address()->port);
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted.ok());
  std::string frame;
  lan::encode_plain_frame(frame, request->message);
  ASSERT_TRUE(joining.write_all(frame).ok());
  ASSERT_TRUE(accepted->shutdown_write().ok());

  auto session = lan::new_responder_session(core_, lan::pairing_responder());
  const lan::SessionOutcome outcome =
      run_session(*accepted, *session, *core_, session_limits(LanDeps{}));
  const std::string phone_id = (*phone)->device_id();
  const auto* failed = std::get_if<lan::Failed>(&outcome);
  ASSERT_NE(failed, nullptr) << lan::outcome_name(outcome);
  EXPECT_EQ(failed->peer_device_id, phone_id);
  EXPECT_EQ(failed->reason, lan::LanErrorKind::Closed);

  auto peers = docs::load_peers_doc(core_->storage_dir());
  ASSERT_TRUE(peers.ok() && peers->has_value());
  const docs::PeerRec rec = (*peers)->peers[phone_id];
  EXPECT_FALSE(rec.last_ok_at.has_value()) << "recorded as a success";
  EXPECT_EQ(rec.last_error, failed->detail);
  EXPECT_TRUE(core_->pending_offer().lock()->has_value());
}

// Two engines of one account on loopback: this fixture's engine offers,
// a second one joins through the offering side's server; then outbound
// sessions from the joined side.
class LanPair : public LanServer {
 protected:
  void SetUp() override {
    LanServer::SetUp();
    start(system_lan_deps());
    lan_server_start(lan_, 0);
    auto port = wait_port(milliseconds(2000));
    ASSERT_TRUE(port.has_value());
    port_ = *port;

    auto c = engine::open_core_with(os::path_text(other_dir_.path()), "PC B", docs::Platform::windows,
                                    std::make_unique<engine::test::BoxSecretStore>(other_box_),
                                    engine::CoreParts{clock_, nullptr});
    ASSERT_TRUE(c.ok()) << c.error().text();
    other_ = new_lan_handle(*c);
    other_->deps.store(std::make_shared<const LanDeps>(system_lan_deps()));
    ASSERT_TRUE(lan::give_random_account(*other_->core).ok());
    auto offer = lan::create_pairing_offer(*core_);
    ASSERT_TRUE(offer.ok());
    auto joined = join_pairing(other_, offer->join_uri, {os::SocketAddress::loopback_v4(port_)});
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(*joined, me());
    // The pairing is reported once its answer was written.
    std::unique_lock lock(mu_);
    ASSERT_TRUE(cv_.wait_for(lock, seconds(5), [&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_[0], lan::SessionOutcome(lan::Paired{other_->core->device_id()}));
    outcomes_.clear();
  }
  void TearDown() override {
    set_event_callback(*other_, {});
    LanServer::TearDown();
  }
  // A port on loopback that nobody listens on.
  static std::uint16_t closed_port() {
    auto l = os::listen_tcp(os::SocketAddress::loopback_v4(0));
    EXPECT_TRUE(l.ok());
    return l ? l->local_address()->port : 1;
  }
  // The outcomes of one outbound session thread of the joined side.
  std::vector<lan::SessionOutcome> sync_outcomes(std::vector<SocketAddress> addresses) {
    std::vector<lan::SessionOutcome> got;
    set_event_callback(*other_, [&](const lan::SessionOutcome& o) { got.push_back(o); });
    {
      std::lock_guard lock(other_->lan_state_mutex);
      other_->lan_state.visible_peers[me()] = std::move(addresses);
      other_->lan_state.syncing_peers.insert(me());
    }
    lan_connect_peer(other_, me());
    set_event_callback(*other_, {});
    return got;
  }
  lan::SessionOutcome connect_with(std::vector<SocketAddress> addresses) {
    auto got = sync_outcomes(std::move(addresses));
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? lan::closed_outcome() : got[0];
  }
  // A connection from 127.0.0.`from` of the joined side that passes the
  // handshake, sends its documents and then says nothing more.
  os::Socket authenticated_and_silent(std::uint8_t from) {
    os::Socket s = connect(port_, from);
    auto session = lan::new_initiator_session(other_->core, me());
    EXPECT_TRUE(session.ok());
    if (!session) return s;
    EXPECT_TRUE(s.write_all(lan::session_start(**session).bytes).ok());
    std::string buf(kLanReadBuffer, '\0');
    while ((*session)->phase_index() < 4) {
      auto n = s.read(buf.data(), buf.size());
      if (!n || *n == 0) {
        ADD_FAILURE() << "no handshake";
        break;
      }
      EXPECT_TRUE(s.write_all(lan::session_feed(**session, std::string_view(buf.data(), *n)).bytes).ok());
    }
    return s;
  }
  bool peer_in_sync() {
    for (const auto& p : lan::peer_status_list(*other_->core))
      if (p.device_id == me()) return p.in_sync;
    return false;
  }

  zelm::test::TempDir other_dir_;
  std::shared_ptr<engine::test::SecretBox> other_box_ = std::make_shared<engine::test::SecretBox>();
  std::shared_ptr<LanHandle> other_;
  std::uint16_t port_ = 0;
};

TEST_F(LanPair, AddressesAreTriedInOrderAndTheLastErrorKept) {
  const std::uint16_t dead1 = closed_port(), dead2 = closed_port();
  // The first address refuses, the second is the server.
  auto synced = connect_with({os::SocketAddress::loopback_v4(dead1), os::SocketAddress::loopback_v4(port_)});
  const auto* s = std::get_if<lan::Synced>(&synced);
  ASSERT_NE(s, nullptr) << lan::outcome_name(synced);
  EXPECT_EQ(s->peer_device_id, me());

  // Neither answers: the second address's text is the peer's last error.
  auto failed = connect_with({os::SocketAddress::loopback_v4(dead1), os::SocketAddress::loopback_v4(dead2)});
  const auto* f = std::get_if<lan::Failed>(&failed);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reason, lan::LanErrorKind::Closed);
  const std::string prefix = "127.0.0.1:" + std::to_string(dead2) + ": ";
  EXPECT_EQ(f->detail.rfind(prefix, 0), 0u) << f->detail;
  auto peers = docs::load_peers_doc(other_->core->storage_dir());
  ASSERT_TRUE(peers.ok() && peers->has_value());
  EXPECT_EQ((*peers)->peers[me()].last_error, f->detail);

  // No address at all.
  auto none = connect_with({});
  f = std::get_if<lan::Failed>(&none);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->detail, "keine Adresse");
}

// Strangers that open connections from 127.0.0.2 up and send a frame
// length, then one byte of the frame every 200 ms, well under the read
// time-out; whenever the server closes one, it connects again.
class SlowStrangers {
 public:
  SlowStrangers(std::uint16_t port, std::size_t count, std::uint8_t addresses) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto from = static_cast<std::uint8_t>(2 + i % addresses);
      threads_.emplace_back([this, port, from] {
        while (!stop_) {
          auto s = os::connect_tcp(os::SocketAddress::loopback_v4(port), 1000,
                                   os::SocketAddress::v4({127, 0, 0, from}, 0));
          if (!s || !s->write_all(std::string("\0\0\0\x40", 4))) continue;
          while (!stop_) {
            auto ready = s->wait_readable(200);
            if (!ready || *ready) break;  // the server answered or closed
            if (!s->write_all("x")) break;
          }
        }
      });
    }
  }
  ~SlowStrangers() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

TEST_F(LanPair, SixteenSlowStrangersLoseToAPairedDevice) {
  SlowStrangers strangers(port_, kLanMaxInboundSessions, 8);
  (void)eventually([&] { return lan_->inbound.count() >= kLanMaxInboundSessions; }, seconds(5));
  ASSERT_EQ(lan_->inbound.count(), kLanMaxInboundSessions);
  std::this_thread::sleep_for(milliseconds(500));  // they trickle on, every slot is taken

  const auto began = std::chrono::steady_clock::now();
  auto outcome = connect_with({os::SocketAddress::loopback_v4(port_)});
  EXPECT_TRUE(std::holds_alternative<lan::Synced>(outcome)) << lan::fmt_session_outcome(outcome);
  EXPECT_LT(std::chrono::steady_clock::now() - began, seconds(3));
  EXPECT_TRUE(peer_in_sync());
  EXPECT_FALSE(outcomes_with(kDetailDisplaced).empty());
}

TEST_F(LanPair, HandshakeHasATimeLimitOfItsOwn) {
  LanDeps d = system_lan_deps();
  d.handshake_limit = milliseconds(300);
  d.session_limit = milliseconds(1500);
  start(d);
  const auto began = std::chrono::steady_clock::now();
  os::Socket silent = authenticated_and_silent(2);
  {
    SlowStrangers stranger(port_, 1, 1);
    std::unique_lock lock(mu_);
    EXPECT_TRUE(cv_.wait_for(lock, seconds(2), [&] { return !outcomes_.empty(); }));
  }
  // The stranger ended at the handshake limit; the authenticated session
  // goes on until the session's limit.
  auto early = outcomes_with(kDetailHandshakeTimeLimit);
  ASSERT_FALSE(early.empty());
  EXPECT_EQ(std::get<lan::Failed>(early[0]).peer_device_id, std::nullopt);
  EXPECT_TRUE(outcomes_with(kDetailSessionTimeLimit).empty());
  EXPECT_TRUE(closed_after_reading(silent, 3000));
  EXPECT_GE(std::chrono::steady_clock::now() - began, milliseconds(1400));
  auto late = outcomes_with(kDetailSessionTimeLimit);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(std::get<lan::Failed>(late[0]).peer_device_id, other_->core->device_id());
}

TEST_F(LanPair, FullOfAuthenticatedSessionsRefusesAndReportsOncePerEpisode) {
  std::vector<os::Socket> held;
  for (std::size_t i = 0; i < kLanMaxInboundSessions; ++i)
    held.push_back(authenticated_and_silent(static_cast<std::uint8_t>(2 + i / kLanMaxInboundPerAddress)));
  const std::vector<InboundSlot::State> all_in(kLanMaxInboundSessions, InboundSlot::State::Authenticated);
  ASSERT_TRUE(eventually([&] { return slot_states() == all_in; }));
  // Nobody to displace: refused, and reported once for all of them.
  for (int i = 0; i < 3; ++i) {
    os::Socket s = connect(port_, 20);
    EXPECT_TRUE(closed_within(s, 2000));
  }
  const lan::SessionOutcome refused =
      lan::Failed{std::nullopt, lan::LanErrorKind::Closed, std::string(kDetailTooManySessions)};
  EXPECT_TRUE(eventually([&] { return !outcomes_with(kDetailTooManySessions).empty(); }));
  EXPECT_EQ(outcomes_with(kDetailTooManySessions), std::vector<lan::SessionOutcome>{refused});
  // A slot frees and is taken again: the next refusal is reported anew.
  held.front().close();
  ASSERT_TRUE(eventually([&] { return lan_->inbound.count() < kLanMaxInboundSessions; }));
  held.front() = authenticated_and_silent(2);
  ASSERT_TRUE(eventually([&] { return slot_states() == all_in; }));
  os::Socket s = connect(port_, 20);
  EXPECT_TRUE(closed_within(s, 2000));
  EXPECT_TRUE(eventually([&] { return outcomes_with(kDetailTooManySessions).size() == 2; }));
}

TEST_F(LanPair, OwnChangeDuringASessionSyncsAgainAtOnceWithoutBackOff) {
  ASSERT_TRUE(engine::transact(*other_->core, [&](docs::DocSet& d) -> Result<void, engine::CoreError> {
    docs::ProfileRec p;
    p.id = "switched";
    p.name = "P";
    p.icon = "shield";
    p.color = "#336699";
    p.updated_at = d.now_max;
    d.config.profiles.push_back(p);
    return {};
  }).ok());
  // Two counted sessions behind it already: one more would back off.
  {
    std::lock_guard lock(other_->lan_state_mutex);
    other_->lan_state.failure_counts[me()] = 5;
  }
  // While the joined side's session runs (its documents are sent and this
  // side merges them), the user switches the profile on over there.
  std::atomic<bool> switched{false};
  engine::Core& b = *other_->core;
  engine::set_change_listener(*core_, [&] {
    if (switched.exchange(true)) return;
    auto r = engine::transact(b, [&](docs::DocSet& d) -> Result<void, engine::CoreError> {
      auto& ps = d.state.profiles["switched"];
      ps.active = true;
      ps.changed_at = d.now_min;
      ps.changed_by = b.device_id();
      return {};
    });
    EXPECT_TRUE(r.ok());
  });
  auto got = sync_outcomes({os::SocketAddress::loopback_v4(port_)});
  engine::set_change_listener(*core_, {});
  EXPECT_TRUE(switched);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& o : got) EXPECT_TRUE(std::holds_alternative<lan::Synced>(o)) << lan::fmt_session_outcome(o);
  EXPECT_TRUE(peer_in_sync());
  std::lock_guard lock(other_->lan_state_mutex);
  EXPECT_EQ(other_->lan_state.failure_counts.count(me()), 0u);
  EXPECT_EQ(other_->lan_state.retry_at.count(me()), 0u);
  EXPECT_TRUE(other_->lan_state.syncing_peers.empty());
}

}  // namespace
}  // namespace zelm::agent
