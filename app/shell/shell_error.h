// The shell's one error, and its fixed texts.
#pragma once

#include <string>
#include <string_view>

namespace zelm::shell {

// The global object the bridge script defines in every page of the app.
inline constexpr std::string_view kBridgeGlobal = "zelmBridge";
// The custom scheme the pages are served under, and their origin.
inline constexpr std::string_view kAppScheme = "zelm";
inline constexpr std::string_view kAppOrigin = "zelm://localhost";

// "Command {name} not found": a call of a name the command handler does not know.
inline constexpr std::string_view kCommandNotFoundPrefix = "Command ";
inline constexpr std::string_view kCommandNotFoundSuffix = " not found";
inline std::string command_not_found(std::string_view name) {
  std::string s(kCommandNotFoundPrefix);
  s += name;
  s += kCommandNotFoundSuffix;
  return s;
}
// A responder dropped without an answer (a fault of the command's code).
inline constexpr std::string_view kDroppedUnanswered = "command ended without an answer";
// A call whose message the shell cannot read.
inline constexpr std::string_view kBadCall = "invalid IPC message";
// A call from a page that is not the app's own.
inline constexpr std::string_view kForeignOrigin = "IPC call from a foreign origin refused";

struct ShellError {
  enum class Kind {
    NoDisplay,     // the window system cannot be reached
    LoopEnded,     // the event loop no longer takes work
    WindowGone,    // the window was destroyed
    LabelTaken,    // a window with that label exists
    SetupFailed,   // the setup hook failed
    Failed,        // anything else, with a message
  };
  Kind kind = Kind::Failed;
  std::string message;

  static ShellError no_display(std::string m) { return {Kind::NoDisplay, std::move(m)}; }
  static ShellError loop_ended() { return {Kind::LoopEnded, "the event loop has ended"}; }
  static ShellError window_gone(std::string_view label) {
    return {Kind::WindowGone, "window `" + std::string(label) + "` does not exist"};
  }
  static ShellError label_taken(std::string_view label) {
    return {Kind::LabelTaken, "a window with label `" + std::string(label) + "` already exists"};
  }
  static ShellError setup_failed(std::string_view e) {
    return {Kind::SetupFailed, "setup failed: " + std::string(e)};
  }
  static ShellError failed(std::string m) { return {Kind::Failed, std::move(m)}; }

  const std::string& text() const { return message; }
};

}  // namespace zelm::shell
