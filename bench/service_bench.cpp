// The service's enforcement pass: one round with an active block of 20
// programs and 500 host names against the machine's real process table,
// beside its two big parts: the engine's answer (the documents read and the
// block view built) and one bare scan of the process table (the floor of
// every round that ends programs). The program names are ones no process has, so nothing is
// ended; the hosts file is a temporary one; the DNS flush is left out (it
// follows only a change of the file, which a steady block does not make).
//
// The same round on a folder whose state.json is as large as the reader
// accepts shows that no document it reads can stretch the round past its
// second.
//
// The context line "service_rss_kib" is the resident memory of a real
// `zelm --service` running on the same data folder for a few seconds.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "agent/apps.h"
#include "agent/data_dir.h"
#include "agent/secret_store.h"
#include "agent/service.h"
#include "agent/texts.h"
#include "core/docs/config_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/core.h"
#include "core/store/store.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using zelm::os::Path;

constexpr int kPrograms = 20;
constexpr int kHostNames = 500;

// A data folder with one running block on this device.
struct BlockedDataFolder {
  Path root;
  Path data;
  Path hosts;

  explicit BlockedDataFolder(const std::string& name = "") {
    root = fs::temp_directory_path() /
           ("zelm-service-bench-" + std::to_string(::getpid()) + name);
    data = root / "data";
    hosts = root / "hosts";
    fs::create_directories(data);
    auto core = zelm::agent::open_service_core(data);
    if (!core) {
      std::fprintf(stderr, "engine: %s\n", core.error().text().c_str());
      std::exit(1);
    }
    const auto store = (*core)->storage_dir();
    auto loaded = zelm::docs::load_config_doc(store);
    zelm::docs::ConfigDoc config = loaded && *loaded ? **loaded : zelm::docs::ConfigDoc{};
    zelm::docs::ProfileRec p;
    p.id = "bench";
    p.name = "Bench";
    p.icon = "lock";
    p.color = "#4F46E5";
    p.device_ids = {(*core)->device_id()};
    zelm::docs::PerDevice pd;
    for (int i = 0; i < kPrograms; ++i) pd.apps.push_back("zelm-bench-absent-" + std::to_string(i) + ".exe");
    // "www." names give one host each.
    for (int i = 0; i < kHostNames; ++i) pd.domains.push_back("www.site-" + std::to_string(i) + ".example");
    p.per_device[(*core)->device_id()] = pd;
    config.profiles.push_back(p);
    (void)zelm::docs::save_config_doc(store, config);
    zelm::docs::StateDoc state;
    state.profiles["bench"] = zelm::docs::ProfileState{true, 1'700'000'000, "phone", std::nullopt};
    (void)zelm::docs::save_state_doc(store, state);
    std::ofstream(hosts) << "127.0.0.1 localhost\n";
  }
  ~BlockedDataFolder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BlockedDataFolder& folder() {
  static BlockedDataFolder f;
  return f;
}

// The same block, but state.json planted by another user: the largest file
// the reader accepts, compact, full of profiles that are all switched on
// (none of them has a record in config.json, and none could be synced).
BlockedDataFolder& folder_with_state_at_the_bound() {
  static BlockedDataFolder f("-bound");
  static const bool planted = [] {
    const Path state = zelm::agent::core_dir(f.data) / std::string(zelm::store::kStoreFolderName) /
                       std::string(zelm::store::kStateFile);
    const std::string bench_entry =
        "\"bench\":{\"active\":true,\"changed_at\":1700000000,\"changed_by\":\"phone\"}";
    std::string text = "{\"profiles\":{";
    char id[32];
    for (int i = 0;; ++i) {
      std::snprintf(id, sizeof id, "p%09d", i);
      std::string entry = std::string("\"") + id +
                          "\":{\"active\":true,\"changed_at\":1700000000,\"changed_by\":\"phone\"},";
      if (text.size() + entry.size() + bench_entry.size() + 2 > zelm::store::kMaxSyncedFileBytes) break;
      text += entry;
    }
    text += bench_entry + "}}";
    text.resize(zelm::store::kMaxSyncedFileBytes, ' ');
    std::ofstream(state, std::ios::binary | std::ios::trunc) << text;
    return true;
  }();
  (void)planted;
  return f;
}

// VmRSS (or another line such as VmHWM, the peak) of a process, in KiB; -1
// when unreadable.
long resident_kib(pid_t pid, const std::string& key = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

void BM_ServiceTick(benchmark::State& state) {
  auto ctx = zelm::agent::new_service_context(folder().data);
  ctx.hosts_path = folder().hosts;
  ctx.deps.flush_dns = [] {};
  auto first = zelm::agent::service_tick(ctx);  // opens the engine, writes the block
  if (!first.active || first.hosts.size() != kHostNames || first.apps.size() != kPrograms) {
    state.SkipWithError("the block is not in force");
    return;
  }
  for (auto _ : state) {
    auto view = zelm::agent::service_tick(ctx);
    benchmark::DoNotOptimize(view);
  }
  state.counters["killed_total"] = static_cast<double>(ctx.killed_total);
  state.counters["rss_kib"] = static_cast<double>(resident_kib(::getpid()));
}
BENCHMARK(BM_ServiceTick)->Unit(benchmark::kMicrosecond);

// One round while state.json is as large as the reader accepts: the round
// must stay well within its second (and so the stop within 2 s).
void BM_ServiceTick_StateAtTheBound(benchmark::State& state) {
  auto ctx = zelm::agent::new_service_context(folder_with_state_at_the_bound().data);
  ctx.hosts_path = folder_with_state_at_the_bound().hosts;
  ctx.deps.flush_dns = [] {};
  auto first = zelm::agent::service_tick(ctx);
  if (!first.active || first.hosts.size() != kHostNames) {
    state.SkipWithError("the block is not in force");
    return;
  }
  for (auto _ : state) {
    auto view = zelm::agent::service_tick(ctx);
    benchmark::DoNotOptimize(view);
  }
  state.counters["state_bytes"] = static_cast<double>(zelm::store::kMaxSyncedFileBytes);
  state.counters["peak_rss_kib"] = static_cast<double>(resident_kib(::getpid(), "VmHWM:"));
}
BENCHMARK(BM_ServiceTick_StateAtTheBound)->Unit(benchmark::kMillisecond);

// The engine's answer alone: the documents read and the view built.
void BM_EffectiveBlock(benchmark::State& state) {
  auto core = zelm::agent::open_service_core(folder().data);
  if (!core) {
    state.SkipWithError("engine");
    return;
  }
  for (auto _ : state) {
    auto view = zelm::engine::effective_block(**core);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_EffectiveBlock)->Unit(benchmark::kMicrosecond);

void BM_ProcessTableScan(benchmark::State& state) {
  std::size_t n = 0;
  for (auto _ : state) {
    auto processes = zelm::agent::list_processes();
    n = processes.size();
    benchmark::DoNotOptimize(processes);
  }
  state.counters["processes"] = static_cast<double>(n);
}
BENCHMARK(BM_ProcessTableScan)->Unit(benchmark::kMicrosecond);

// Runs the real service on the folder for a few seconds and measures it.
std::string service_resident_memory() {
  const Path exe = ZELM_EXE;
  (void)zelm::os::set_env(zelm::agent::kDataDirEnv, zelm::os::path_text(folder().data));
  (void)zelm::os::set_env(zelm::agent::kHostsFileEnv, zelm::os::path_text(folder().hosts));
  auto child = zelm::os::spawn(exe, {"--service"});
  if (!child) return "not started: " + child.error().text();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const long kib = resident_kib(static_cast<pid_t>(child->pid()));
  ::kill(static_cast<pid_t>(child->pid()), SIGTERM);
  (void)child->wait();
  return std::to_string(kib);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("service_rss_kib", service_resident_memory());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
