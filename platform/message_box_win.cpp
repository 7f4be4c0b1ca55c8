// Message box, Win32 half: MessageBoxW, in front, without an owner.
#include "platform/message_box.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {

Result<int, OsError> message_box(std::string_view text, std::uint32_t style) {
  const std::wstring wide = win::to_wide(text);
  const int id = MessageBoxW(nullptr, wide.c_str(), L"zelm", style | kBoxSetForeground);
  if (id == 0) return Err(last_os_error());
  return id;
}

}  // namespace zelm::os
