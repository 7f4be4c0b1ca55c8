// Message box, Linux half: a GTK 3 message dialog.
#include "platform/message_box.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zelm::os {
namespace {

// Turns a style and a text into a modal GTK dialog, and its response into a Win32 button number.
// message_box first asks gtk_ready, which tries GTK's start once per process and remembers the
// outcome; without a display the caller gets ENXIO with this text.
constexpr std::string_view kNoDisplay =
    "no display to show a message box on (DISPLAY and WAYLAND_DISPLAY unset or unreachable)";

// A failed first try is final: call_once does not run again, so a DISPLAY set later changes
// nothing.
bool gtk_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    // GTK would otherwise look for a display in places a service never has.
    if ((x == nullptr || *x == '\0') && (wl == nullptr || *wl == '\0')) return;
    ready = gtk_init_check(nullptr, nullptr) != FALSE;
  });
  return ready;
}

GtkMessageType message_type(std::uint32_t style) {
  if (style & kBoxIconError) return GTK_MESSAGE_ERROR;
  if (style & kBoxIconQuestion) return GTK_MESSAGE_QUESTION;
  if (style & kBoxIconInformation) return GTK_MESSAGE_INFO;
  return GTK_MESSAGE_OTHER;
}

}  // namespace

Result<int, OsError> message_box(std::string_view text, std::uint32_t style) {
  if (!gtk_ready()) return Err(OsError{ENXIO, std::string(kNoDisplay)});
  // The low four bits choose the buttons: 0x24 & 0x0F is 4, so Yes/No; 0x10 leaves 0, so OK alone.
  const bool yes_no = (style & 0x0F) == kBoxYesNo;
  const std::string body(text);
  // The "%s" keeps percent signs in the text from being read as format directives.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, message_type(style),
                                             yes_no ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                             body.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "zelm");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_present(GTK_WINDOW(dialog));
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  if (yes_no) return response == GTK_RESPONSE_YES ? kButtonYes : kButtonNo;
  return kButtonOk;
}

}  // namespace zelm::os
