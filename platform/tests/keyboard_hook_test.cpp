// The system-key hook's decision (the same on both systems) and its flag.
#include "platform/keyboard_hook.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zelm::os {
namespace {

TEST(KeyboardHook, SwallowsOnlyTheCombinationsThatSwitchAway) {
  constexpr std::uint32_t kAlt = kKeyFlagAltDown;
  // The key codes are written out here because the test builds on both systems and does not
  // include the Windows headers.
  constexpr std::uint32_t kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12, kVkDelete = 0x2E,
                          kVkA = 0x41, kVkF5 = 0x74;
  constexpr std::uint32_t kInjected = 0x10;  // LLKHF_INJECTED: no bearing on the decision
  struct Case {
    const char* name;
    std::uint32_t vk;
    std::uint32_t flags;
    // Ctrl is passed separately because the flags of a keyboard hook event have a bit for Alt but
    // none for Ctrl.
    bool ctrl;
    bool swallowed;
  };
  // The Windows keys are swallowed whatever else is held, Tab and F4 only with Alt, and Esc with
  // Alt or Ctrl. The last row sets every flag bit except Alt, so a decision that tested for any
  // nonzero flags would wrongly swallow Tab.
  const Case cases[] = {
      {"left Windows key", kVkLeftWin, 0, false, true},
      {"right Windows key", kVkRightWin, 0, false, true},
      {"Windows key with Alt and Ctrl", kVkLeftWin, kAlt, true, true},
      {"Alt+Tab (also with Shift: Shift does not change the event)", kVkTab, kAlt, false, true},
      {"Alt+Esc", kVkEscape, kAlt, false, true},
      {"Alt+F4", kVkF4, kAlt, false, true},
      {"Ctrl+Esc (and Ctrl+Shift+Esc)", kVkEscape, 0, true, true},
      {"injected Alt+Tab", kVkTab, kAlt | kInjected, false, true},
      {"Tab alone", kVkTab, 0, false, false},
      {"Esc alone", kVkEscape, 0, false, false},
      {"F4 alone", kVkF4, 0, false, false},
      {"Ctrl+Tab", kVkTab, 0, true, false},
      {"Ctrl+F4", kVkF4, 0, true, false},
      {"Alt alone", kVkMenu, kAlt, false, false},
      {"Ctrl+Alt+Del", kVkDelete, kAlt, true, false},
      {"Alt+F5", kVkF5, kAlt, false, false},
      {"Shift", kVkShift, 0, false, false},
      {"Ctrl", kVkControl, 0, true, false},
      {"a letter with Alt", kVkA, kAlt, false, false},
      {"other flag bits without Alt on Tab", kVkTab, ~kAlt, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(swallows_system_key(c.vk, c.flags, c.ctrl), c.swallowed) << c.name;
  }
}

TEST(KeyboardHook, FlagIsExchanged) {
  // The flag outlives this test, so its value is kept here and put back at the end.
  const bool before = system_keys_blocked();
  set_system_keys_blocked(false);
  // The setter returns the value it replaces: false after the call above, then true when the flag
  // is cleared again below.
  EXPECT_FALSE(set_system_keys_blocked(true));
  EXPECT_TRUE(system_keys_blocked());
  EXPECT_TRUE(set_system_keys_blocked(false));
  EXPECT_FALSE(system_keys_blocked());
  set_system_keys_blocked(before);
}

}  // namespace
}  // namespace zelm::os
