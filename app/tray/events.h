// Window events, run events and quitting.
//
// The tray app does not end when its windows close, a lock window cannot be
// closed while lock windows are shown, and the app does not quit while a
// block is active:
//   - handle_window_event: a close request of `main` hides it instead; one
//     of a `lock-*` window is refused while lock windows are shown; every
//     other window and event is left to the shell.
//   - handle_run_event: an exit request without a code (the shell's own,
//     after its last window closed) is refused; one with a code passes. At
//     the final exit, with an agent, the marker running.json is deleted
//     unless a block is active, and the LAN part's mDNS responder is told
//     to stop.
//   - quit_unless_locked: the one way to end the app. Without an agent, or
//     with no block active, the app exits with code 0; during a block it sets
//     the notice "Während eine Sperre läuft, bleibt zelm an." and shows the
//     view home.
#pragma once

#include <optional>
#include <string_view>

#include "app/tray/shared.h"
#include "app/shell/shell.h"

namespace zelm::app {

inline constexpr std::string_view kStaysOnDuringBlock =
    "W\u00e4hrend eine Sperre l\u00e4uft, bleibt zelm an.";

// What a close request of the window with this label leads to.
enum class CloseDecision { HideInstead, Refuse, Allow };
CloseDecision close_decision(std::string_view label, bool lock_shown);
// An exit request without a code is the shell's own and is refused.
inline bool exit_request_refused(const std::optional<int>& code) { return !code.has_value(); }

// The shell hands window events without the application handle; the
// entry binds the registered Shared once the application is built.
void handle_window_event(const Shared& shared, const shell::Window& window,
                         shell::WindowEvent& event);
void handle_run_event(shell::App& app, shell::RunEvent& event);

// Callable from any thread.
void quit_unless_locked(const shell::App& app);

}  // namespace zelm::app
