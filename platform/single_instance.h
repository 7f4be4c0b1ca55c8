// One tray app per session, and the show event through which a second
// start asks the running one to come to the front.
//
// Windows: the mutex `Local\{name}` (created without initial ownership,
// its handle held and never released) says that a tray app runs in this
// session; the auto-reset event `Local\{show}` (created not signalled) is
// set by a second start. Both live in the session-local namespace, so every
// session has its own.
//
// Linux: the same two objects are files in the user's runtime folder,
// XDG_RUNTIME_DIR, or, when that is unset or not an absolute path, a
// private folder `zelm-<uid>` in the temporary folder (TMPDIR when it is an
// absolute path, else /tmp), created with mode 0700 and refused when it is
// not a folder of this user's own. The mutex is an exclusive lock on
// `{name}.lock`; the event is a datagram socket `{show}.sock` that only
// this user can reach: each datagram is one signal, and signals that pile
// up while the tray app is busy count as one, as with an auto-reset event.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/result.h"

namespace zelm::os {

// The tray app's objects.
inline constexpr std::string_view kTrayInstanceName = "zelm-tray";
inline constexpr std::string_view kShowEventName = "zelm-show";

// Held for the life of the tray app; never released before the process ends.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;
};

struct InstanceClaim {
  // Another process of this session holds the name.
  bool another_runs = false;
  // This process's hold on the name; null when another runs, and when the
  // name could not be claimed (the caller then goes on as if it were first).
  std::unique_ptr<InstanceLock> lock;
};

InstanceClaim claim_instance(std::string_view name);

// The waiting side of the show event, owned by the tray app.
class ShowEvent {
 public:
  virtual ~ShowEvent() = default;
  // Waits without a time-out; true once the event was set (and resets it),
  // false when the wait failed (the waiter should stop).
  virtual bool wait() = 0;
};

// Creates the show event; null when it cannot be created.
std::unique_ptr<ShowEvent> create_show_event(std::string_view name);

// Sets the running tray app's show event; false when there is none or it
// cannot be set.
bool signal_show_event(std::string_view name);

// Linux: the folder that holds the lock file and the socket, made ready as
// described above, or why it cannot be used. Windows: not used (the
// objects have no folder); gives an empty path.
Result<Path, std::string> instance_folder();

}  // namespace zelm::os
