// The application configuration compiled into the program: what the web
// view shell is told about the application (name, version, identifier,
// the pages' content security policy, which windows may use the shell's
// built-in commands, the global script bridge, the package information and
// the default window icon), and the one way it is built at start.
//
// The configuration declares no window: the main window and the lock
// windows are created in code, and their labels are the ones the capability
// names. The context is built once per tray-app process, on a helper
// thread with an 8 MiB stack, while main waits (create_app_context).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/pages.h"
#include "platform/result.h"

#ifndef ZELM_VERSION
#error "ZELM_VERSION is set by the build (the project version)"
#endif

namespace zelm::app {

// ---- Configuration values ---------------------------------------------------
inline constexpr std::string_view kProductName = "zelm";
// The one version of the whole build: the project version of CMakeLists.txt.
inline constexpr std::string_view kVersion = ZELM_VERSION;
inline constexpr std::string_view kIdentifier = "com.pelto.zelm.windows";
inline constexpr std::string_view kFrontendFolder = "../ui";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";
static_assert(kContentSecurityPolicy.size() == 93);
inline constexpr std::string_view kPackageName = "zelm-windows";
inline constexpr std::string_view kPackageDescription =
    "zelm f\u00fcr Windows: Tray, Koppeln, Sperrbildschirm, Notfall";
// The window property under which the shell's API script places the global
// bridge object; the page calls its invoke(command, arguments), which
// answers with a promise of the command's result (rejected with the
// failure text).
inline constexpr std::string_view kBridgeGlobal = "zelmBridge";
// The executable's icon group (Windows resources).
inline constexpr int kIconResourceId = 32512;

// ---- Capability -------------------------------------------------------------
// Window labels whose pages may call the shell's built-in commands; `*`
// matches any run of characters. The program's own commands are open to
// every window of the program.
inline constexpr std::string_view kWindowPatterns[] = {"main", "lock-*"};
inline constexpr std::string_view kCorePermissions[] = {
    "core:path:default",  "core:event:default",     "core:window:default",
    "core:webview:default", "core:app:default",     "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// ---- Start-up ---------------------------------------------------------------
inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;  // 8,388,608
inline constexpr std::string_view kContextThreadName = "shell-context";
inline constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kContextCreationFailed =
    "zelm: the generated application context failed during its creation: ";
inline constexpr int kContextExitCode = 101;

// Whether `label` matches `pattern` as a whole; `*` stands for any run of
// characters (the empty one too), every other character for itself.
bool label_matches(std::string_view pattern, std::string_view label);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // pre-release, empty when none
  std::string build;  // build metadata, empty when none
  bool operator==(const SemVer&) const = default;
};

// A semantic version "MAJOR.MINOR.PATCH[-pre][+build]"; none for anything
// else (leading zeros, empty or non-numeric parts, empty identifiers).
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // label patterns
  std::vector<std::string> permissions;  // the shell's permission sets, in order
  bool local_only = true;                // the program's own origin, no remote address

  // A page of the program's own origin in the window `label` may call the
  // built-in commands of these permission sets.
  bool grants(std::string_view label, bool own_origin) const;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_folder;
  std::string csp;  // the configured policy
  PackageInfo package;
  std::vector<Capability> capabilities;
  bool global_bridge = false;
  PageTable pages;
  // PNG of the default window icon; none when it could not be loaded.
  std::optional<std::vector<std::uint8_t>> default_icon;

  // The policy sent with every page: the configured one with the script
  // hash of the page table added to script-src.
  std::string served_csp() const;
};

// What the default window icon is loaded from; tests hand in their own.
using IconLoader = std::optional<std::vector<std::uint8_t>> (*)();
// The executable's icon resource 32512 at the system's large-icon size
// where the system keeps one, else the compiled-in application icon.
std::optional<std::vector<std::uint8_t>> system_default_icon();

// Builds the complete context from the table that main hands over. Fails
// only when a compiled-in value does not parse (the version, a window
// pattern); the text names it.
Result<AppContext, std::string> build_app_context(PageTable pages,
                                                  IconLoader icon = system_default_icon);

// The body of the helper thread: build_app_context on the moved-in table.
Result<AppContext, std::string> build_app_context_thread(PageTable pages);

// Why create_app_context gave no context.
struct ContextFailure {
  enum class Kind { ThreadStart, Creation } kind;
  std::string detail;
  // ThreadStart: "unable to create thread with 8MiB stack"; Creation: the
  // line for standard error.
  std::string text() const;
  // The process exit code that goes with it (101 for Creation).
  int exit_code() const;
};

// The body that the helper thread runs; tests hand in their own.
using ContextBody = Result<AppContext, std::string> (*)(PageTable);

// Starts the helper thread (8 MiB stack, named after the context creation),
// runs `body` on the moved-in table there, waits for it and returns its
// context.
Result<AppContext, ContextFailure> create_app_context(PageTable pages,
                                                      ContextBody body = build_app_context_thread);

}  // namespace zelm::app
