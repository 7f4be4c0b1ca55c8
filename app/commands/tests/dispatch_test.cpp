// The command dispatch: the name table, the argument faults with their
// exact texts, the order of argument reading and the agent check, and
// calls started at the same time.
#include "app/commands/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/commands/args.h"
#include "agent/tests/test_util.h"
#include "app/commands/tests/commands_fixture.h"

namespace zelm::app::commands::test {
namespace {

constexpr std::string_view kStartError = "Ablage /x nicht beschreibbar: Zugriff verweigert";

Call call(std::string command, std::string_view args_json) {
  Call c;
  c.command = std::move(command);
  auto parsed = json::parse_value(args_json);
  EXPECT_TRUE(parsed.ok()) << args_json;
  if (parsed.ok()) c.args = std::move(*parsed);
  c.window_label = "main";
  return c;
}

Call bytes_call(std::string command) {
  Call c;
  c.command = std::move(command);
  return c;
}

TEST(CommandNames, ExactWholeCaseSensitive) {
  for (std::string_view n :
       {"get_state", "pairing_offer", "cancel_pairing", "clear_paired", "set_on_this_device",
        "set_full_screen", "add_app", "remove_app", "add_domain", "remove_domain", "running_apps",
        "remove_device", "leave_account", "request_emergency", "complete_emergency",
        "cancel_emergency", "sync_now", "open_view", "hide_window", "quit_app", "uninstall"}) {
    EXPECT_TRUE(is_command(n)) << n;
  }
  for (std::string_view n : {std::string_view("Get_state"), std::string_view("get_state "),
                             std::string_view(""), std::string_view("getstate"),
                             std::string_view("get_state\0x", 11)}) {
    EXPECT_FALSE(is_command(n)) << n;
  }
  EXPECT_EQ(command_not_found("Get_state"), "Command Get_state not found");
  EXPECT_EQ(command_not_found("get_state "), "Command get_state  not found");

  bool spawned = false;
  auto env = std::make_shared<CommandEnv>();
  Answer answer{[](std::string) {}, [](std::string) {}};
  EXPECT_FALSE(dispatch(env, call("Get_state", "{}"), answer, [&](std::function<void()>) {
    spawned = true;
    return true;
  }));
  EXPECT_FALSE(spawned);
}

class DispatchTest : public CommandsTest {
 protected:
  CommandEnv env(bool with_agent = true) {
    CommandEnv e;
    if (with_agent) {
      e.agent = agent_;
    } else {
      e.start_error = std::string(kStartError);
    }
    e.get_state = [this] {
      ++state_queries_;
      return Result<std::string, std::string>(std::string(R"({"reduced":true})"));
    };
    e.show_view = [this](std::string v) { views_.push_back(std::move(v)); };
    e.quit_unless_locked = [this] { ++quits_; };
    e.start_removal = [this]() -> Result<void, std::string> {
      ++removals_;
      return {};
    };
    e.processes = &processes_;
    return e;
  }
  int state_queries_ = 0;
  int quits_ = 0;
  int removals_ = 0;
  std::vector<std::string> views_;
  agent::test::FakeProcessTable processes_;
};

TEST_F(DispatchTest, ArgumentFaultsAndTheirTexts) {
  add_profile("p", {me()});
  struct Case {
    Call c;
    std::string text;
  };
  const std::vector<Case> cases = {
      {call("add_app", R"({"id":"p"})"),
       "invalid args `input` for command `add_app`: command add_app missing required key input"},
      {call("set_on_this_device", R"({"id":"p","on":"true"})"),
       "invalid args `on` for command `set_on_this_device`: invalid type: string \"true\", "
       "expected a boolean"},
      {call("set_on_this_device", R"({"id":"p"})"),
       "invalid args `on` for command `set_on_this_device`: command set_on_this_device missing "
       "required key on"},
      {call("add_domain", R"({"id":null})"),
       "invalid args `id` for command `add_domain`: invalid type: null, expected a string"},
      {call("remove_app", R"({"id":5,"exe":"a.exe"})"),
       "invalid args `id` for command `remove_app`: invalid type: integer `5`, expected a string"},
      {call("remove_domain", R"({"id":"p","domain":1.5})"),
       "invalid args `domain` for command `remove_domain`: invalid type: floating point `1.5`, "
       "expected a string"},
      {call("request_emergency", R"({"id":"p","kind":true})"),
       "invalid args `kind` for command `request_emergency`: invalid type: boolean `true`, "
       "expected a string"},
      {call("complete_emergency", R"({"id":"p","typed":{}})"),
       "invalid args `typed` for command `complete_emergency`: invalid type: map, expected a "
       "string"},
      {call("remove_device", R"({"id":["a"]})"),
       "invalid args `id` for command `remove_device`: invalid type: sequence, expected a string"},
      {call("set_on_this_device", R"({"id":"p","on":0})"),
       "invalid args `on` for command `set_on_this_device`: invalid type: integer `0`, expected a "
       "boolean"},
      {call("open_view", R"({"View":"home"})"),
       "invalid args `view` for command `open_view`: command open_view missing required key view"},
      {call("cancel_emergency", R"([])"),
       "invalid args `id` for command `cancel_emergency`: command cancel_emergency missing "
       "required key id"},
      {bytes_call("set_full_screen"),
       "invalid args `id` for command `set_full_screen`: command set_full_screen expected a value "
       "for key id but the IPC call used a bytes payload"},
  };
  const auto before = config_bytes();
  const CommandEnv e = env();
  for (const auto& c : cases) {
    auto r = run_command(e, c.c);
    ASSERT_FALSE(r.ok()) << c.c.command << " answered " << *r;
    EXPECT_EQ(r.error(), c.text);
  }
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(views_.empty());
  EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(DispatchTest, ValuesTravelAsJsonAndExtraKeysAreIgnored) {
  add_profile("p", {me()});
  const CommandEnv e = env();
  auto added = run_command(e, call("add_app", R"({"id":"p","input":"Notepad","extra":[1]})"));
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(*added, R"("notepad.exe")");
  EXPECT_EQ(*run_command(e, call("remove_app", R"({"id":"p","exe":"x.exe"})")), "null");
  EXPECT_EQ(*run_command(e, call("cancel_emergency", R"({"id":"p"})")), "null");
  // typed absent or null: no text; with no request pending the engine says so.
  for (auto args : {R"({"id":"p"})", R"({"id":"p","typed":null})"}) {
    auto r = run_command(e, call("complete_emergency", args));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Nicht gefunden.");
  }
  // A key given twice: the last one counts.
  EXPECT_EQ(*run_command(e, call("add_domain", R"({"id":"x","id":"p","input":"a.de"})")),
            R"("a.de")");
  EXPECT_EQ(*run_command(e, call("open_view", R"({"view":"any'thing"})")), "null");
  EXPECT_EQ(views_, Strings{"any'thing"});
}

TEST_F(DispatchTest, WithoutAnAgentOnlyTheCommandsThatNeedNoneRun) {
  add_profile("p", {me()});
  const CommandEnv e = env(false);
  // Arguments are read before the agent is asked for.
  auto missing = run_command(e, call("add_app", R"({"id":"p"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("invalid args `input`", 0), 0u);

  for (auto [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"add_app", R"({"id":"p","input":"x"})"},
           {"pairing_offer", "{}"},
           {"cancel_pairing", "{}"},
           {"clear_paired", "{}"},
           {"leave_account", "{}"},
           {"sync_now", "{}"},
           {"request_emergency", R"({"id":"p","kind":"end"})"},
           {"cancel_emergency", R"({"id":"p"})"}}) {
    auto r = run_command(e, call(name, args));
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), kStartError) << name;
  }
  EXPECT_EQ(view("p").apps, Strings{});
  EXPECT_EQ(notice(), std::nullopt);

  EXPECT_EQ(*run_command(e, call("running_apps", "{}")), "[]");
  EXPECT_EQ(*run_command(e, call("open_view", R"({"view":"home"})")), "null");
  Call hide = call("hide_window", "{}");
  int hidden = 0;
  hide.hide_window = [&] { ++hidden; };
  EXPECT_EQ(*run_command(e, hide), "null");
  hide.window_label = "lock-0";
  EXPECT_EQ(*run_command(e, hide), "null");
  EXPECT_EQ(hidden, 1) << "only the main window hides";
  EXPECT_EQ(*run_command(e, call("quit_app", "{}")), "null");
  EXPECT_EQ(*run_command(e, call("get_state", "{}")), R"({"reduced":true})");
  EXPECT_EQ(*run_command(e, call("uninstall", "{}")), "null");
  EXPECT_EQ(quits_, 1);
  EXPECT_EQ(state_queries_, 1);
  EXPECT_EQ(removals_, 1);
}

TEST_F(DispatchTest, TwoCallsAtOnceBothRunAndBothAppsStay) {
  add_profile("p", {me()});
  auto e = std::make_shared<const CommandEnv>(env());
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> answers;
  std::vector<std::thread> workers;
  auto spawn = [&](std::function<void()> task) {
    workers.emplace_back(std::move(task));
    return true;
  };
  auto answer = [&] {
    auto keep = [&](std::string s) {
      std::lock_guard lock(mutex);
      answers.push_back(std::move(s));
      cv.notify_all();
    };
    return Answer{keep, [keep](std::string s) { keep("rejected: " + s); }};
  };
  ASSERT_TRUE(dispatch(e, call("add_app", R"({"id":"p","input":"one"})"), answer(), spawn));
  ASSERT_TRUE(dispatch(e, call("add_app", R"({"id":"p","input":"two"})"), answer(), spawn));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == 2; }));
  }
  for (auto& w : workers) w.join();
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (Strings{R"("one.exe")", R"("two.exe")"}));
  auto apps = view("p").apps;
  std::sort(apps.begin(), apps.end());
  EXPECT_EQ(apps, (Strings{"one.exe", "two.exe"}));
}

}  // namespace
}  // namespace zelm::app::commands::test
