// The engine's read path at scale: the block view over 10 to 10,000
// profiles with one or all of them active (the time per profile must stay
// flat), and opening the engine plus its first view on a folder of 50
// profiles with per-device lists for 10 devices, against one read and
// RapidJSON DOM parse of the same three files.
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/docs/config_doc.h"
#include "core/docs/local_doc.h"
#include "core/docs/state_doc.h"
#include "core/engine/block_view.h"
#include "core/engine/core.h"
#include "platform/file.h"
#include "platform/random.h"

namespace {

namespace fs = std::filesystem;
using namespace zelm;

constexpr std::int64_t kNow = 1'700'000'000;

class NoSecrets final : public engine::SecretStore {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view) override { return std::nullopt; }
  void put(std::string_view, std::span<const std::uint8_t>) override {}
};

std::string id_of(const char* kind, std::size_t i) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s-%08zx-0000-4000-8000-%012zx", kind, i, i * 7919);
  return buf;
}

// A fresh folder with a store of `profiles` profiles for `devices` devices
// (this one first), each with a few programs and domains per device; the
// first `active` profiles are blocking.
struct Folder {
  fs::path root;
  std::shared_ptr<engine::Core> core;

  Folder(std::size_t profiles, std::size_t active, std::size_t devices) {
    root = fs::temp_directory_path() / ("zelm-bench-" + os::new_uuid_text());
    auto opened = engine::open_core((root / "core").string(), "Bench-PC", docs::Platform::windows,
                                    std::make_unique<NoSecrets>());
    if (!opened) std::abort();
    core = *opened;
    const store::Path store = core->storage_dir();
    auto loaded = docs::load_config_doc(store);
    if (!loaded || !loaded->has_value()) std::abort();
    docs::ConfigDoc config = **loaded;
    std::vector<std::string> device_ids{core->device_id()};
    for (std::size_t d = 1; d < devices; ++d) device_ids.push_back(id_of("dev", d));
    docs::StateDoc state;
    for (std::size_t i = 0; i < profiles; ++i) {
      docs::ProfileRec p;
      p.id = id_of("prof", i);
      p.name = "Fokus " + std::to_string(i);
      p.icon = "lock";
      p.color = "#4F46E5";
      p.device_ids = device_ids;
      p.updated_at = kNow;
      for (const auto& d : device_ids) {
        docs::PerDevice& pd = p.per_device[d];
        for (int a = 0; a < 3; ++a) pd.apps.push_back("app" + std::to_string((i + a) % 97) + ".exe");
        for (int h = 0; h < 3; ++h) pd.domains.push_back("site" + std::to_string((i + h) % 89) + ".example");
      }
      config.profiles.push_back(std::move(p));
      state.profiles[id_of("prof", i)] =
          docs::ProfileState{i < active, kNow - 60, core->device_id(), std::nullopt};
    }
    if (!docs::save_config_doc(store, config) || !docs::save_state_doc(store, state)) std::abort();
  }
  ~Folder() {
    core.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The view of a loaded document set: what the once-a-second pass computes.
void BM_BlockView(benchmark::State& st, bool all_active) {
  const auto n = static_cast<std::size_t>(st.range(0));
  Folder folder(n, all_active ? n : 1, 1);
  auto docs = engine::load_docs(*folder.core);
  if (!docs) std::abort();
  for (auto _ : st) {
    auto view = engine::block_view_of(*folder.core, *docs);
    benchmark::DoNotOptimize(view);
  }
  st.SetComplexityN(st.range(0));
  st.counters["per_profile"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}
void BM_BlockView_OneActive(benchmark::State& st) { BM_BlockView(st, false); }
void BM_BlockView_AllActive(benchmark::State& st) { BM_BlockView(st, true); }

// The whole pass with loading: what effective_block costs the service.
void BM_EffectiveBlock_AllActive(benchmark::State& st) {
  const auto n = static_cast<std::size_t>(st.range(0));
  Folder folder(n, n, 1);
  for (auto _ : st) {
    auto view = engine::effective_block(*folder.core);
    benchmark::DoNotOptimize(view);
  }
}

// The yardstick: one read and RapidJSON DOM parse of the three files.
void read_and_parse_three_files(const store::Path& store) {
  for (const char* name : {"local.json", "state.json", "config.json"}) {
    auto text = os::read_file(store / name);
    if (!text || !text->has_value()) std::abort();
    rapidjson::Document d;
    d.Parse((*text)->data(), (*text)->size());
    if (d.HasParseError()) std::abort();
    benchmark::DoNotOptimize(d);
  }
}

// Opening the engine and its first view on 50 profiles for 10 devices.
void BM_OpenAndFirstView(benchmark::State& st) {
  Folder folder(50, 5, 10);
  const std::string storage = (folder.root / "core").string();
  for (auto _ : st) {
    auto core = engine::open_core(storage, "Bench-PC", docs::Platform::windows,
                                  std::make_unique<NoSecrets>());
    if (!core) std::abort();
    auto view = engine::effective_block(**core);
    benchmark::DoNotOptimize(view);
  }
}

// One read and RapidJSON DOM parse of the three files.
void BM_ReadAndParseThreeFiles_RapidJson(benchmark::State& st) {
  Folder folder(50, 5, 10);
  const store::Path store = folder.core->storage_dir();
  for (auto _ : st) {
    read_and_parse_three_files(store);
  }
}

// The CPU time of this thread (the benchmark runs on one thread): what the
// open costs the machine, without the waits for the disk.
std::chrono::nanoseconds thread_cpu_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::chrono::nanoseconds median(std::vector<std::chrono::nanoseconds> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Both in turn, each timed on its own, so that a drifting machine slows
// both alike: `open_per_rapidjson` is the ratio of their median CPU times,
// `open_per_rapidjson_wall` that of their median wall times.
void BM_OpenAndFirstViewVsRapidJson(benchmark::State& st) {
  using Clock = std::chrono::steady_clock;
  Folder folder(50, 5, 10);
  const std::string storage = (folder.root / "core").string();
  const store::Path store = folder.core->storage_dir();
  std::vector<std::chrono::nanoseconds> open_cpu, rapid_cpu, open_wall, rapid_wall;
  for (auto _ : st) {
    const auto c0 = thread_cpu_now();
    const auto t0 = Clock::now();
    {
      auto core = engine::open_core(storage, "Bench-PC", docs::Platform::windows,
                                    std::make_unique<NoSecrets>());
      if (!core) std::abort();
      auto view = engine::effective_block(**core);
      benchmark::DoNotOptimize(view);
    }
    const auto c1 = thread_cpu_now();
    const auto t1 = Clock::now();
    read_and_parse_three_files(store);
    const auto c2 = thread_cpu_now();
    const auto t2 = Clock::now();
    open_cpu.push_back(c1 - c0);
    rapid_cpu.push_back(c2 - c1);
    open_wall.push_back(t1 - t0);
    rapid_wall.push_back(t2 - t1);
  }
  const auto ratio = [](const auto& a, const auto& b) {
    return std::chrono::duration<double>(median(a)).count() /
           std::chrono::duration<double>(median(b)).count();
  };
  st.counters["open_per_rapidjson"] = ratio(open_cpu, rapid_cpu);
  st.counters["open_per_rapidjson_wall"] = ratio(open_wall, rapid_wall);
}

}  // namespace


BENCHMARK(BM_BlockView_OneActive)
    ->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_BlockView_AllActive)
    ->RangeMultiplier(10)->Range(10, 10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_EffectiveBlock_AllActive)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndFirstView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAndParseThreeFiles_RapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenAndFirstViewVsRapidJson)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
