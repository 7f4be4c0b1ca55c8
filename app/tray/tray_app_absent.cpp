// The tray app in a build without the web-view shell (see tray_start.h).
#include <cstdio>

#include "app/setup/texts.h"
#include "app/tray/tray_start.h"

namespace zelm::app {

int run_tray_app(TrayStart) {
  std::fputs(kTrayNotBuilt.data(), stderr);
  return 1;
}

}  // namespace zelm::app
