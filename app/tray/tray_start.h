// What the program entry hands to the tray app, and the call that runs it.
// The tray app is built where the web-view shell is (tray_app.cpp); a build
// without it has tray_app_absent.cpp, which says so and ends with code 1.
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
