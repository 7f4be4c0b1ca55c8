// The systemd half of the service-manager client on a throwaway root: the
// unit file it writes, its link, changes, and removal.
#include "platform/service_manager.h"

#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace zelm::os {
namespace {

// A missing or unreadable file gives "(missing)", so the searches below simply find nothing.
std::string slurp(const Path& p) {
  auto r = read_file(p);
  return r && r->has_value() ? **r : "(missing)";
}

TEST(ServiceManagerOnAnImage, CreateChangeAndRemove) {
  test::TempDir root;
  // The temporary folder stands in as the root of a system, so all the paths checked below lie
  // under it and not in the machine's own /etc.
  auto manager = ServiceManager::connect(kManagerConnect, root.path());
  ASSERT_TRUE(manager) << manager.error().text();
  EXPECT_FALSE(manager->open("zelm-x", kServiceQueryStatus)) << "no such service yet";

  // The values hold what systemd treats specially in a command line: a space splits arguments, "%"
  // starts a specifier and "$" a variable. The unit must therefore quote the path and write "50%%"
  // and "$$HOME" for the service to receive them unchanged.
  ServiceConfig config{"zelm-x", "Name mit Leerzeichen", "/opt/my app/zelm", {"--service", "50%", "$HOME"}};
  auto created = manager->create(config, kServiceStart);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_FALSE(manager->create(config, kServiceStart)) << "it exists now";
  const Path unit = root / "etc/systemd/system/zelm-x.service";
  const std::string text = slurp(unit);
  EXPECT_NE(text.find("\nDescription=Name mit Leerzeichen\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExecStart=\"/opt/my app/zelm\" --service \"50%%\" \"$$HOME\"\n"),
            std::string::npos)
      << text;
  std::error_code ec;
  // read_symlink returns the stored target without following it. The target leaves out the
  // temporary root, since the link must hold once that folder is the system's "/".
  EXPECT_EQ(std::filesystem::read_symlink(root / "etc/systemd/system/multi-user.target.wants/zelm-x.service", ec),
            Path("/etc/systemd/system/zelm-x.service"));

  // A system image runs nothing: start and stop succeed, the state is stopped.
  EXPECT_TRUE(created->start());
  EXPECT_TRUE(created->stop());
  EXPECT_EQ(created->query_state().value_or(0), kStateStopped);

  ASSERT_TRUE(created->set_recovery({86400, 3, 5000, false}));
  EXPECT_NE(slurp(root / "etc/systemd/system/zelm-x.service.d/60-recovery.conf").find("Restart=on-abnormal"),
            std::string::npos);
  // Changes only the flag: Restart goes from on-abnormal, which ignores a plain nonzero exit code,
  // to on-failure, which includes it. The 5000 ms delay given to set_recovery before must survive.
  ASSERT_TRUE(created->set_recovery_flag(true));
  EXPECT_NE(slurp(root / "etc/systemd/system/zelm-x.service.d/60-recovery.conf").find("Restart=on-failure\nRestartSec=5000ms"),
            std::string::npos);

  // A second handle to the same service, opened by name with the rights to change and delete it.
  auto opened = manager->open("zelm-x", kServiceChangeConfig | kServiceDelete);
  ASSERT_TRUE(opened);
  config.args = {"--service"};
  ASSERT_TRUE(opened->change_config(config));
  // The searched text ends with the line break right after --service, so arguments left from the
  // first configuration would fail the check.
  EXPECT_NE(slurp(unit).find("\nExecStart=\"/opt/my app/zelm\" --service\n"), std::string::npos);
  ASSERT_TRUE(opened->remove());
  EXPECT_FALSE(std::filesystem::exists(unit));
  // The recovery settings live in a folder beside the unit; if it stayed, a later service of the
  // same name would inherit them.
  EXPECT_FALSE(std::filesystem::exists(root / "etc/systemd/system/zelm-x.service.d"));
  EXPECT_FALSE(manager->open("zelm-x", kServiceQueryStatus));

  EXPECT_FALSE(ServiceManager::connect(kManagerConnect, root / "missing"));
}

}  // namespace
}  // namespace zelm::os
