// The tray menu the shell's tray tests build on every system, and comparing
// a menu read back from the tray with the one that was set.
#pragma once

#include <cstddef>
#include <vector>

#include "app/shell/shell.h"

namespace zelm::shell::test {

// Disabled entries, separators, non-ASCII texts and an ampersand (a
// mnemonic marker to some menu systems) in one menu.
inline std::vector<TrayMenuEntry> menu() {
  return {{.id = "status", .text = "zelm", .enabled = false},
          {.separator = true},
          {.id = "open", .text = "zelm öffnen"},
          {.id = "emergency", .text = "Notfall-Entsperrung …", .enabled = false},
          {.separator = true},
          {.id = "quit", .text = "Sperren & beenden"}};
}

// Separators match separators; other entries match by id, text and state.
inline bool same_menu(const std::vector<TrayMenuEntry>& a, const std::vector<TrayMenuEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].separator != b[i].separator) return false;
    if (!a[i].separator && (a[i].id != b[i].id || a[i].text != b[i].text || a[i].enabled != b[i].enabled))
      return false;
  }
  return true;
}

}  // namespace zelm::shell::test
