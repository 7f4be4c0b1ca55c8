// The Windows folder variables: an empty or relative value counts as unset.
#include <gtest/gtest.h>

#include <optional>

#include "platform/env.h"

namespace zelm::os {
namespace {

// Sets the variables of a case and restores them afterwards.
class Vars {
 public:
  // Each old value is read before it is changed, and nullopt records a variable that was unset, so
  // the destructor can tell "remove it" from "set it to empty". The checks are EXPECT because a
  // fatal ASSERT contains a return statement with a value-like expression that a constructor does
  // not allow.
  Vars(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      saved_.push_back({name, env_text(name)});
      if (value) {
        EXPECT_TRUE(set_env(name, *value).ok());
      } else {
        EXPECT_TRUE(unset_env(name).ok());
      }
    }
  }
  // Runs at the end of each loop pass in the tests, since the object is declared inside the loop
  // body. The next case therefore starts from the process's former values, also when an
  // expectation failed.
  ~Vars() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        (void)set_env(name, *value);
      } else {
        (void)unset_env(name);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(EnvWin, ProgramFilesFollowsOnlyAbsoluteValues) {
  struct Case {
    std::optional<std::string> w6432, pf;
    std::string expected;
  };
  // ProgramW6432 is tried first, then ProgramFiles, then the fixed default. "D:Programme" has a
  // drive but no root and "\Programme" a root but no drive; Windows treats both as relative, so
  // they are passed over. A server share is absolute and is taken as it stands.
  const Case cases[] = {
      {"D:\\Programme", "E:\\Other", "D:\\Programme"},
      {std::nullopt, "E:\\Other", "E:\\Other"},
      {"", "E:\\Other", "E:\\Other"},
      {"Programme", "E:\\Other", "E:\\Other"},
      {"D:Programme", std::nullopt, "C:\\Program Files"},
      {"\\Programme", "", "C:\\Program Files"},
      {"\\\\server\\share\\p", std::nullopt, "\\\\server\\share\\p"},
  };
  for (const auto& c : cases) {
    Vars vars{{"ProgramW6432", c.w6432}, {"ProgramFiles", c.pf}};
    EXPECT_EQ(program_files_root(), path_from_utf8(c.expected))
        << c.w6432.value_or("(unset)") << " / " << c.pf.value_or("(unset)");
  }
}

TEST(EnvWin, DataRootAndHostsFollowOnlyAbsoluteValues) {
  struct Case {
    std::optional<std::string> value;
    std::string data_root, hosts;
  };
  const Case cases[] = {
      {"D:\\X", "D:\\X", "D:\\X\\System32\\drivers\\etc\\hosts"},
      {"", "C:\\ProgramData", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {"X", "C:\\ProgramData", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
      {std::nullopt, "C:\\ProgramData", "C:\\Windows\\System32\\drivers\\etc\\hosts"},
  };
  for (const auto& c : cases) {
    // Both variables get the same value, yet each function must fall back to its own default: "X"
    // gives C:\ProgramData for one and the hosts file under C:\Windows for the other.
    Vars vars{{"ProgramData", c.value}, {"SystemRoot", c.value}};
    EXPECT_EQ(machine_data_root(), path_from_utf8(c.data_root)) << c.value.value_or("(unset)");
    EXPECT_EQ(system_hosts_path(), path_from_utf8(c.hosts)) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace zelm::os
