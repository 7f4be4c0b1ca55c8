// The command bridge and the served pages, through a real web view: the
// page script calls native commands and reports what it saw through the
// bridge itself.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>


namespace zelm::shell::test {
namespace {

// Records the JSON of the "report" call and ends the loop.
struct Reports {
  std::mutex m;
  std::string text;
  std::atomic<bool> done{false};
  void set(std::string t) {
    std::lock_guard lk(m);
    text = std::move(t);
    done = true;
  }
  std::string get() {
    std::lock_guard lk(m);
    return text;
  }
};

// A latch that "hold" waits on and "release" opens.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};

// The commands of the test page, each run on the worker pool like the
// app's own: echo answers its arguments, fail rejects, bytes counts a
// binary payload, hold waits until release runs (so both must run at
// once), report records.
CommandHandler test_commands(Reports& reports, std::atomic<int>& on_workers) {
  auto latch = std::make_shared<Latch>();
  return [&reports, &on_workers, latch](App& app, Invocation& call) {
    const std::string name = call.command;
    if (name != "echo" && name != "fail" && name != "bytes" && name != "report" && name != "hold" &&
        name != "release")
      return false;
    auto task = [&reports, &on_workers, latch, app, name, payload = call.payload, r = call.responder]() mutable {
      if (!app.on_ui_thread()) ++on_workers;
      if (name == "hold") {
        std::unique_lock lk(latch->m);
        const bool opened = latch->cv.wait_for(lk, std::chrono::seconds(10), [&] { return latch->open; });
        r.resolve(opened ? "\"held\"" : "\"timed out\"");
      } else if (name == "release") {
        {
          std::lock_guard lk(latch->m);
          latch->open = true;
        }
        latch->cv.notify_all();
        r.resolve("null");
      } else if (name == "echo") {
        r.resolve(json_text(std::get<json::Value>(payload)));
      } else if (name == "fail") {
        r.reject("Das hat nicht geklappt.");
      } else if (name == "bytes") {
        auto* b = std::get_if<std::vector<std::uint8_t>>(&payload);
        r.resolve(b ? std::to_string(b->size()) + "" : "-1");
      } else {
        reports.set(json_text(std::get<json::Value>(payload)));
        r.resolve("null");
      }
    };
    EXPECT_TRUE(app.spawn(std::move(task)));
    return true;
  };
}

// Calls each case, then reports [{name, ok, value or error, errorType}].
constexpr const char* kBridgePage = R"JS(
const B = window.zelmBridge;
const cases = [
  ['value', () => B.invoke('echo', {text: 'Grüße "zelm"', n: 5, list: [true, null], nested: {a: {}}})],
  ['no args', () => B.invoke('echo')],
  ['rejected', () => B.invoke('fail', {})],
  ['unknown', () => B.invoke('get_statez', {})],
  ['wrong case', () => B.invoke('Echo', {})],
  ['bytes', () => B.invoke('bytes', new Uint8Array([1, 2, 255]))],
  ['at once', () => Promise.all([B.invoke('hold'), B.invoke('release')])],
];
Promise.all(cases.map(([name, call]) => call().then(
  v => ({name, ok: true, value: v}),
  e => ({name, ok: false, error: e, errorType: typeof e}))))
  .then(results => B.invoke('report', {results, frozen: Object.isFrozen(B)}));
)JS";

TEST(Bridge, CommandsAnswerOnceWithValueOrRejectionText) {
  ZELM_NEED_DISPLAY();
  Reports reports;
  std::atomic<int> on_workers{0};
  auto app = Builder()
                 .on_command(test_commands(reports, on_workers))
                 .build(config({{"/index.html", "<!DOCTYPE html><script src=\"app.js\"></script>"},
                                {"/app.js", kBridgePage}}));
  ASSERT_TRUE(app) << app.error().text();
  auto code = run_with_driver(*app, [&](App& a) {
    ASSERT_TRUE(a.create_window({.label = "main", .title = "bridge"}));
    EXPECT_TRUE(wait_until([&] { return reports.done.load(); })) << "the page never reported";
    a.exit(0);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(reports.get(),
            R"({"results":[)"
            R"({"name":"value","ok":true,"value":{"text":"Grüße \"zelm\"","n":5,"list":[true,null],"nested":{"a":{}}}},)"
            R"({"name":"no args","ok":true,"value":{}},)"
            R"({"name":"rejected","ok":false,"error":"Das hat nicht geklappt.","errorType":"string"},)"
            R"({"name":"unknown","ok":false,"error":"Command get_statez not found","errorType":"string"},)"
            R"({"name":"wrong case","ok":false,"error":"Command Echo not found","errorType":"string"},)"
            R"({"name":"bytes","ok":true,"value":3},)"
            R"({"name":"at once","ok":true,"value":["held",null]}],"frozen":true})");
  EXPECT_EQ(on_workers.load(), 7) << "every known command runs on the worker pool";
}

