// Environment variables: unset, empty and set are three different answers.
#include "platform/env.h"

#include <gtest/gtest.h>

namespace zelm::os {
namespace {

// The environment belongs to the whole process and both tests that set a variable share this name,
// so each unsets it at its end.
constexpr std::string_view kVar = "ZELM_PLATFORM_ENV_TEST";

TEST(Env, UnsetEmptyAndSetDiffer) {
  ASSERT_TRUE(unset_env(kVar).ok());
  EXPECT_FALSE(env_exists(kVar));
  EXPECT_EQ(env_text(kVar), std::nullopt);
  EXPECT_EQ(env_path(kVar), std::nullopt);

  ASSERT_TRUE(set_env(kVar, "").ok());
  // An empty value still counts as set: the text is "" and the path is an empty Path, where an
  // unset variable gives nullopt for both.
  EXPECT_TRUE(env_exists(kVar));
  EXPECT_EQ(env_text(kVar), "");
  EXPECT_EQ(env_path(kVar), Path());

  ASSERT_TRUE(set_env(kVar, "B\u00fcro \u20ac").ok());
  EXPECT_EQ(env_text(kVar), "B\u00fcro \u20ac");
  // The expected path is built from UTF-8 too, so the comparison holds whatever encoding the
  // system's paths use.
  EXPECT_EQ(env_path(kVar), path_from_utf8("B\u00fcro \u20ac"));

  ASSERT_TRUE(unset_env(kVar).ok());
  EXPECT_FALSE(env_exists(kVar));
  EXPECT_TRUE(unset_env(kVar).ok());  // removing twice is fine
}

TEST(Env, FolderVariablesCountOnlyWhenAbsolute) {
  const Path absolute = std::filesystem::temp_directory_path();
  struct Case {
    // No value means the variable is removed for the case, which is not the same as setting it to
    // "".
    std::optional<std::string> value;
    std::optional<Path> expected;
  };
  const Case cases[] = {
      {path_text(absolute), absolute},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"relative", std::nullopt},
      {"./x", std::nullopt},
  };
  // The unset case runs right after the absolute one, so a variable that was not really removed
  // would still yield the temporary folder and fail.
  for (const auto& c : cases) {
    if (c.value) {
      ASSERT_TRUE(set_env(kVar, *c.value).ok());
    } else {
      ASSERT_TRUE(unset_env(kVar).ok());
    }
    EXPECT_EQ(env_absolute_path(kVar), c.expected) << c.value.value_or("(unset)");
  }
  ASSERT_TRUE(unset_env(kVar).ok());
}

TEST(Env, KnownFoldersAreAbsolute) {
  EXPECT_TRUE(program_files_root().is_absolute());
  EXPECT_TRUE(machine_data_root().is_absolute());
  EXPECT_TRUE(system_hosts_path().is_absolute());
  EXPECT_EQ(system_hosts_path().filename(), Path("hosts"));
}

}  // namespace
}  // namespace zelm::os
