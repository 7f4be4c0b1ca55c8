// Where the Linux claim and the show event live: the runtime folder, or a
// private folder in the temporary folder that must belong to this user.
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/env.h"

namespace zelm::os {
namespace {

class ScopedVar {
 public:
  ScopedVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1); else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class InstanceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zelm-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(InstanceFolder, RuntimeFolderFirstElsePrivateTemporaryFolder) {
  {
    ScopedVar runtime("XDG_RUNTIME_DIR", root_.c_str());
    auto f = instance_folder();
    ASSERT_TRUE(f) << f.error();
    EXPECT_EQ(*f, root_);
    auto claim = claim_instance("zelm-tray");
    EXPECT_NE(claim.lock, nullptr);
    EXPECT_TRUE(std::filesystem::exists(root_ / "zelm-tray.lock"));
  }
  ScopedVar runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedVar tmp("TMPDIR", root_.c_str());
  auto f = instance_folder();
  ASSERT_TRUE(f) << f.error();
  const auto want = root_ / ("zelm-" + std::to_string(::getuid()));
  EXPECT_EQ(*f, want);
  struct stat st {};
  ASSERT_EQ(::lstat(want.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());

  // A folder of ours that others may enter is made private again.
  ASSERT_EQ(::chmod(want.c_str(), 0777), 0);
  ASSERT_TRUE(instance_folder());
  ASSERT_EQ(::lstat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstanceFolder, RefusedWhenTheFolderIsALinkOrAnotherUsersOwn) {
  ScopedVar runtime("XDG_RUNTIME_DIR", nullptr);
  ScopedVar tmp("TMPDIR", root_.c_str());
  const auto folder = root_ / ("zelm-" + std::to_string(::getuid()));
  const auto elsewhere = root_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, folder);
  EXPECT_FALSE(instance_folder()) << "a link is not followed";
  auto claim = claim_instance("zelm-tray");
  EXPECT_FALSE(claim.another_runs);
  EXPECT_EQ(claim.lock, nullptr);
  EXPECT_EQ(create_show_event("zelm-show"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "zelm-tray.lock"));

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  std::filesystem::remove(folder);
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  auto refused = instance_folder();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("another user"), std::string::npos) << refused.error();
  EXPECT_EQ(claim_instance("zelm-tray").lock, nullptr);
}

}  // namespace
}  // namespace zelm::os
