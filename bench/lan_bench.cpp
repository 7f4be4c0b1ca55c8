// The LAN part over loopback, between two engines of one account in
// temporary folders, each with its own running LAN part (server, no mDNS):
//   BM_SyncSession  one complete outbound session (connect, handshake, the
//                   two blobs, events, acks, bye), as the sync pass runs it;
//   BM_SwitchSeen   profiles switched on one side at a user's tapping pace
//                   (160 ms apart, back-off state left as it is) until the
//                   other side's state.json holds each: the change
//                   callback, the 150 ms debounce, the sync pass and the
//                   session, and whatever a switch that lands during a
//                   session costs.
// Both report the median of their repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "agent/lan_service.h"
#include "core/docs/doc_set.h"
#include "core/engine/core.h"
#include "core/lan/pairing_offer.h"
#include "core/lan/random_account.h"
#include "platform/file.h"

namespace {

namespace fs = std::filesystem;
using namespace zelm;

// Switches go to a fresh profile each time: two switches of one profile
// within one second have the same change time, and the merge then keeps
// the active one. Seven repetitions of eight taps use 56 of them.
constexpr int kProfiles = 64;
std::string profile_id(int i) { return "bench-profile-" + std::to_string(i); }

struct Side {
  std::shared_ptr<engine::Core> core;
  std::shared_ptr<agent::LanHandle> lan;
  std::uint16_t port = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "lan_bench: %s\n", what.c_str());
  std::exit(1);
}

Side open_side(const fs::path& dir) {
  Side s;
  auto c = agent::open_tray_core(os::Path(dir));
  if (!c) die(c.error().text());
  s.core = *c;
  s.lan = agent::new_lan_handle(s.core);
  agent::LanStartOptions o;
  o.port = 0;
  o.mdns = false;
  agent::lan_start(s.lan, o);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(s.lan->lan_state_mutex);
      if (s.lan->lan_state.listen_port) s.port = *s.lan->lan_state.listen_port;
    }
    if (s.port != 0) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  die("not listening");
}

// Two paired sides; `b` sees `a` on loopback. Made once per process.
struct Pair {
  fs::path root;
  Side a, b;

  Pair() {
    root = fs::temp_directory_path() / ("zelm-lan-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    a = open_side(root / "a");
    b = open_side(root / "b");
    if (auto r = lan::give_random_account(*b.core); !r) die(r.error().text());
    auto added = engine::transact(*b.core, [&](docs::DocSet& d) -> Result<void, engine::CoreError> {
      for (int i = 0; i < kProfiles; ++i) {
        docs::ProfileRec p;
        p.id = profile_id(i);
        p.name = "Bench";
        p.icon = "shield";
        p.color = "#336699";
        p.updated_at = d.now_max;
        d.config.profiles.push_back(p);
      }
      return {};
    });
    if (!added) die(added.error().text());
    auto offer = lan::create_pairing_offer(*a.core);
    if (!offer) die(offer.error().text());
    auto joined = agent::join_pairing(b.lan, offer->join_uri, {os::SocketAddress::loopback_v4(a.port)});
    if (!joined) die(joined.error());
    {
      std::lock_guard lock(b.lan->lan_state_mutex);
      b.lan->lan_state.visible_peers[a.core->device_id()] = {os::SocketAddress::loopback_v4(a.port)};
    }
    {
      std::lock_guard lock(a.lan->lan_state_mutex);
      a.lan->lan_state.visible_peers[b.core->device_id()] = {os::SocketAddress::loopback_v4(b.port)};
    }
    // Changes on b are synced to a as the agent does it.
    std::weak_ptr<agent::LanHandle> weak = b.lan;
    engine::set_change_listener(*b.core, [weak] {
      if (auto l = weak.lock()) agent::schedule_sync(l);
    });
  }
};

Pair& pair() {
  static Pair p;
  return p;
}

// Whether state.json holds the profile active.
bool state_shows(const fs::path& file, const std::string& id) {
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const auto at = text.find("\"" + id + "\"");
  if (at == std::string::npos) return false;
  const auto act = text.find("\"active\"", at);
  if (act == std::string::npos) return false;
  return text.compare(text.find(':', act) + 1, 5, " true") == 0;
}

void switch_on(engine::Core& core, const std::string& id) {
  auto r = engine::transact(core, [&](docs::DocSet& d) -> Result<void, engine::CoreError> {
    auto& ps = d.state.profiles[id];
    ps.active = true;
    ps.changed_at = d.now_min;
    ps.changed_by = core.device_id();
    return {};
  });
  if (!r) die(r.error().text());
}

void BM_SyncSession(benchmark::State& state) {
  Pair& p = pair();
  const std::string peer = p.a.core->device_id();
  int synced = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(p.b.lan->lan_state_mutex);
      p.b.lan->lan_state.syncing_peers.insert(peer);
    }
    agent::lan_connect_peer(p.b.lan, peer);
    ++synced;
  }
  state.counters["sessions"] = synced;
}
BENCHMARK(BM_SyncSession)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

// A user tapping through profiles: kTaps switches, one every 160 ms, each
// sent off before the earlier ones have arrived, with whatever back-off
// state the earlier taps left. The time of an iteration is the longest
// wait of its taps, from a switch until the peer's state.json holds it.
constexpr int kTaps = 8;
constexpr auto kTapGap = std::chrono::milliseconds(160);

void BM_SwitchSeen(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Pair& p = pair();
  const fs::path file = p.root / "a" / "core" / "zelm-core" / "state.json";
  static int next = 0;
  double worst_ms = 0, sum_ms = 0;
  int taps = 0;
  for (auto _ : state) {
    if (next + kTaps > kProfiles) {
      state.SkipWithError("out of profiles");
      return;
    }
    std::vector<std::string> ids;
    std::vector<Clock::time_point> tapped(kTaps), seen(kTaps);
    std::vector<bool> arrived(kTaps, false);
    int left = kTaps;
    auto look = [&] {
      for (int i = 0; i < static_cast<int>(ids.size()); ++i) {
        if (arrived[i] || !state_shows(file, ids[i])) continue;
        arrived[i] = true;
        seen[i] = Clock::now();
        --left;
      }
    };
    for (int i = 0; i < kTaps; ++i) {
      ids.push_back(profile_id(next++));
      tapped[i] = Clock::now();
      switch_on(*p.b.core, ids.back());
      // Watch the peer until the next tap is due.
      while (Clock::now() < tapped[i] + kTapGap) {
        look();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (left > 0) {
      if (Clock::now() > end) {
        state.SkipWithError("a switch did not reach the peer within 30 s");
        return;
      }
      look();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double iteration_worst = 0;
    for (int i = 0; i < kTaps; ++i) {
      const double ms = std::chrono::duration<double, std::milli>(seen[i] - tapped[i]).count();
      iteration_worst = std::max(iteration_worst, ms);
      sum_ms += ms;
      ++taps;
    }
    worst_ms = std::max(worst_ms, iteration_worst);
    state.SetIterationTime(iteration_worst / 1000.0);
  }
  state.counters["worst_tap_ms"] = worst_ms;
  state.counters["mean_tap_ms"] = taps ? sum_ms / taps : 0;
}
BENCHMARK(BM_SwitchSeen)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The LAN parts' threads run for the life of the process; the folders go
  // first, then the process without waiting for them.
  std::error_code ec;
  fs::remove_all(pair().root, ec);
  std::fflush(stdout);
  std::_Exit(0);
}