// The page checks the order of scripts and the policy, then reports.
constexpr const char* kPolicyHtml =
    "<!DOCTYPE html><html><head>"
    "<script src=\"app.js\"></script>"
    "<script>window.inlineRan = true;</script>"
    "</head><body><a id=\"away\" href=\"https://example.invalid/\">away</a></body></html>";

constexpr const char* kPolicyScript = R"JS(
const seenAtStart = {role: window.ZELM_ROLE, view: window.ZELM_VIEW};
const violations = [];
document.addEventListener('securitypolicyviolation', e => violations.push(e.violatedDirective));
window.addEventListener('load', () => {
  const opened = window.open('https://example.invalid/', '_blank');
  document.getElementById('away').click();
  setTimeout(() => {
    window.zelmBridge.invoke('report', {
      seenAtStart,
      inlineRan: window.inlineRan === true,
      violations: violations.length > 0,
      opened: opened !== null,
      href: location.href,
    });
  }, 200);
});
)JS";

TEST(Pages, InitScriptRunsFirstAndThePolicyRefusesInlineScript) {
  ZELM_NEED_DISPLAY();
  Reports reports;
  std::atomic<int> on_workers{0};
  auto app = Builder()
                 .on_command(test_commands(reports, on_workers))
                 .build(config({{"/index.html", kPolicyHtml}, {"/app.js", kPolicyScript}}));
  ASSERT_TRUE(app) << app.error().text();
  auto code = run_with_driver(*app, [&](App& a) {
    ASSERT_TRUE(a.create_window({.label = "main",
                                 .title = "policy",
                                 .init_script = "window.ZELM_ROLE='main';window.ZELM_VIEW='pair';"}));
    EXPECT_TRUE(wait_until([&] { return reports.done.load(); })) << "the page never reported";
    a.exit(0);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(reports.get(),
            R"({"seenAtStart":{"role":"main","view":"pair"},"inlineRan":false,"violations":true,)"
            R"("opened":false,"href":"zelm://localhost/index.html"})");
}

TEST(Pages, UnknownPathsAreNotServed) {
  ZELM_NEED_DISPLAY();
  Reports reports;
  std::atomic<int> on_workers{0};
  constexpr const char* probe = R"JS(
    Promise.all(['app.css', 'missing.js', '../index.html'].map(p =>
        fetch(p).then(r => p + ':' + r.status, () => p + ':failed')))
      .then(list => window.zelmBridge.invoke('report', {list}));
  )JS";
  auto app = Builder()
                 .on_command(test_commands(reports, on_workers))
                 .build(config({{"/index.html", "<!DOCTYPE html><script src=\"app.js\"></script>"},
                                {"/app.js", probe},
                                {"/app.css", "body{}"}}));
  ASSERT_TRUE(app);
  auto code = run_with_driver(*app, [&](App& a) {
    ASSERT_TRUE(a.create_window({.label = "main", .title = "paths"}));
    EXPECT_TRUE(wait_until([&] { return reports.done.load(); }));
    a.exit(0);
  });
  ASSERT_TRUE(code);
  EXPECT_EQ(reports.get(), R"({"list":["app.css:200","missing.js:failed","../index.html:200"]})");
}

}  // namespace
}  // namespace zelm::shell::test
