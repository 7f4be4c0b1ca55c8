// The JSON layer's speed on the documents' own shapes: state documents with
// 10 to 100,000 profiles and an event log of 10,000 events, read and written
// by the record layer, against RapidJSON's DOM parse (default flags) and
// nlohmann-json's DOM parse and dump of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <optional>
#include <string>
#include <vector>

#include "core/docs/events_doc.h"
#include "core/docs/state_doc.h"
#include "core/json/record.h"

namespace {

std::string uuid_like(std::uint64_t n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llx-%04llx-4%03llx-8%03llx-%012llx",
                static_cast<unsigned long long>(n * 2654435761u & 0xffffffffu),
                static_cast<unsigned long long>(n & 0xffff), static_cast<unsigned long long>(n % 4096),
                static_cast<unsigned long long>((n * 7) % 4096),
                static_cast<unsigned long long>(n * 11400714819323198485ull & 0xffffffffffffull));
  return buf;
}

zelm::docs::StateDoc state_of(std::uint64_t n) {
  zelm::docs::StateDoc d;
  d.version = 4711;
  decltype(d.profiles)::Entries entries;
  entries.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    zelm::docs::ProfileState p;
    p.active = i % 3 == 0;
    p.changed_at = 1700000000 + static_cast<std::int64_t>(i) * 37;
    p.changed_by = uuid_like(i % 7);
    if (i % 2 == 0) p.murv_id = uuid_like(i + 100000);
    entries.emplace_back(uuid_like(i), std::move(p));
  }
  d.profiles = decltype(d.profiles)::from_unsorted(std::move(entries));
  return d;
}

zelm::docs::StateDoc big_state() { return state_of(1000); }

// The pretty text of a state document with n profiles, made once per size.
const std::string& state_text_of(std::int64_t n) {
  static std::map<std::int64_t, std::string> texts;
  auto [it, made] = texts.try_emplace(n);
  if (made) it->second = zelm::docs::state_doc_pretty(state_of(static_cast<std::uint64_t>(n)));
  return it->second;
}

zelm::docs::EventsDoc events_of(std::uint64_t n) {
  zelm::docs::EventsDoc l;
  for (std::uint64_t i = 0; i < n; ++i) {
    zelm::docs::Event e;
    e.id = uuid_like(i);
    e.type = static_cast<zelm::docs::EventType>(i % 8);
    if (i % 5 != 0) e.profile_id = uuid_like(i % 50);
    e.device_id = uuid_like(i % 3);
    e.at = 1700000000 + static_cast<std::int64_t>(i) * 61;
    if (i % 4 == 1) e.reason = "expired";
    if (i % 4 == 2) e.until = e.at + 900;
    l.events.push_back(std::move(e));
  }
  return l;
}

zelm::docs::EventsDoc big_events() { return events_of(10000); }

const std::string& state_text() {
  static const std::string s = zelm::docs::state_doc_pretty(big_state());
  return s;
}

const std::string& events_text() {
  static const std::string s = zelm::docs::events_doc_pretty(big_events());
  return s;
}

// One parse of `text` (its result freed at once); false when it failed.
bool parse_state(const std::string& text) {
  auto d = zelm::docs::parse_state_doc(text);
  benchmark::DoNotOptimize(d);
  return d.ok();
}
bool parse_events(const std::string& text) {
  auto d = zelm::docs::parse_events_doc(text);
  benchmark::DoNotOptimize(d);
  return d.ok();
}
bool parse_rapidjson(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.data(), text.size());
  benchmark::DoNotOptimize(d);
  return !d.HasParseError();
}

