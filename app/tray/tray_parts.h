// The tray app's long-lived parts that live in files of their own: the
// setup hook (tray_app.cpp) starts the tray loop and the keyboard-hook
// thread and hands every call of the page to dispatch_command; the LAN part
// is started and stopped through the two lan_* functions.
#pragma once

#include <memory>
#include <string_view>

#include "agent/agent.h"
#include "app/shell/shell.h"

namespace zelm::app {

// Thread body: once a second enforces blocks in the user's desktop,
// watches the service, opens and closes lock windows and refreshes the
// tray. Given its own copy of the application handle; does not return.
// (tray_loop.cpp)
void tray_loop(shell::App app);

// Thread body: swallows the system keys while lock windows are shown.
// (key_hook.h: key_hook_posix.cpp, key_hook_win.cpp)
void lock_keyboard_hook_thread();

// The native-command handler registered with the shell: true when the
// command is known and its responder is taken care of.
// (app/commands/dispatch_shell.cpp)
bool dispatch_command(shell::App& app, shell::Invocation& call);

// After the LAN prefix of the log: the port the server listens on, or the
// failure of its first bind (it tries again every 3 s).
inline constexpr std::string_view kLanListeningLog = "lauscht auf Port {}";
inline constexpr std::string_view kLanNotListeningLog = "lauscht nicht: {}";

// Starts the LAN server, mDNS and a first sync pass on threads of their own,
// and logs the port it listens on. (lan_link.cpp)
void lan_start_for(const std::shared_ptr<agent::Agent>& agent);

// At the final exit: empties the mDNS responder slot and tells the
// responder to stop, without waiting for it.
void lan_stop_responder(agent::Agent& agent);

}  // namespace zelm::app
