// Session support shared by both halves: the text work of the Linux half.
#include "platform/session.h"

#include <array>

namespace zelm::os::session_detail {
namespace {

// Turns text from logind and /proc into values and builds the environment of a program started in
// a session, with no system calls and no state kept between calls. Parsed properties feed both the
// session check and the environment, and a missing key reads as empty in both. Malformed input
// raises no error: it is skipped, or the answer is false or 0.
constexpr std::array<std::string_view, 3> kGraphicalTypes = {"x11", "wayland", "mir"};
constexpr std::string_view kUserClass = "user";
constexpr std::string_view kYes = "yes";
constexpr std::string_view kDefaultShell = "/bin/sh";
constexpr std::string_view kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
constexpr std::string_view kBusSocket = "bus";

// What only the running session knows; taken from one of its processes.
constexpr std::array<std::string_view, 7> kDisplayVariables = {
    "DISPLAY",         "WAYLAND_DISPLAY",     "XAUTHORITY",      "DBUS_SESSION_BUS_ADDRESS",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION"};

// The view points into the map, so it is valid only while `p` lives and the entry is unchanged.
std::string_view property(const Properties& p, std::string_view key) {
  auto it = p.find(key);
  return it == p.end() ? std::string_view{} : std::string_view(it->second);
}

}  // namespace

// Splits at the first '=', so "A=b=c" gives A the value "b=c". Lines without '=' or with an empty
// key are dropped, and the last of several equal keys wins.
Properties parse_properties(std::string_view text) {
  Properties out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Without the npos case, nl + 1 would wrap to 0 and a last line without a newline would be
    // parsed forever.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    out.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return out;
}

// A missing Type, Class or Active fails the test, but a missing Remote counts as local.
bool is_graphical_user_session(const Properties& session) {
  const auto type = property(session, "Type");
  bool graphical = false;
  for (auto t : kGraphicalTypes) graphical = graphical || type == t;
  return graphical && property(session, "Class") == kUserClass &&
         property(session, "Active") == kYes && property(session, "Remote") != kYes;
}

// Fills the map in layers, later ones overriding earlier: with Display=:0 from logind and
// DISPLAY=:1 from the process, the program gets :1.
std::vector<std::string> session_environment(const SessionUser& user, std::string_view session_id,
                                             const Properties& session,
                                             std::string_view runtime_dir, bool has_bus,
                                             const std::vector<std::string>& from_session_process) {
  std::map<std::string, std::string, std::less<>> env;
  // An empty value is ignored, so it neither adds a blank variable nor erases one set by an
  // earlier layer.
  auto set = [&](std::string_view name, std::string_view value) {
    if (!value.empty()) env.insert_or_assign(std::string(name), std::string(value));
  };
  set("HOME", user.home.empty() ? std::string_view("/") : std::string_view(user.home));
  set("USER", user.name);
  set("LOGNAME", user.name);
  set("SHELL", user.shell.empty() ? kDefaultShell : std::string_view(user.shell));
  set("PATH", kDefaultPath);
  set("XDG_SESSION_ID", session_id);
  set("XDG_SESSION_TYPE", property(session, "Type"));
  set("XDG_SESSION_CLASS", property(session, "Class"));
  set("XDG_SEAT", property(session, "Seat"));
  set("DISPLAY", property(session, "Display"));
  set("XDG_CURRENT_DESKTOP", property(session, "Desktop"));
  set("XDG_RUNTIME_DIR", runtime_dir);
  if (has_bus && !runtime_dir.empty()) {
    set("DBUS_SESSION_BUS_ADDRESS",
        "unix:path=" + std::string(runtime_dir) + "/" + std::string(kBusSocket));
  }
  // Only the listed names are taken over; a PATH or HOME in the process's environment is ignored.
  for (std::string_view entry : from_session_process) {
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const auto name = entry.substr(0, eq);
    for (auto wanted : kDisplayVariables) {
      if (name == wanted) set(name, entry.substr(eq + 1));
    }
  }
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

std::vector<std::string> split_environ(std::string_view block) {
  std::vector<std::string> out;
  while (!block.empty()) {
    const auto nul = block.find('\0');
    const auto entry = block.substr(0, nul);
    if (!entry.empty()) out.emplace_back(entry);
    // The last entry may lack its NUL; going on would wrap nul + 1 to 0 and never shorten the
    // block.
    if (nul == std::string_view::npos) break;
    block.remove_prefix(nul + 1);
  }
  return out;
}

// The slash in front and the check behind make the match exact: for id "2", "/session-2.scope/app"
// matches, "/session-12.scope" does not. The search goes on after a near miss.
bool cgroup_in_session(std::string_view cgroup_text, std::string_view session_id) {
  if (session_id.empty()) return false;
  const std::string unit = "/session-" + std::string(session_id) + ".scope";
  for (std::size_t pos = cgroup_text.find(unit); pos != std::string_view::npos;
       pos = cgroup_text.find(unit, pos + 1)) {
    const std::size_t after = pos + unit.size();
    if (after == cgroup_text.size() || cgroup_text[after] == '/' || cgroup_text[after] == '\n') {
      return true;
    }
  }
  return false;
}

}  // namespace zelm::os::session_detail

namespace zelm::os {

std::uint32_t parse_session_id(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // Ten digits hold any 32-bit number and cannot overflow the 64-bit sum, so the range check can
  // wait until after the loop.
  if (text.empty() || text.size() > 10) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value >= 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(value);
}

}  // namespace zelm::os
