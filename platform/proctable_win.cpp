// The process table, Win32 half: a Toolhelp snapshot.
#include "platform/proctable.h"

#include <windows.h>
#include <tlhelp32.h>

#include "platform/support_win.h"

namespace zelm::os {

// Copies a snapshot of the process table into a list, and ends a single process by its pid. A
// failed snapshot gives an empty list, a process that cannot be opened gives false.
std::vector<ProcessImage> list_process_images() {
  std::vector<ProcessImage> out;
  win::ScopedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return out;
  PROCESSENTRY32W pe{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  pe.dwSize = sizeof pe;
  for (BOOL more = Process32FirstW(snap.get(), &pe); more;
       more = Process32NextW(snap.get(), &pe)) {
    // The view is bounded by the array, so the search for the terminator cannot run past its end.
    std::wstring_view name(pe.szExeFile, sizeof pe.szExeFile / sizeof pe.szExeFile[0]);
    auto nul = name.find(L'\0');
    if (nul != std::wstring_view::npos) name = name.substr(0, nul);
    out.push_back(ProcessImage{win::to_utf8(name), pe.th32ProcessID});
  }
  return out;
}

bool terminate_process(std::uint32_t pid) {
  win::ScopedHandle h(OpenProcess(PROCESS_TERMINATE, FALSE, pid));
  if (!h.valid()) return false;
  return TerminateProcess(h.get(), 1) != FALSE;
}

}  // namespace zelm::os

namespace zelm::os {

std::span<const std::string_view> system_protected_process_names() { return {}; }

}  // namespace zelm::os
