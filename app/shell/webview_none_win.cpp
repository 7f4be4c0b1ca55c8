// The web-view binding of a build without a web engine: no window can show
// a page. The binding of an engine replaces this file.
#include "app/shell/webview_win.h"

namespace zelm::shell::win {

PageViewResult create_page_view(const PageRequest&) {
  return Err(ShellError::failed(std::string(kNoWebView)));
}

}  // namespace zelm::shell::win
