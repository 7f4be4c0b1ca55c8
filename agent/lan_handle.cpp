/*
 * Creates the shared LAN handle and replaces or calls its event callback, which sits behind a
 * shared_ptr so that replacing it does not destroy one that is being run.
 */
#include "agent/lan_handle.h"

namespace zelm::agent {

std::shared_ptr<LanHandle> new_lan_handle(std::shared_ptr<engine::Core> core) {
  std::string id = core->device_id();
  return std::make_shared<LanHandle>(std::move(id), std::move(core));
}

void set_event_callback(LanHandle& lan, LanEventCallback callback) {
  std::shared_ptr<const LanEventCallback> next;
  if (callback) next = std::make_shared<const LanEventCallback>(std::move(callback));
  std::lock_guard lock(lan.event_callback_mutex);
  lan.event_callback.swap(next);
  // The old callback goes with `next`, after the lock is released.
}

void report_lan_event(LanHandle& lan, const lan::SessionOutcome& outcome) {
  std::shared_ptr<const LanEventCallback> callback;
  {
    std::lock_guard lock(lan.event_callback_mutex);
    // The copy keeps the callback alive during the call, so one that set_event_callback has just
    // replaced may still be running after that returns.
    callback = lan.event_callback;
  }
  if (callback) (*callback)(outcome);
}

}  // namespace zelm::agent
