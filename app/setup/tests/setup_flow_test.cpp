// The install prompt and the removal flow as sequences of steps over a
// recording machine: the dialogs shown, the steps taken and the exit code
// of every path.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>

#include "agent/texts.h"
#include "app/setup/install_flow.h"
#include "app/setup/texts.h"
#include "app/setup/uninstall_flow.h"
#include "platform/elevation.h"
#include "platform/message_box.h"
#include "tests/support/child.h"

namespace zelm::app {
namespace {

using Steps = std::vector<std::string>;

class RecordingPlatform final : public SetupPlatform {
 public:
  // What the machine answers.
  std::deque<int> answers;  // the questions' buttons, in order
  bool admin = true;
  Result<std::uint32_t, std::string> elevated = std::uint32_t{0};
  bool exists = false;
  bool identical = false;
  std::optional<std::string> start_error;
  bool block = false;
  std::optional<std::string> hosts_error;

  Steps steps;

  int message_box(std::string_view text, std::uint32_t style) override {
    const char* kind = style == os::kBoxQuestion ? "question" : style == os::kBoxError ? "error"
                       : style == os::kBoxInformation                             ? "info"
                                                                                  : "?";
    steps.push_back(std::string(kind) + ": " + std::string(text));
    if (style != os::kBoxQuestion) return os::kButtonOk;
    if (answers.empty()) return os::kButtonNo;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  bool is_admin() override { return admin; }
  Result<std::uint32_t, std::string> run_elevated(std::string_view arguments) override {
    steps.push_back("elevated " + std::string(arguments));
    return elevated;
  }
  bool service_exists() override { return exists; }
  bool installed_copy_identical() override { return identical; }
  Result<void, std::string> start_installed(const std::vector<std::string>& args) override {
    std::string s = "start installed";
    for (const auto& a : args) s += " " + a;
    steps.push_back(s);
    if (start_error) return Err(*start_error);
    return {};
  }
  bool probe_block_active() override {
    steps.push_back("probe");
    return block;
  }
  void log_setup(std::string_view m) override { steps.push_back("log " + std::string(m)); }
  void stop_service() override { steps.push_back("stop service"); }
  void delete_service() override { steps.push_back("delete service"); }
  void stop_other_instances() override { steps.push_back("end other copies"); }
  Result<bool, std::string> clean_hosts() override {
    steps.push_back("clean hosts");
    if (hosts_error) return Err(*hosts_error);
    return true;
  }
  void flush_dns() override { steps.push_back("flush dns"); }
  void unregister_program() override { steps.push_back("unregister"); }
  void remove_data_dir() override { steps.push_back("remove data"); }
  void remove_install_dir_later() override { steps.push_back("remove install folder later"); }
};

const std::string kInstallQ =
    "question: zelm installieren?\n\nzelm kommt nach \u201eC:\\Program Files\\zelm\u201c und startet "
    "mit Windows. F\u00fcr die Website-Sperre richtet zelm einen Hintergrunddienst ein. Windows "
    "fragt daf\u00fcr einmal nach Administratorrechten.";
const std::string kUpdateQ = "question: zelm auf Version 0.1.0 aktualisieren?";
const std::string kRefused = "Adminrechte abgelehnt (The operation was canceled by the user. (os error 1223))";

TEST(InstallPrompt, EveryPath) {
  struct Case {
    const char* name;
    bool exists;
    bool identical;
    std::deque<int> answers;
    Result<std::uint32_t, std::string> elevated;
    std::optional<std::string> start_error;
    Steps steps;
    int code;
  };
  const Case cases[] = {
      {"identical installed copy", true, true, {}, 0u, std::nullopt, {"start installed"}, 0},
      {"identical copy does not start", true, true, {}, 0u, "E (os error 2)",
       {"start installed", "error: zelm startet nicht: E (os error 2)"}, 1},
      {"no service: install declined", false, true, {os::kButtonNo}, 0u, std::nullopt,
       {kInstallQ}, 0},
      {"service, different file: update", true, false, {os::kButtonYes}, 0u, std::nullopt,
       {kUpdateQ, "elevated --install", "start installed --welcome"}, 0},
      {"install, elevation refused", false, false, {os::kButtonYes}, Err(kRefused), std::nullopt,
       {kInstallQ, "elevated --install",
        "error: zelm braucht f\u00fcr die Einrichtung Administratorrechte.\n\n" + kRefused}, 1},
      {"the installer showed its own error", false, false, {os::kButtonYes}, 1u, std::nullopt,
       {kInstallQ, "elevated --install"}, 1},
      {"the installer crashed", true, false, {os::kButtonYes}, 3221225477u, std::nullopt,
       {kUpdateQ, "elevated --install", "error: Die Einrichtung ist fehlgeschlagen (Code 3221225477)."},
       1},
      {"installed, but it does not start", false, false, {os::kButtonYes}, 0u, "E (os error 5)",
       {kInstallQ, "elevated --install", "start installed --welcome",
        "error: zelm ist eingerichtet, startet aber nicht: E (os error 5)"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform p;
    p.exists = c.exists;
    p.identical = c.identical;
    p.answers = c.answers;
    p.elevated = c.elevated;
    p.start_error = c.start_error;
    EXPECT_EQ(install_prompt(p), c.code);
    EXPECT_EQ(p.steps, c.steps);
  }
}

// ---- The prompt over the system's part of an elevated start -------------

ZELM_CHILD(installer_exits) { return std::stoi(args.at(0)); }

// What the system hands back for an elevated start.
class ScriptedShell final : public os::ElevationShell {
 public:
  enum class Gives { NoProcess, Installer, Refusal };
  Gives gives = Gives::NoProcess;
  std::vector<std::string> started;

  Result<std::optional<os::Child>, os::OsError> start(const os::Path&,
                                                      std::string_view arguments) override {
    started.emplace_back(arguments);
    switch (gives) {
      case Gives::NoProcess: return std::optional<os::Child>();
      case Gives::Refusal: return Err(os::OsError{1223, "The operation was canceled by the user."});
      case Gives::Installer: break;
    }
    auto child = zelm::test::spawn_child("installer_exits", {"0"});
    if (!child) return Err(child.error());
    return std::optional<os::Child>(std::move(*child));
  }
  std::optional<os::OsError> refusal(int) const override { return std::nullopt; }
};

// The real prompt's machine up to the elevated start; the dialogs and the
// start of the installed copy recorded.
class PromptOverShell final : public SystemSetupPlatform {
 public:
  using SystemSetupPlatform::SystemSetupPlatform;
  Steps steps;
  int message_box(std::string_view text, std::uint32_t style) override {
    steps.push_back((style == os::kBoxError ? "error: " : "question: ") + std::string(text));
    return style == os::kBoxQuestion ? os::kButtonYes : os::kButtonOk;
  }
  bool service_exists() override { return false; }
  Result<void, std::string> start_installed(const std::vector<std::string>& args) override {
    steps.push_back("start installed " + args.at(0));
    return {};
  }
};

TEST(InstallPrompt, AnElevatedStartWithoutAProcessIsAFailure) {
  auto box = [](std::string_view reason) {
    return "error: " + fmt::format(fmt::runtime(kInstallNeedsAdmin), reason);
  };
  const std::string unknown =
      fmt::format(fmt::runtime(agent::kElevationOutcomeUnknown), agent::kNoProcessHandle);
  struct Case {
    const char* name;
    ScriptedShell::Gives gives;
    Steps steps;
    int code;
  };
  const Case cases[] = {
      {"no process handed back", ScriptedShell::Gives::NoProcess, {kInstallQ, box(unknown)}, 1},
      {"the installer ran and ended with 0", ScriptedShell::Gives::Installer,
       {kInstallQ, "start installed --welcome"}, 0},
      {"refused", ScriptedShell::Gives::Refusal, {kInstallQ, box(kRefused)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent::InstallSystem sys;  // only its places are read
    ScriptedShell shell;
    shell.gives = c.gives;
    PromptOverShell p(sys, shell);
    EXPECT_EQ(install_prompt(p), c.code);
    EXPECT_EQ(p.steps, c.steps);
    EXPECT_EQ(shell.started, (std::vector<std::string>{"--install"}));
  }
}

const std::string kRemoveQ =
    "question: zelm entfernen?\n\nDer Hintergrunddienst, die Website-Sperre und die Kopplung mit "
    "deinen Ger\u00e4ten werden gel\u00f6scht.";
const Steps kUntilHosts = {kRemoveQ,       "probe",          "log Entferne zelm",
                           "stop service", "delete service", "end other copies",
                           "clean hosts"};

Steps concat(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UninstallFlow, EveryPath) {
  struct Case {
    const char* name;
    bool admin;
    Result<std::uint32_t, std::string> elevated;
    std::deque<int> answers;
    bool block;
    std::optional<std::string> hosts_error;
    Steps steps;
    int code;
  };
  const Case cases[] = {
      {"without rights: the elevated copy's code", false, 0u, {}, false, std::nullopt,
       {"elevated --uninstall"}, 0},
      {"without rights: declined there", false, 1u, {}, false, std::nullopt,
       {"elevated --uninstall"}, 1},
      {"elevation refused", false, Err(kRefused), {}, false, std::nullopt,
       {"elevated --uninstall",
        "error: Zum Entfernen braucht zelm Administratorrechte.\n\n" + kRefused}, 1},
      {"declined", true, 0u, {os::kButtonNo}, false, std::nullopt, {kRemoveQ}, 1},
      {"a block is active", true, 0u, {os::kButtonYes}, true, std::nullopt,
       {kRemoveQ, "probe",
        "error: W\u00e4hrend eine Sperre l\u00e4uft, l\u00e4sst sich zelm nicht entfernen. Scanne "
        "deinen murv oder nutze die Notfall-Entsperrung."}, 1},
      {"the hosts file cannot be cleaned", true, 0u, {os::kButtonYes}, false,
       "hosts nicht schreibbar: a (b)",
       concat(kUntilHosts, {"error: hosts nicht schreibbar: a (b)"}), 1},
      {"removed", true, 0u, {os::kButtonYes}, false, std::nullopt,
       // The folder's removal starts after the closing box: until then
       // this program keeps the installed file in use.
       concat(kUntilHosts, {"flush dns", "unregister", "remove data", "info: zelm wurde entfernt.",
                            "remove install folder later"}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform p;
    p.admin = c.admin;
    p.elevated = c.elevated;
    p.answers = c.answers;
    p.block = c.block;
    p.hosts_error = c.hosts_error;
    EXPECT_EQ(uninstall_flow(p), c.code);
    EXPECT_EQ(p.steps, c.steps);
  }
}

}  // namespace
}  // namespace zelm::app
