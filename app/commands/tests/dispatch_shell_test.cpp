// The tray app's command handler in a real web view: a page calls the
// dispatch through the shell's bridge and reports what its promises gave.
// The shared state holds a start-up error, so no engine is needed: the
// texts of unknown names, argument faults and the missing agent, and the
// commands that run without an agent, reach the page as they are.
// Before the X11 headers, whose macros (Bool, None) clash with the JSON layer's names.
#include "app/shell/tests/fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "app/commands/dispatch_shell.h"
#include "app/tray/shared.h"

namespace zelm::app::commands {
namespace {

using shell::test::config;
using shell::test::json_text;
using shell::test::run_with_driver;

constexpr std::string_view kStartError = "Ablage /x nicht beschreibbar: Zugriff verweigert";

constexpr const char* kPage = R"JS(
const B = window.zelmBridge;
const cases = [
  ['unknown', () => B.invoke('Get_state', {})],
  ['missing key', () => B.invoke('add_app', {id: 'p'})],
  ['no agent', () => B.invoke('add_app', {id: 'p', input: 'x'})],
  ['bytes', () => B.invoke('set_full_screen', new Uint8Array([1]))],
  ['wrong type', () => B.invoke('set_on_this_device', {id: 'p', on: 'true'})],
  ['apps', () => B.invoke('running_apps').then(v => Array.isArray(v))],
  ['hide', () => B.invoke('hide_window', {})],
];
Promise.all(cases.map(([name, call]) => call().then(
  v => ({name, ok: true, value: v}),
  e => ({name, ok: false, error: e}))))
  .then(results => B.invoke('report', {results}));
)JS";

TEST(DispatchShell, ThePageGetsTheTextsAndValuesAsTheyAre) {
  ZELM_NEED_DISPLAY();
  std::mutex m;
  std::string report;
  std::atomic<bool> done{false};
  auto handler = [&](shell::App& app, shell::Invocation& call) {
    if (call.command != "report") return dispatch_command(app, call);
    {
      std::lock_guard lock(m);
      report = json_text(std::get<json::Value>(call.payload));
    }
    call.responder.resolve("null");
    done = true;
    return true;
  };
  auto app = shell::Builder()
                 .manage(Shared(AgentOrError(std::string(kStartError))))
                 .on_command(handler)
                 .build(config({{"/index.html", "<!DOCTYPE html><script src=\"app.js\"></script>"},
                                {"/app.js", kPage}}));
  ASSERT_TRUE(app) << app.error().text();
  bool hidden = false;
  auto code = run_with_driver(*app, [&](shell::App& a) {
    auto w = a.create_window({.label = "main", .title = "commands"});
    ASSERT_TRUE(w);
    EXPECT_TRUE(shell::test::wait_until([&] { return done.load(); })) << "the page never reported";
    auto visible = w->is_visible();
    hidden = visible.ok() && !*visible;
    a.exit(0);
  });
  ASSERT_TRUE(code);
  std::lock_guard lock(m);
  EXPECT_EQ(report,
            R"({"results":[)"
            R"({"name":"unknown","ok":false,"error":"Command Get_state not found"},)"
            R"({"name":"missing key","ok":false,"error":"invalid args `input` for command `add_app`: command add_app missing required key input"},)"
            R"({"name":"no agent","ok":false,"error":"Ablage /x nicht beschreibbar: Zugriff verweigert"},)"
            R"({"name":"bytes","ok":false,"error":"invalid args `id` for command `set_full_screen`: command set_full_screen expected a value for key id but the IPC call used a bytes payload"},)"
            R"({"name":"wrong type","ok":false,"error":"invalid args `on` for command `set_on_this_device`: invalid type: string \"true\", expected a boolean"},)"
            R"({"name":"apps","ok":true,"value":true},)"
            R"({"name":"hide","ok":true,"value":null}]})");
  EXPECT_TRUE(hidden) << "hide_window from the main window hides it";
}

}  // namespace
}  // namespace zelm::app::commands
