// The main of every test binary: runs a child function when asked to (see
// child.h), else GoogleTest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string_view>
#include <system_error>

#include "platform/process.h"
#include "platform/random.h"
#include "tests/support/child.h"

namespace zelm::test {
namespace {
constexpr std::string_view kChildOption = "--zelm-child";

std::map<std::string, ChildFn>& children() {
  static std::map<std::string, ChildFn> m;
  return m;
}
}  // namespace

bool register_child(const std::string& name, ChildFn fn) {
  children()[name] = std::move(fn);
  return true;
}

int run_child_if_requested(int argc, char** argv) {
  if (argc < 3 || argv[1] != kChildOption) return -1;
  // UTF-8 arguments on both systems (temp paths may hold any character).
  const std::vector<std::string> all = os::utf8_args(argc, argv);
  if (all.size() < 3) return 98;
  auto it = children().find(all[2]);
  if (it == children().end()) {
    std::fprintf(stderr, "unknown child %s\n", all[2].c_str());
    return 99;
  }
  std::vector<std::string> args(all.begin() + 3, all.end());
  return it->second(args);
}

std::vector<std::string> child_command_args(const std::string& name,
                                            const std::vector<std::string>& args) {
  std::vector<std::string> all{std::string(kChildOption), name};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

Result<os::Child, os::OsError> spawn_child(const std::string& name,
                                           const std::vector<std::string>& args) {
  auto exe = os::current_exe();
  if (!exe) return Err(exe.error());
  // Children share the test's console instead of getting one of their own:
  // under wine the console host of a windowless child that is killed while
  // it starts up never ends, and keeps the wine server running.
  return os::spawn(*exe, child_command_args(name, args), /*hide_window=*/false);
}

TempDir::TempDir() {
  path_ = std::filesystem::temp_directory_path() /
          ("zelm-test-" + os::format_temp_suffix(os::new_uuid_v4()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace zelm::test

int main(int argc, char** argv) {
  int child = zelm::test::run_child_if_requested(argc, argv);
  if (child >= 0) return child;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
