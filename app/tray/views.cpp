// show_view and the main window (see views.h).
#include "app/tray/views.h"

#include "app/tray/diagnostics.h"
#include "app/tray/shared.h"
#include "core/json/writer.h"

namespace zelm::app {
namespace {

constexpr std::string_view kMainTitle = "zelm";
constexpr shell::LogicalSize kMainSize{480, 680};
constexpr shell::LogicalSize kMainMinSize{420, 520};
constexpr std::string_view kWindowFailed = "zelm: Fenster: ";

// `s` as a JSON string literal that is also a valid script literal: the
// line and paragraph separators, which older script engines do not take
// inside a literal, are escaped too.
std::string script_literal(std::string_view s) {
  std::string quoted;
  json::append_quoted(quoted, s);
  std::string out;
  out.reserve(quoted.size());
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (quoted.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += quoted[i];
    }
  }
  return out;
}

}  // namespace

std::string open_view_script(std::string_view view) {
  return "window.zelmOpen && window.zelmOpen(" + script_literal(view) + ")";
}

shell::WindowSettings main_window_settings(std::string_view view) {
  shell::WindowSettings s;
  s.label = std::string(kMainWindowLabel);
  s.page = "index.html";
  s.title = std::string(kMainTitle);
  s.init_script = "window.ZELM_ROLE='main';window.ZELM_VIEW=" + script_literal(view) + ";";
  s.inner_size = kMainSize;
  s.min_inner_size = kMainMinSize;
  s.centered = true;
  return s;
}

void show_view(const shell::App& app, std::string_view view) {
  // A request after the loop has ended is dropped.
  (void)app.post([app, v = std::string(view)] { show_view_on_main_thread(app, v); });
}

void show_view_on_main_thread(const shell::App& app, const std::string& view) {
  const Shared& shared = app.state<Shared>();
  if (is_lock_shown(shared.lock_windows)) {
    if (view != kViewEmergency) return;
    if (auto lock = app.window(std::string(kPrimaryLockLabel))) {
      (void)lock->eval(open_view_script(kViewEmergency));
      (void)lock->set_focus();
    }
    return;
  }
  if (auto main = app.window(std::string(kMainWindowLabel))) {
    (void)main->eval(open_view_script(view));
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
    return;
  }
  auto created = app.create_window(main_window_settings(view));
  if (!created) {
    tray_diagnostic(std::string(kWindowFailed) + created.error().text());
  }
}

}  // namespace zelm::app
