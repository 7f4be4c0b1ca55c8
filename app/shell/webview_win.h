// Inside the Win32 backend: the web view of a window, the one seam through
// which a web engine enters it. The backend makes the native window and
// asks the binding of this build for a page view inside it; everything
// around the engine (the scheme's answers with their security policy, the
// bridge's calls and their answers, see shell_core.h) stays in the shell.
//
// A build with an engine adds only its binding: one file that defines
// create_page_view. This build has none (webview_none_win.cpp): every
// window with a page fails to open with kNoWebView, and no half-made
// window is left behind.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/shell_core.h"

namespace zelm::shell::win {

// The text of ShellError::failed when this build cannot show a page.
inline constexpr std::string_view kNoWebView =
    "this build has no web view (the WebView2 binding is not part of it): no window can show a page";

// What the backend hands the binding for one window's page.
struct PageRequest {
  HWND parent = nullptr;  // the native window; the view fills its client area
  std::string uri;        // the page on the application's origin
  std::string bridge_global;  // the global object the bridge defines (kBridgeGlobal)
  std::string init_script;    // runs at document start in every load, after the bridge
  std::optional<Rgba> background;
  bool focused = true;
  // Answers a request of the application's scheme; none: not found.
  std::function<std::optional<detail::ServedPage>(std::string_view uri)> serve;
  // A bridge message from a page on the application's origin, on the UI
  // thread; `answer` settles its promise once, from any thread.
  std::function<void(std::string message, std::function<void(bool ok, std::string text)> answer)> message;
};

// The web view inside one window; used and destroyed on the UI thread,
// before its window goes.
class PageView {
 public:
  virtual ~PageView() = default;
  virtual void eval(const std::string& script) = 0;
  // The window's client area changed.
  virtual void fit(const RECT& client) = 0;
  virtual void focus() = 0;
};

using PageViewResult = Result<std::unique_ptr<PageView>, ShellError>;

// The binding of this build.
PageViewResult create_page_view(const PageRequest& request);

// For tests only: windows get their view from `factory` instead of the
// build's binding (an empty function restores it). A test installs a fake
// that creates nothing, so that the native windows and their settings can
// be checked where no engine runs. The program never calls this.
void set_page_view_factory_for_tests(std::function<PageViewResult(const PageRequest&)> factory);

}  // namespace zelm::shell::win
