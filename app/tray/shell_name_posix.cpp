// The web-view shell's name in the tray app's texts: the GTK backend.
#include "app/tray/tray_app.h"

namespace zelm::app {

const std::string_view kShellName = "WebKitGTK";

}  // namespace zelm::app
