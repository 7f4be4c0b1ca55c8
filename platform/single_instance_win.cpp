// The single-instance mutex and the show event on Windows (see
// single_instance.h): named kernel objects in the session's Local\ namespace.
#include "platform/single_instance.h"

#include <windows.h>

#include "platform/support_win.h"

namespace zelm::os {
namespace {

using win::ScopedHandle;

std::wstring local_name(std::string_view name) {
  return L"Local\\" + win::to_wide(name);
}

class MutexLock final : public InstanceLock {
 public:
  explicit MutexLock(ScopedHandle h) : handle_(std::move(h)) {}

 private:
  ScopedHandle handle_;  // held, never released, until the process ends
};

class EventWaiter final : public ShowEvent {
 public:
  explicit EventWaiter(ScopedHandle h) : handle_(std::move(h)) {}
  bool wait() override { return ::WaitForSingleObject(handle_.get(), INFINITE) == WAIT_OBJECT_0; }

 private:
  ScopedHandle handle_;
};

}  // namespace

Result<Path, std::string> instance_folder() { return Path(); }

InstanceClaim claim_instance(std::string_view name) {
  InstanceClaim claim;
  const std::wstring wide = local_name(name);
  ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, wide.c_str()));
  if (!mutex.valid()) return claim;  // goes on as the first
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    claim.another_runs = true;
    return claim;
  }
  claim.lock = std::make_unique<MutexLock>(std::move(mutex));
  return claim;
}

std::unique_ptr<ShowEvent> create_show_event(std::string_view name) {
  const std::wstring wide = local_name(name);
  ScopedHandle event(::CreateEventW(nullptr, FALSE, FALSE, wide.c_str()));
  if (!event.valid()) return nullptr;
  return std::make_unique<EventWaiter>(std::move(event));
}

bool signal_show_event(std::string_view name) {
  const std::wstring wide = local_name(name);
  ScopedHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, wide.c_str()));
  if (!event.valid()) return false;
  return ::SetEvent(event.get()) != 0;
}

}  // namespace zelm::os
