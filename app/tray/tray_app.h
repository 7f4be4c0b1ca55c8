// The tray app: start-up and the setup hook.
//
// run_tray_app is the last step of the program entry for the tray role,
// once this process holds the session's tray-app claim: it starts the
// agent (a failure does not stop the app: it runs in its error state,
// showing the error in the tray and the page and enforcing nothing),
// registers with the web-view shell, in this order, the state Shared, the
// command handler, the setup hook and the window-event handler, builds the
// compiled-in application context on a helper thread with an 8 MiB stack,
// builds the application and runs its event loop on this thread until the
// app quits.
//
// setup_app, the setup hook, runs once on the UI thread when the loop is
// ready, before any window exists:
//   1. builds the tray icon and menu (an error ends the program; nothing
//      below happens) and stores the handles in Shared;
//   2. starts the keyboard-hook thread, and the show-event listener when
//      there is a show event;
//   3. with a start-up error: "zelm: {e}" (diagnostics.h) and the view
//      home; with the agent: the log line "zelm {version} gestartet"
//      (category "tray"), the LAN part, and the view pair when the PC is
//      not paired and the app was not autostarted;
//   4. starts the tray loop.
// show_event_listener turns each signal of a second start into the view
// home; it ends when a wait fails.
#pragma once

#include <memory>
#include <string>

#include "app/tray/shared.h"
#include "app/tray/tray_start.h"
#include "app/shell/shell.h"
#include "platform/single_instance.h"

namespace zelm::app {

inline constexpr std::string_view kStartedLog = "zelm {} gestartet";
// "{product}: {shell} startet nicht: {error}", when the application cannot
// be built; the shell's name is its backend's (shell_name_*.cpp).
extern const std::string_view kShellName;
inline constexpr std::string_view kShellNotStarting = "{}: {} startet nicht: {}";

// The setup hook's work, given what the hook owns.
Result<void, std::string> setup_app(shell::App& app, bool autostart,
                                    const std::shared_ptr<os::ShowEvent>& show_event);

// Thread body: waits on the event and shows the view home at each signal.
void show_event_listener(shell::App app, std::shared_ptr<os::ShowEvent> event);

// The shell's answer for a page request: the compiled-in file or none.
shell::PageResolver compiled_page_resolver();

}  // namespace zelm::app
