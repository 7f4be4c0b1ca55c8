// The user's session at the machine's console, and starting a program in
// it from a service that runs as the system account.
//
// Windows: the active console session (WTSGetActiveConsoleSessionId), its
// user's token (WTSQueryUserToken), that user's own environment block
// (CreateEnvironmentBlock, nothing inherited from the service), and
// CreateProcessAsUserW on the desktop "winsta0\default".
//
// Linux: the active session of seat0 as logind reports it (`loginctl`, so
// no library beyond the system's own tools is needed), when it is a
// graphical (x11, wayland or mir) session of class "user"; a greeter, a
// lock screen or a text console count as nobody logged on. The program runs
// as that user (uid, primary gid and supplementary groups), in a session of
// its own (setsid), in the user's home folder, with stdin from /dev/null and
// an environment built for the user the way Windows builds a profile's
// block: HOME, USER, LOGNAME, SHELL, a default PATH, the session's logind
// facts (XDG_SESSION_ID, XDG_SESSION_TYPE, XDG_SESSION_CLASS, XDG_SEAT,
// DISPLAY, XDG_CURRENT_DESKTOP), the user's runtime folder and its bus
// socket; then the display variables (DISPLAY, WAYLAND_DISPLAY,
// XAUTHORITY, DBUS_SESSION_BUS_ADDRESS and the desktop names) are taken
// from a process of that user in that session, because only the running
// session knows them (a Wayland socket's name, an X authority file). The
// program is started through an intermediate child that exits at once, so
// it is reparented and never stays a zombie of the service; a failure of
// the final exec is reported back through a close-on-exec pipe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

enum class SessionLaunchFailure {
  NoSession,    // nobody is logged on at the console
  NoUserToken,  // the session's user cannot be taken on
  Start,        // the program could not be started
};

struct SessionLaunchError {
  SessionLaunchFailure failure = SessionLaunchFailure::NoSession;
  OsError error;  // the system's reason; empty for NoSession
};

// Starts `exe` with `args` as the user of the active console session, in
// that session. On Windows the command line is the executable in double
// quotes followed by the arguments (quoted as CommandLineToArgvW splits
// them); the process and thread handles are closed at once.
Result<void, SessionLaunchError> start_in_console_session(const Path& exe,
                                                          const std::vector<std::string>& args);

// The session of the calling process: Windows: ProcessIdToSessionId of its
// own id; Linux: its audit session id (/proc/self/sessionid), which logind
// uses as the session's id. 0 when it cannot be told.
std::uint32_t current_session_id();

// The number in /proc/<pid>/sessionid text; 0 for text that is no number or
// the kernel's "unset" value (4294967295).
std::uint32_t parse_session_id(std::string_view text);

// The text work of the Linux half, shared so that its tests run on both
// targets; nothing on Windows calls it.
namespace session_detail {

using Properties = std::map<std::string, std::string, std::less<>>;

// "Key=Value" lines as `loginctl show-...` prints them.
Properties parse_properties(std::string_view text);

// Whether a session's properties (Type, Class, Active, State, Remote)
// describe a local graphical session of a user that is in front right now.
bool is_graphical_user_session(const Properties& session);

struct SessionUser {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::string name;
  std::string home;
  std::string shell;
};

// The environment the program gets, as "NAME=value" entries sorted by
// name: the user's (see above), the session's logind facts, the runtime
// folder `runtime_dir` with "bus" inside it when `has_bus`, and finally the
// display variables of `from_session_process` (a process environment, as
// NAME=value entries) where it has them.
std::vector<std::string> session_environment(const SessionUser& user, std::string_view session_id,
                                             const Properties& session,
                                             std::string_view runtime_dir, bool has_bus,
                                             const std::vector<std::string>& from_session_process);

// The process environment block of /proc/<pid>/environ split at NULs.
std::vector<std::string> split_environ(std::string_view block);

// Whether /proc/<pid>/cgroup text places the process in the logind session
// with this id (a "session-<id>.scope" unit in its path).
bool cgroup_in_session(std::string_view cgroup_text, std::string_view session_id);

// Linux: starts `exe` with `args` as `user` with exactly `env`, the way
// start_in_console_session does once it knows the user. Windows: not
// supported (error 50); the token path above is the only one there.
Result<void, OsError> start_as_user(const SessionUser& user, const std::vector<std::string>& env,
                                    const Path& exe, const std::vector<std::string>& args);

}  // namespace session_detail

}  // namespace zelm::os
