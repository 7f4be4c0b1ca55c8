// The profile-edit commands against a started agent: one table of edits
// (input, stored or not, result or German refusal, notice), the typed
// website turned into a host name, and edits that run at the same time or
// after a change merged from another device.
#include "app/commands/profile_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/engine/block_view.h"
#include "app/commands/tests/commands_fixture.h"

namespace zelm::app::commands::test {
namespace {

constexpr std::string_view kLocked =
    "Das Profil ist gerade aktiv. Bis es endet, kannst du nur strenger werden, also Apps oder "
    "Websites hinzufügen.";

// What a command does to the profile p.
struct EditCase {
  std::string label;
  // The profile before: its devices ("me" stands for this PC), this PC's lists.
  Strings devices;
  Strings apps;
  Strings domains;
  bool blocking = false;
  std::function<Result<std::string, std::string>(agent::Agent&)> command;
  // Either the result (the name for add_*, "" for null) or the refusal.
  std::optional<std::string> result;
  std::optional<std::string> refusal;
  bool saved = false;
  bool notice = false;
  // This PC's lists and the devices afterwards (when saved).
  Strings apps_after;
  Strings domains_after;
  Strings devices_after;
};

Result<std::string, std::string> as_text(Result<void, std::string> r) {
  if (!r) return Err(std::move(r).error());
  return std::string();
}

class ProfileCommandsTest : public CommandsTest {
 protected:
  Strings devices_of(const Strings& names) {
    Strings out;
    for (const auto& n : names) out.push_back(n == "me" ? me() : n);
    return out;
  }
};

TEST_F(ProfileCommandsTest, EditTable) {
  add_device("phone");
  auto add_app_ = [](std::string id, std::string input) {
    return [=](agent::Agent& a) { return add_app(a, id, input); };
  };
  auto add_domain_ = [](std::string id, std::string input) {
    return [=](agent::Agent& a) { return add_domain(a, id, input); };
  };
  auto remove_app_ = [](std::string exe) {
    return [=](agent::Agent& a) { return as_text(remove_app(a, "p", exe)); };
  };
  auto remove_domain_ = [](std::string d) {
    return [=](agent::Agent& a) { return as_text(remove_domain(a, "p", d)); };
  };
  auto full_screen = [](agent::Agent& a) { return as_text(set_full_screen(a, "p")); };
  auto on_here = [](bool on) {
    return [=](agent::Agent& a) { return as_text(set_on_this_device(a, "p", on)); };
  };

  const std::vector<EditCase> cases = {
      {"quoted path with blanks", {"me"}, {}, {}, false,
       add_app_("p", " \"C:\\Program Files\\Big Games\\GAME.EXE\" "), "game.exe", {}, true, false,
       {"game.exe"}, {}, {"me"}},
      {"bare name gets .exe", {"me"}, {"a.exe"}, {}, false, add_app_("p", "Notepad"),
       "notepad.exe", {}, true, false, {"a.exe", "notepad.exe"}, {}, {"me"}},
      {"protected program", {"me"}, {}, {}, false, add_app_("p", " explorer "), {},
       "„explorer“ kann zelm nicht sperren.", false, true},
      {"app already listed", {"me"}, {"notepad.exe"}, {}, false, add_app_("p", "NOTEPAD.exe"),
       "notepad.exe", {}, false, false},
      {"bad input before unknown profile", {"me"}, {}, {}, false, add_app_("nope", "."), {},
       "„.“ kann zelm nicht sperren.", false, true},
      {"unknown profile", {"me"}, {}, {}, false, add_app_("nope", "x"), {},
       "Profil nicht gefunden.", false, false},
      {"id with a trailing blank", {"me"}, {}, {}, false, add_app_("p ", "x"), {},
       "Profil nicht gefunden.", false, false},
      {"address with scheme, www, port, path", {"me"}, {}, {}, false,
       add_domain_("p", "  HTTPS://www.Example.COM:8443/a/b?q=1#top "), "example.com", {}, true,
       false, {}, {"example.com"}, {"me"}},
      {"wildcard", {"me"}, {}, {}, false, add_domain_("p", "*.Example.org"), "*.example.org", {},
       true, false, {}, {"*.example.org"}, {"me"}},
      {"single label", {"me"}, {}, {}, false, add_domain_("p", " localhost "), {},
       "„localhost“ ist keine gültige Website.", false, true},
      {"domain already listed", {"me"}, {}, {"example.com"}, false,
       add_domain_("p", "example.com"), "example.com", {}, false, false},
      {"remove is exact", {"me"}, {"notepad.exe"}, {}, false, remove_app_("Notepad.exe"), "", {},
       true, false, {"notepad.exe"}, {}, {"me"}},
      {"remove every copy", {"me"}, {"a.exe", "b.exe"}, {"x.com", "y.com"}, false,
       remove_domain_("x.com"), "", {}, true, false, {"a.exe", "b.exe"}, {"y.com"}, {"me"}},
      {"full screen empties both", {"me"}, {"a.exe"}, {"x.com"}, false, full_screen, "", {}, true,
       false, {}, {}, {"me"}},
      {"full screen already", {"me"}, {}, {}, false, full_screen, "", {}, false, false},
      {"off leaves no device", {"me"}, {}, {}, false, on_here(false), {},
       "Ein Profil braucht mindestens ein Gerät.", false, true},
      {"off on other devices only", {"phone"}, {}, {}, false, on_here(false), "", {}, true, false,
       {}, {}, {"phone"}},
      {"on when listed", {"me", "phone"}, {}, {}, false, on_here(true), "", {}, true, false, {},
       {}, {"me", "phone"}},
      {"on appends", {"phone"}, {}, {}, false, on_here(true), "", {}, true, false, {}, {},
       {"phone", "me"}},
      // While the block runs: only tightening.
      {"add during a list block", {"me"}, {"a.exe"}, {}, true, add_domain_("p", "x.com"), "x.com",
       {}, true, false, {"a.exe"}, {"x.com"}, {"me"}},
      {"add during a whole-screen block", {"me"}, {}, {}, true, add_app_("p", "a"), {},
       std::string(kLocked), false, true},
      {"remove during a block", {"me"}, {"a.exe"}, {}, true, remove_app_("a.exe"), {},
       std::string(kLocked), false, true},
      {"full screen during a block", {"me"}, {"a.exe"}, {}, true, full_screen, {},
       std::string(kLocked), false, true},
      {"leave during a block", {"me", "phone"}, {}, {}, true, on_here(false), {},
       std::string(kLocked), false, true},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string id = "p";
    // A fresh profile p per case: the previous one goes.
    docs::ConfigDoc cfg = config();
    cfg.profiles.clear();
    put_config(cfg);
    docs::StateDoc none;
    ASSERT_TRUE(docs::save_state_doc(store_dir(), none));
    add_profile(id, devices_of(c.devices), c.apps, c.domains);
    if (c.blocking) start_block(id);
    clear_notice();
    const auto before = config_bytes();

    auto r = c.command(agent());
    if (c.refusal) {
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error(), *c.refusal);
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.result);
    }
    EXPECT_EQ(notice(), c.notice ? std::optional<std::string>(r.ok() ? "" : r.error())
                                 : std::nullopt);
    if (c.saved) {
      EXPECT_NE(config_bytes(), before);
      const auto v = view(id);
      EXPECT_EQ(v.apps, c.apps_after);
      EXPECT_EQ(v.domains, c.domains_after);
      EXPECT_EQ(v.device_ids, devices_of(c.devices_after));
    } else {
      EXPECT_EQ(config_bytes(), before);
    }
  }
}

