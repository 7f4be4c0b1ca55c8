// The JSON layer's speed on the documents' own shapes: a state document with
// 1,000 profiles and a list of 10,000 event records, read and written by the
// record layer, against nlohmann-json's DOM parse and dump of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/docs/state_doc.h"
#include "core/json/record.h"

namespace bench {

// An event-like record: the shape of the event log's entries.
struct EventLike {
  std::string id;
  std::string type;
  std::optional<std::string> profile_id;
  std::string device_id;
  std::int64_t at = 0;
  std::optional<std::string> reason;
  std::optional<std::int64_t> until;
  bool operator==(const EventLike&) const = default;
};

struct EventList {
  std::uint32_t schema = 1;
  std::vector<EventLike> events;
  bool operator==(const EventList&) const = default;
};

}  // namespace bench

namespace zelm::json {
template <>
struct Record<bench::EventLike> {
  using R = bench::EventLike;
  static constexpr std::string_view name = "EventLike";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("type", &R::type, Mode::required),
      field("profile_id", &R::profile_id, Mode::optional),
      field("device_id", &R::device_id, Mode::required),
      field("at", &R::at, Mode::required),
      field("reason", &R::reason, Mode::omit_absent),
      field("until", &R::until, Mode::omit_absent),
  };
};
template <>
struct Record<bench::EventList> {
  using R = bench::EventList;
  static constexpr std::string_view name = "EventList";
  static constexpr auto fields = std::tuple{
      field("schema", &R::schema, Mode::defaulted),
      field("events", &R::events, Mode::defaulted),
  };
};
}  // namespace zelm::json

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

zelm::docs::StateDoc big_state() {
  zelm::docs::StateDoc d;
  d.version = 4711;
  for (std::uint64_t i = 0; i < 1000; ++i) {
    zelm::docs::ProfileState p;
    p.active = i % 3 == 0;
    p.changed_at = 1700000000 + static_cast<std::int64_t>(i) * 37;
    p.changed_by = uuid_like(i % 7);
    if (i % 2 == 0) p.murv_id = uuid_like(i + 100000);
    d.profiles[uuid_like(i)] = p;
  }
  return d;
}

bench::EventList big_events() {
  static const char* kTypes[] = {"block_start", "block_end", "emergency_pause", "bypass_detected"};
  bench::EventList l;
  for (std::uint64_t i = 0; i < 10000; ++i) {
    bench::EventLike e;
    e.id = uuid_like(i);
    e.type = kTypes[i % 4];
    if (i % 5 != 0) e.profile_id = uuid_like(i % 50);
    e.device_id = uuid_like(i % 3);
    e.at = 1700000000 + static_cast<std::int64_t>(i) * 61;
    if (i % 4 == 1) e.reason = "expired";
    if (i % 4 == 2) e.until = e.at + 900;
    l.events.push_back(std::move(e));
  }
  return l;
}

const std::string& state_text() {
  static const std::string s = zelm::docs::state_doc_pretty(big_state());
  return s;
}

const std::string& events_text() {
  static const std::string s = zelm::json::to_pretty(big_events());
  return s;
}

void BM_StateParse_Zelm(benchmark::State& st) {
  const std::string& text = state_text();
  for (auto _ : st) {
    auto d = zelm::docs::parse_state_doc(text);
    if (!d) st.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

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

void BM_EventsParse_Zelm(benchmark::State& st) {
  const std::string& text = events_text();
  for (auto _ : st) {
    auto d = zelm::json::parse<bench::EventList>(text);
    if (!d) st.SkipWithError("parse failed");
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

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
    auto s = zelm::json::to_pretty(list);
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

}  // namespace

BENCHMARK(BM_StateParse_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateParse_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateWritePretty_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateWriteCompact_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateWritePretty_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsParse_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsParse_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsWritePretty_Zelm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventsWritePretty_Nlohmann)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
