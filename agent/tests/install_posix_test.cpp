// Installation on Linux over a throwaway folder that stands for "/": what a
// user prepared in place of the data folder, of "core" or of "secrets"
// before the installation is refused, never followed and never granted
// rights. The real folder calls run; the service manager is unreachable, so
// a clean run ends at the service step.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "agent/data_dir.h"
#include "agent/install.h"
#include "agent/tests/test_util.h"
#include "tests/support/child.h"

namespace zelm::agent {
namespace {

namespace fs = std::filesystem;

class PreparedMachine final : public InstallSystem {
 public:
  explicit PreparedMachine(const Path& root) : InstallSystem(install_paths(root)) {}
  std::vector<std::string> tools;

  // The installed copy itself: nothing to copy.
  Result<Path, os::OsError> current_exe() override { return paths().place(paths().installed_exe); }
  Result<void, std::string> run_command(std::string_view program,
                                        const std::vector<std::string>&) override {
    tools.emplace_back(program);
    return {};
  }
  Result<std::unique_ptr<ServiceSession>, os::OsError> connect_services(std::uint32_t) override {
    return Err(os::OsError{5, "Access is denied."});
  }
  std::vector<ProcessEntry> processes() override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}
};

std::set<std::string> listing(const Path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(e.path().string());
  return names;
}

TEST(InstallOnLinux, WhatAUserPreparedInTheDataFolderIsNotTakenOver) {
  const bool root = ::geteuid() == 0;
  enum class Prepared { Nothing, DataLink, ForeignData, CoreLink, SecretsLink };
  struct Case {
    const char* name;
    Prepared prepared;
    bool needs_root;
  };
  const Case cases[] = {
      {"nothing prepared", Prepared::Nothing, false},
      {"a link in place of the data folder", Prepared::DataLink, false},
      {"a data folder of another user", Prepared::ForeignData, true},
      {"a link in place of core", Prepared::CoreLink, false},
      {"a link in place of secrets", Prepared::SecretsLink, false},
  };
  bool skipped = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root) {
      skipped = true;
      continue;
    }
    zelm::test::TempDir tmp;
    PreparedMachine m(tmp.path());
    const Path data = m.paths().place(m.paths().data_dir);
    // Errors name the folders as the installed system does.
    const Path shown = m.paths().data_dir;
    const Path victim = tmp / "victim";
    fs::create_directories(victim / "inside");
    test::spit(victim / "inside" / "file", "precious");
    const std::set<std::string> before = listing(victim);
    fs::create_directories(data.parent_path());

    std::string expected = "Dienstverwaltung: IO error in winapi call";
    switch (c.prepared) {
      case Prepared::Nothing: break;
      case Prepared::DataLink:
        fs::create_directory_symlink(victim, data);
        expected = shown.string() + ": Too many levels of symbolic links (os error 40)";
        break;
      case Prepared::ForeignData:
        fs::create_directories(data / "core");
        ASSERT_EQ(::chown(data.c_str(), 12345, 12345), 0);
        expected = shown.string() + ": Ordner geh\u00f6rt einem anderen Nutzer";
        break;
      case Prepared::CoreLink:
      case Prepared::SecretsLink: {
        const bool core = c.prepared == Prepared::CoreLink;
        fs::create_directories(data);
        fs::create_directory_symlink(victim, core ? core_dir(data) : secrets_dir(data));
        expected = (core ? core_dir(shown) : secrets_dir(shown)).string() +
                   ": Too many levels of symbolic links (os error 40)";
        break;
      }
    }

    auto r = install(m);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), expected);
    EXPECT_EQ(listing(victim), before) << "nothing created through a link";
    EXPECT_EQ(test::slurp(victim / "inside" / "file"), "precious");
    if (c.prepared == Prepared::Nothing) {
      EXPECT_EQ(m.tools, (std::vector<std::string>{"setfacl"}));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(core_dir(data))));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(secrets_dir(data))));
    } else {
      EXPECT_TRUE(m.tools.empty()) << "no rights granted";
    }
    if (c.prepared == Prepared::ForeignData) {
      struct stat st {};
      ASSERT_EQ(::lstat(data.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 12345u) << "left as it was";
      EXPECT_FALSE(fs::exists(secrets_dir(data)));
    }
  }
  if (skipped) GTEST_SKIP() << "a folder of another user needs root to make";
}

}  // namespace
}  // namespace zelm::agent
