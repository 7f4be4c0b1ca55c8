/*
 * Turns app entries into canonical executable names and ends the running processes that bear them.
 * normalize_exe_name decides what is acceptable, blocked_exe_set collects the accepted names, and
 * kill_blocked_processes looks up each listed process in that set. The lookup compares exact
 * bytes, so entries and process names are both lower-cased beforehand. Protected names are refused
 * at normalization and again before a kill, so a set built another way cannot end them either.
 */
#include "agent/apps.h"

#include <algorithm>
#include <array>

#include "agent/texts.h"
#include "core/unicode/unicode.h"
#include "platform/process.h"
#include "platform/proctable.h"

namespace zelm::agent {
namespace {

// The processes of the system and of this program that are never ended,
// and never accepted as an executable name. "system" and "registry" have no
// ".exe": they only ever match process entries.
constexpr std::array<std::string_view, 35> kProtectedNames = {
    "zelm.exe",
    "msedgewebview2.exe",
    "explorer.exe",
    "winlogon.exe",
    "logonui.exe",
    "lockapp.exe",
    "csrss.exe",
    "dwm.exe",
    "lsass.exe",
    "services.exe",
    "svchost.exe",
    "smss.exe",
    "wininit.exe",
    "system",
    "registry",
    "fontdrvhost.exe",
    "sihost.exe",
    "ctfmon.exe",
    "conhost.exe",
    "runtimebroker.exe",
    "taskhostw.exe",
    "searchhost.exe",
    "searchapp.exe",
    "startmenuexperiencehost.exe",
    "shellexperiencehost.exe",
    "applicationframehost.exe",
    "textinputhost.exe",
    "systemsettings.exe",
    "taskmgr.exe",
    "securityhealthsystray.exe",
    "consent.exe",
    "audiodg.exe",
    "spoolsv.exe",
    "dllhost.exe",
    "werfault.exe",
};

// Each end is stripped on its own, so an unpaired quote goes too.
std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

bool stem_char_allowed(const unicode::Decoded& d) {
  if (!d.valid) return false;
  // The range test must precede the cast, which would cut a larger scalar to its low byte: U+202E
  // would become 0x2E and pass as a dot.
  if (d.scalar < 0x80 && kExeStemExtraChars.find(static_cast<char>(d.scalar)) !=
                             std::string_view::npos) {
    return true;
  }
  return unicode::is_alphanumeric(d.scalar);
}

}  // namespace

std::span<const std::string_view> protected_process_names() {
  // Built once at the first call and kept for the life of the process, so the returned span stays
  // valid. The elements are views, so the platform's names must live as long.
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> v(kProtectedNames.begin(), kProtectedNames.end());
    for (std::string_view extra : os::system_protected_process_names()) v.push_back(extra);
    return v;
  }();
  return all;
}

// Compares exactly: "Explorer.exe" would not be recognised, so callers must lower-case first.
bool is_protected_process(std::string_view lower_name) {
  auto names = protected_process_names();
  return std::find(names.begin(), names.end(), lower_name) != names.end();
}

std::optional<std::string> normalize_exe_name(std::string_view input) {
  // Outer blanks would hide the quotes, and blanks may also lie inside them, hence a trim on both
  // sides of trim_quotes. For example, "C:\Tools\My App.EXE" in quotes ends as my app.exe.
  std::string_view s = unicode::trim(input);
  s = unicode::trim(trim_quotes(s));
  if (auto sep = s.find_last_of("\\/"); sep != std::string_view::npos) s = s.substr(sep + 1);
  s = unicode::trim(s);
  std::string name = unicode::to_lower(s);
  if (name.empty()) return std::nullopt;
  if (!name.ends_with(kExeSuffix)) name += kExeSuffix;
  // The length is counted in bytes with the suffix included. A bare ".exe" fails on its leading
  // dot, so the stem below is never empty.
  if (name.size() > kMaxExeNameBytes || name.front() == '.') return std::nullopt;
  std::string_view stem = std::string_view(name).substr(0, name.size() - kExeSuffix.size());
  for (const unicode::Decoded& d : unicode::scalars(stem)) {
    if (!stem_char_allowed(d)) return std::nullopt;
  }
  // Checked on the finished form, so "explorer" typed without a suffix is refused as well.
  if (is_protected_process(name)) return std::nullopt;
  return name;
}

std::optional<std::string> exe_name_if_exe(std::string_view entry) {
  std::string lower = unicode::to_lower(entry);
  // The suffix is required before normalizing, since normalize_exe_name would turn the host
  // example.org into example.org.exe.
  if (lower.size() <= 3 || !lower.ends_with(kExeSuffix)) return std::nullopt;
  return normalize_exe_name(entry);
}

BlockedSet blocked_exe_set(std::span<const std::string> apps) {
  BlockedSet set;
  for (const std::string& app : apps) {
    if (auto name = exe_name_if_exe(app)) set.insert(std::move(*name));
  }
  return set;
}

std::vector<ProcessEntry> list_processes() {
  std::vector<ProcessEntry> out;
  for (os::ProcessImage& p : os::list_process_images()) {
    out.push_back(ProcessEntry{unicode::to_lower(p.name), p.pid});
  }
  return out;
}

bool terminate_process(std::uint32_t pid) { return os::terminate_process(pid); }

std::vector<ProcessEntry> ProcessTable::list() { return list_processes(); }
bool ProcessTable::terminate(std::uint32_t pid) { return terminate_process(pid); }
std::uint32_t ProcessTable::self_pid() { return os::current_pid(); }

ProcessTable& system_process_table() {
  static ProcessTable table;
  return table;
}

std::vector<std::string> kill_blocked_processes(const BlockedSet& set, ProcessTable& table) {
  std::vector<std::string> ended;
  if (set.empty()) return ended;
  std::uint32_t self = table.self_pid();
  // The list is taken once, so a process started during the pass is left for the next call.
  for (const ProcessEntry& p : table.list()) {
    if (p.pid == self || p.pid == 0 || is_protected_process(p.name)) continue;
    if (set.find(p.name) == set.end()) continue;
    // The attempt comes before the duplicate check, so every matching process is tried while its
    // name is recorded once. If two of three chrome.exe processes end, the result holds one
    // chrome.exe.
    if (table.terminate(p.pid) &&
        std::find(ended.begin(), ended.end(), p.name) == ended.end()) {
      ended.push_back(p.name);
    }
  }
  return ended;
}

std::string display_app_name(std::string_view name) {
  if (name.size() > kExeSuffix.size() && name.ends_with(kExeSuffix)) {
    name.remove_suffix(kExeSuffix.size());
  }
  return unicode::upper_first(name);
}

}  // namespace zelm::agent
