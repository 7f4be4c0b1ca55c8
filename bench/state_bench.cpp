// get_state, the page's once-a-second poll of every window, on a real agent
// over a data folder of a busy account: 50 profiles (each with programs and
// domains for this PC, three of them blocking here, one with a pending
// emergency request), 10 devices with their sync bookkeeping, a service
// status file, and an event log of 0 or 10,000 events. The two event-log
// sizes must cost the same: nothing in the state reads the log.
//
// Before the tray loop's first pass the block view comes from the engine;
// after it, from the loop's stored view. Both are measured.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "agent/data_dir.h"
#include "agent/status.h"
#include "app/state/state_query.h"
#include "core/docs/config_doc.h"
#include "core/docs/events_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/peers_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/account.h"
#include "core/engine/block_view.h"
#include "core/engine/core.h"
#include "core/engine/secret_store.h"

namespace {

namespace fs = std::filesystem;
using zelm::os::Path;

constexpr int kProfiles = 50;
constexpr int kDevices = 10;  // this PC and nine others
constexpr int kBlockingHere = 3;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "state_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Account {
  Path root;
  std::shared_ptr<zelm::agent::Agent> agent;

  explicit Account(int events) {
    root = fs::temp_directory_path() /
           ("zelm-state-bench-" + std::to_string(::getpid()) + "-" + std::to_string(events));
    fs::remove_all(root);
    const Path data = root / "data";
    auto started = zelm::agent::agent_start(data, false);
    if (!started) fail(started.error());
    agent = *started;
    zelm::engine::Core& core = *agent->core;
    const auto store = core.storage_dir();
    const std::string self = core.device_id();
    const std::int64_t now = zelm::agent::unix_now();

    auto loaded = zelm::docs::load_config_doc(store);
    if (!loaded || !*loaded) fail("config.json not readable");
    zelm::docs::ConfigDoc config = **loaded;
    zelm::docs::PeersDoc peers;
    std::vector<std::string> devices = {self};
    for (int i = 1; i < kDevices; ++i) {
      zelm::docs::DeviceRec d;
      d.id = "device-" + std::to_string(i);
      d.name = "Gerät " + std::to_string(i);
      d.platform = i % 2 ? "ios" : "macos";
      config.devices.push_back(d);
      devices.push_back(d.id);
      zelm::docs::PeerRec rec;
      rec.last_ok_at = now - 60;
      rec.last_attempt_at = now - 30;
      if (i % 3 == 0) rec.last_error = "Zeitüberschreitung";
      peers.peers[d.id] = rec;
    }
    zelm::docs::StateDoc state;
    for (int i = 0; i < kProfiles; ++i) {
      zelm::docs::ProfileRec p;
      p.id = "profile-" + std::to_string(100 + i);
      p.name = "Profil " + std::to_string(i);
      p.icon = "lock";
      p.color = "#4F46E5";
      p.device_ids = {self, devices[1 + i % (kDevices - 1)]};
      p.max_duration_min = 240;
      p.strictness = i % 3 == 0 ? "strict" : i % 3 == 1 ? "normal" : "relaxed";
      for (const std::string& d : p.device_ids) {
        zelm::docs::PerDevice pd;
        for (int a = 0; a < 5; ++a) pd.apps.push_back("app-" + std::to_string(a) + ".exe");
        for (int a = 0; a < 10; ++a) pd.domains.push_back("site-" + std::to_string(i * 10 + a) + ".example");
        p.per_device[d] = pd;
      }
      config.profiles.push_back(p);
      state.profiles[p.id] = zelm::docs::ProfileState{i < kBlockingHere, now - 600 - i, "phone", std::nullopt};
    }
    if (!zelm::docs::save_config_doc(store, config)) fail("config.json not written");
    if (!zelm::docs::save_state_doc(store, state)) fail("state.json not written");
    if (!zelm::docs::save_peers_doc(store, peers)) fail("peers.json not written");

    // Paired: an account id and a 32-byte account key.
    auto local = zelm::docs::load_local_doc(store);
    if (!local || !*local) fail("local.json not readable");
    zelm::docs::LocalDoc l = **local;
    l.account_id = "account-bench";
    zelm::docs::EmergencyRec rec;
    rec.session = now - 600;
    rec.ticket = zelm::docs::TicketRec{zelm::docs::TicketKind::end, now - 60, now + 1740, now + 2040};
    l.emergency["profile-100"] = rec;
    if (!zelm::docs::save_local_doc(store, l)) fail("local.json not written");
    const std::vector<std::uint8_t> key(32, 7);
    core.secrets().put(zelm::engine::kAccountKeySecret, key);

    zelm::docs::EventsDoc log;
    for (int i = 0; i < events; ++i) {
      zelm::docs::Event e;
      e.id = "event-" + std::to_string(i);
      e.type = i % 2 ? zelm::docs::EventType::block_end : zelm::docs::EventType::block_start;
      e.profile_id = "profile-" + std::to_string(100 + i % kProfiles);
      e.device_id = self;
      e.at = now - 100'000 + i;
      log.events.push_back(e);
    }
    if (!zelm::docs::save_events_doc(store, log)) fail("events.json not written");

    zelm::docs::ServiceStatus status;
    status.at = now;
    status.hosts = 60;
    zelm::agent::write_service_status(zelm::agent::service_status_path(data), status);

    if (!zelm::engine::has_account(core)) fail("the account is not set up");
  }
  ~Account() {
    agent.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void run(benchmark::State& st, bool stored_view) {
  Account account(static_cast<int>(st.range(0)));
  if (stored_view) {
    const auto view = zelm::engine::effective_block(*account.agent->core);
    std::lock_guard lock(account.agent->status_mutex);
    account.agent->status.last_view = view;
  }
  zelm::app::StateContext context;
  context.agent = account.agent;
  context.lock_shown = [] { return false; };
  const zelm::app::StateDeps deps = zelm::app::system_state_deps();
  std::size_t bytes = 0;
  for (auto _ : st) {
    auto text = zelm::app::get_state(context, deps);
    if (!text) fail(text.error());
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_GetState(benchmark::State& st) { run(st, true); }
void BM_GetStateBeforeFirstTrayPass(benchmark::State& st) { run(st, false); }

}  // namespace

BENCHMARK(BM_GetState)->ArgName("events")->Arg(0)->Arg(10'000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetStateBeforeFirstTrayPass)->ArgName("events")->Arg(10'000)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
