// Child processes for tests: a test binary can run one of its own functions
// in a separate process, to test what happens across processes (the store
// lock, crash safety) on both targets.
//
//   ZELM_CHILD(increment) { ... return 0; }   // argv: the child's arguments
//   auto c = zelm::test::spawn_child("increment", {dir});
//   EXPECT_EQ(*c->wait(), 0);
//
// gtest_main.cpp dispatches "--zelm-child NAME ARGS..." before GoogleTest
// sees the command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zelm::test {

using ChildFn = std::function<int(const std::vector<std::string>& args)>;

bool register_child(const std::string& name, ChildFn fn);
// Runs the registered child if argv asks for one; returns its exit code, or
// -1 when argv is an ordinary test run.
int run_child_if_requested(int argc, char** argv);

// The arguments that make a test binary run the child `name` with `args`.
std::vector<std::string> child_command_args(const std::string& name,
                                            const std::vector<std::string>& args);

Result<os::Child, os::OsError> spawn_child(const std::string& name,
                                           const std::vector<std::string>& args);

// A fresh empty folder under the system's temp folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const os::Path& path() const { return path_; }
  os::Path operator/(const std::string& name) const { return path_ / name; }

 private:
  os::Path path_;
};

}  // namespace zelm::test

#define ZELM_CHILD(name)                                                          \
  static int zelm_child_##name(const std::vector<std::string>& args);             \
  static const bool zelm_child_reg_##name =                                       \
      ::zelm::test::register_child(#name, &zelm_child_##name);                    \
  static int zelm_child_##name([[maybe_unused]] const std::vector<std::string>& args)