TEST_F(ProfileCommandsTest, JoiningARunningBlockRecordsItsStart) {
  add_device("phone");
  add_profile("p", {"phone"});
  start_block("p");
  ASSERT_TRUE(set_on_this_device(agent(), "p", true).ok());
  EXPECT_TRUE(engine::effective_block(core()).active);
}

TEST(NormalizeDomainInput, TypedWebsitesAndTheirHostNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"example.com", "example.com"},
      {"  Example.COM\t", "example.com"},
      {"http://www.example.com/", "example.com"},
      {"ftp://files.example.com:21", "files.example.com"},
      {"https://user@example.com", std::nullopt},  // '@' stays and is refused
      {"example.com?x=1", "example.com"},
      {"example.com#part", "example.com"},
      {"www.example.com:8080/path", "example.com"},
      {"www.", std::nullopt},
      {"www.com", std::nullopt},  // "com" alone has no period
      {"*.EXAMPLE.com", "*.example.com"},
      {"*.com", std::nullopt},
      {"*.", std::nullopt},
      {"https://*.example.com/x", "*.example.com"},
      {"www.*.example.com", "*.example.com"},
      {"example.com.", std::nullopt},
      {"exa mple.com", std::nullopt},
      {"a..b", std::nullopt},
      {"-a.com", std::nullopt},
      {"bücher.de", std::nullopt},  // no conversion of international names
      {"ÄBC.DE", std::nullopt},
      {"", std::nullopt},
      {"1.2.3.4", "1.2.3.4"},
      {std::string(250, 'a') + ".com", std::nullopt},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(normalize_domain_input(input), want) << input;
  }
}

TEST_F(ProfileCommandsTest, ConcurrentAddsKeepBothApps) {
  add_profile("p", {me()}, {"a.exe"});
  for (int round = 0; round < 5; ++round) {
    const std::string one = "one" + std::to_string(round);
    const std::string two = "two" + std::to_string(round);
    std::thread t1([&] { EXPECT_TRUE(add_app(agent(), "p", one).ok()); });
    std::thread t2([&] { EXPECT_TRUE(add_app(agent(), "p", two).ok()); });
    t1.join();
    t2.join();
    const auto apps = view("p").apps;
    EXPECT_NE(std::find(apps.begin(), apps.end(), one + ".exe"), apps.end()) << round;
    EXPECT_NE(std::find(apps.begin(), apps.end(), two + ".exe"), apps.end()) << round;
  }
  EXPECT_EQ(view("p").apps.size(), 11u);
}

TEST_F(ProfileCommandsTest, AnEditKeepsWhatAnotherDeviceChangedSinceThePageLooked) {
  add_device("phone");
  add_profile("p", {me()}, {"a.exe"});
  // After the command has looked the profile up, a merge from the phone
  // renames it and adds it there.
  another_writer_ = [&] {
    docs::ConfigDoc c = config();
    c.profiles.back().name = "Lernen";
    c.profiles.back().device_ids.push_back("phone");
    put_config(c);
  };
  ASSERT_TRUE(add_domain(agent(), "p", "example.com").ok());
  EXPECT_FALSE(another_writer_) << "the other device's change came in";
  const auto v = view("p");
  EXPECT_EQ(v.name, "Lernen");
  EXPECT_EQ(v.device_ids, (Strings{me(), "phone"}));
  EXPECT_EQ(v.apps, Strings{"a.exe"});
  EXPECT_EQ(v.domains, Strings{"example.com"});
}

}  // namespace
}  // namespace zelm::app::commands::test
