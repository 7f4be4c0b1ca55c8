// The web-view shell's name in the tray app's texts: the Win32 backend,
// whose pages need WebView2.
#include "app/tray/tray_app.h"

namespace zelm::app {

const std::string_view kShellName = "WebView2";

}  // namespace zelm::app
