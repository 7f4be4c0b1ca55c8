// What the program entry hands to the tray app, and the call that runs it
// (tray_app.cpp).
#pragma once

#include <memory>

#include "platform/single_instance.h"

namespace zelm::app {

struct TrayStart {
  bool autostart = false;
  bool dry_run = false;
  // Null when the event could not be created: then no listener runs.
  std::shared_ptr<os::ShowEvent> show_event;
};

// Runs the tray app until it quits; the process exit code.
int run_tray_app(TrayStart start);

}  // namespace zelm::app
