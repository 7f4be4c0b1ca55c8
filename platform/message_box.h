// A message box with the caption "zelm", shown before any window of the
// program exists, brought to the front; it blocks the calling thread until
// the user answers and gives the button pressed.
//
// Windows: MessageBoxW without an owner window, the style combined with
// MB_SETFOREGROUND. Linux: a modal GTK 3 message dialog, kept above other
// windows, with the icon and buttons the style names. This facility has a
// library of its own (zelm_message_box), so only the programs that talk to
// the user link GTK. Without a display (no DISPLAY or WAYLAND_DISPLAY, or
// none that answers) it fails at once instead of waiting. A program whose
// GTK main loop runs calls it on that loop's thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/os_error.h"
#include "platform/result.h"

namespace zelm::os {

// Styles (the Win32 MB_* values).
inline constexpr std::uint32_t kBoxYesNo = 0x04;
inline constexpr std::uint32_t kBoxIconError = 0x10;
inline constexpr std::uint32_t kBoxIconQuestion = 0x20;
inline constexpr std::uint32_t kBoxIconInformation = 0x40;
inline constexpr std::uint32_t kBoxSetForeground = 0x10000;
inline constexpr std::uint32_t kBoxQuestion = kBoxYesNo | kBoxIconQuestion;  // 0x24
inline constexpr std::uint32_t kBoxError = kBoxIconError;                    // 0x10
inline constexpr std::uint32_t kBoxInformation = kBoxIconInformation;        // 0x40

// Buttons (IDOK, IDYES, IDNO). A Yes/No box closed without an answer
// gives No.
inline constexpr int kButtonOk = 1;
inline constexpr int kButtonYes = 6;
inline constexpr int kButtonNo = 7;

// Shows `text` (UTF-8) in a box of `style` and gives the button pressed.
Result<int, OsError> message_box(std::string_view text, std::uint32_t style);

}  // namespace zelm::os
