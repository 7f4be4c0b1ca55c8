// Child processes: arguments arrive exactly as given (on Windows through
// the quoting of the command line), exit codes, kill, our own pid and path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/process.h"
#include "tests/support/child.h"

namespace zelm::os {
namespace {

using test::spawn_child;
using test::TempDir;

// Writes its pid and every further argument, each as "<length>:<bytes>\n",
// into the file named by the first argument.
ZELM_CHILD(echo_args) {
  std::string out = std::to_string(current_pid()) + "\n";
  for (std::size_t i = 1; i < args.size(); ++i) {
    out += std::to_string(args[i].size()) + ":" + args[i] + "\n";
  }
  return write_file(path_from_utf8(args.at(0)), out, false) ? 0 : 1;
}

ZELM_CHILD(exit_with) { return std::stoi(args.at(0)); }

ZELM_CHILD(sleep_long) {
  std::this_thread::sleep_for(std::chrono::minutes(5));
  return 0;
}

TEST(Spawn, ArgumentsArriveUnchanged) {
  TempDir tmp;
  const std::vector<std::string> args = {
      "plain",       "",           "two words",  "tab\there",   "quote\"inside",
      "\"quoted\"",  "back\\slash", "trail\\",    "trail\\\\",   "\\\"",
      "a\\\\\"b",    " lead",      "trail ",     "C:\\Program Files\\zelm\\", "--service",
      "{\"json\": [1, \"x\"]}",    "percent %PATH%", "caret ^ & | < >",
      "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x94\x92",  // "Größe € 🔒": beyond any ANSI code page
  };
  std::vector<std::string> all{path_text(tmp / "out")};
  all.insert(all.end(), args.begin(), args.end());
  auto child = spawn_child("echo_args", all);
  ASSERT_TRUE(child) << child.error().text();
  ASSERT_EQ(*child->wait(), 0);

  std::string expected = std::to_string(child->pid()) + "\n";
  for (const auto& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  auto got = read_file(tmp / "out");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, expected);
}

TEST(Spawn, ExitCodesAndKill) {
  for (int code : {0, 1, 7, 200}) {
    auto child = spawn_child("exit_with", {std::to_string(code)});
    ASSERT_TRUE(child) << child.error().text();
    EXPECT_EQ(*child->wait(), code);
    EXPECT_EQ(*child->wait(), code) << "a second wait";
    EXPECT_TRUE(child->kill()) << "killing an ended child";
  }
  auto sleeper = spawn_child("sleep_long", {});
  ASSERT_TRUE(sleeper) << sleeper.error().text();
  ASSERT_TRUE(sleeper->kill());
  auto code = sleeper->wait();
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
}

TEST(Process, RunningUntilItHasEndedAndBeenWaitedFor) {
  EXPECT_TRUE(process_running(current_pid()));
  EXPECT_TRUE(process_running(0)) << "no single process: left alone";
  auto sleeper = spawn_child("sleep_long", {});
  ASSERT_TRUE(sleeper) << sleeper.error().text();
  EXPECT_TRUE(process_running(sleeper->pid()));
  ASSERT_TRUE(sleeper->kill());
  ASSERT_TRUE(sleeper->wait());
  EXPECT_FALSE(process_running(sleeper->pid()));
  auto ended = spawn_child("exit_with", {"0"});
  ASSERT_TRUE(ended) << ended.error().text();
  ASSERT_TRUE(ended->wait());
  EXPECT_FALSE(process_running(ended->pid()));
}

TEST(Spawn, MissingProgramFails) {
  TempDir tmp;
  auto child = spawn(tmp / "no-such-program", {});
  EXPECT_FALSE(child);
}

TEST(Process, CurrentExeIsThisBinary) {
  auto exe = current_exe();
  ASSERT_TRUE(exe) << exe.error().text();
  EXPECT_TRUE(exe->is_absolute());
  auto bytes = read_file(*exe);
  ASSERT_TRUE(bytes && bytes->has_value());
  EXPECT_GT((*bytes)->size(), 1000u);
  EXPECT_NE(current_pid(), 0u);
}

}  // namespace
}  // namespace zelm::os