template <class Parse>
void parse_each(benchmark::State& st, const std::string& text, Parse parse) {
  for (auto _ : st) {
    if (!parse(text)) st.SkipWithError("parse failed");
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_StateParse_Zelm(benchmark::State& st) { parse_each(st, state_text(), parse_state); }

void BM_StateParseBySize_Zelm(benchmark::State& st) {
  parse_each(st, state_text_of(st.range(0)), parse_state);
}

void BM_StateParseBySize_RapidJson(benchmark::State& st) {
  parse_each(st, state_text_of(st.range(0)), parse_rapidjson);
}

void BM_EventsParse_RapidJson(benchmark::State& st) { parse_each(st, events_text(), parse_rapidjson); }

void BM_StateParse_Nlohmann(benchmark::State& st) {
  const std::string& text = state_text();
  for (auto _ : st) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_StateWritePretty_Zelm(benchmark::State& st) {
  const auto doc = big_state();
  for (auto _ : st) {
    auto s = zelm::docs::state_doc_pretty(doc);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * state_text().size()));
}

void BM_StateWriteCompact_Zelm(benchmark::State& st) {
  const auto doc = big_state();
  for (auto _ : st) {
    auto s = zelm::docs::serialize_state_doc(doc);
    benchmark::DoNotOptimize(s);
  }
}

void BM_StateWritePretty_Nlohmann(benchmark::State& st) {
  const auto j = nlohmann::json::parse(state_text());
  for (auto _ : st) {
    auto s = j.dump(2);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * state_text().size()));
}

void BM_EventsParse_Zelm(benchmark::State& st) { parse_each(st, events_text(), parse_events); }

void BM_EventsParse_Nlohmann(benchmark::State& st) {
  const std::string& text = events_text();
  for (auto _ : st) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

void BM_EventsWritePretty_Zelm(benchmark::State& st) {
  const auto list = big_events();
  for (auto _ : st) {
    auto s = zelm::docs::events_doc_pretty(list);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * events_text().size()));
}

void BM_EventsWritePretty_Nlohmann(benchmark::State& st) {
  const auto j = nlohmann::json::parse(events_text());
  for (auto _ : st) {
    auto s = j.dump(2);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * events_text().size()));
}

// Writing stays linear in the number of events.
void BM_EventsWriteScaling_Zelm(benchmark::State& st) {
  const auto list = events_of(static_cast<std::uint64_t>(st.range(0)));
  for (auto _ : st) {
    auto s = zelm::docs::events_doc_pretty(list);
    benchmark::DoNotOptimize(s);
  }
  st.SetComplexityN(st.range(0));
}

// Both readers in turn on the same bytes, each parse timed on its own, so
// that a machine whose speed drifts during the run slows both alike. The
// counter `zelm_per_rapidjson` is the ratio of the summed times (below 1:
// the record reader is faster); a parse includes freeing its result.
template <class Parse>
void alternate(benchmark::State& st, const std::string& text, Parse parse_zelm) {
  using Clock = std::chrono::steady_clock;
  Clock::duration zelm{}, rapid{};
  for (auto _ : st) {
    const auto t0 = Clock::now();
    if (!parse_zelm(text)) st.SkipWithError("parse failed");
    const auto t1 = Clock::now();
    if (!parse_rapidjson(text)) st.SkipWithError("parse failed");
    const auto t2 = Clock::now();
    zelm += t1 - t0;
    rapid += t2 - t1;
  }
  st.counters["zelm_per_rapidjson"] =
      std::chrono::duration<double>(zelm).count() / std::chrono::duration<double>(rapid).count();
}

void BM_StateParseVsRapidJson(benchmark::State& st) { alternate(st, state_text_of(st.range(0)), parse_state); }
void BM_EventsParseVsRapidJson(benchmark::State& st) { alternate(st, events_text(), parse_events); }

}  // namespace


BENCHMARK(BM_StateParse_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateParse_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateParseBySize_Zelm)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateParseBySize_RapidJson)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsParse_RapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateParseVsRapidJson)->RangeMultiplier(10)->Range(10, 100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsParseVsRapidJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateWritePretty_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateWriteCompact_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateWritePretty_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsParse_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsParse_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsWritePretty_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsWritePretty_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsWriteScaling_Zelm)
    ->RangeMultiplier(4)
    ->Range(1000, 64000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
