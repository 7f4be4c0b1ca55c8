// The tray icon and menu, the painted light and refresh_tray (see tray.h).
#include "app/tray/tray.h"

#include <array>
#include <cmath>

#include "app/tray/events.h"
#include "app/tray/tray_texts.h"
#include "app/tray/views.h"

namespace zelm::app {
namespace {

struct LightColours {
  std::array<std::uint8_t, 3> fill;
  std::array<std::uint8_t, 3> ring;
};

LightColours colours_of(TrayLightState light) {
  switch (light) {
    case TrayLightState::NotPaired: return {{180, 185, 194}, {209, 213, 219}};
    case TrayLightState::Idle: return {{107, 114, 128}, {156, 163, 175}};
    case TrayLightState::Blocked: return {{79, 70, 229}, {139, 133, 240}};
    case TrayLightState::StartError: return {{217, 119, 6}, {245, 176, 74}};
  }
  return {{180, 185, 194}, {209, 213, 219}};
}

// The disc's radius, the ring's centre line and half its width, in pixels.
constexpr double kDiscRadius = 14.5;
constexpr double kRingRadius = 11.6;
constexpr double kRingHalfWidth = 0.65;
constexpr int kSamplesPerAxis = 4;

class ShellTrayIcon final : public TrayIconControl {
 public:
  explicit ShellTrayIcon(shell::TrayIcon icon) : icon_(std::move(icon)) {}
  Result<void, shell::ShellError> set_picture(shell::TrayPicture picture) override {
    return icon_.set_picture(std::move(picture));
  }
  Result<void, shell::ShellError> set_tooltip(std::string text) override {
    return icon_.set_tooltip(std::move(text));
  }

 private:
  shell::TrayIcon icon_;
};

class ShellTrayItem final : public TrayItemControl {
 public:
  explicit ShellTrayItem(shell::TrayMenuItem item) : item_(std::move(item)) {}
  Result<void, shell::ShellError> set_text(std::string text) override {
    return item_.set_text(std::move(text));
  }
  Result<void, shell::ShellError> set_enabled(bool on) override { return item_.set_enabled(on); }

 private:
  shell::TrayMenuItem item_;
};

shell::TrayMenuEntry item(std::string_view id, std::string_view text, bool enabled) {
  return {false, std::string(id), std::string(text), enabled};
}
shell::TrayMenuEntry separator() { return {true, {}, {}, true}; }

}  // namespace

shell::TrayPicture paint_tray_light(TrayLightState light) {
  const LightColours c = colours_of(light);
  constexpr int side = shell::kTrayPictureSide;
  shell::TrayPicture picture;
  picture.rgba.assign(static_cast<std::size_t>(side) * side * 4, 0);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      unsigned n = 0;
      unsigned sum[3] = {0, 0, 0};
      for (int i = 0; i < kSamplesPerAxis; ++i) {
        for (int j = 0; j < kSamplesPerAxis; ++j) {
          const double px = x + (j + 0.5) * 0.25 - side / 2.0;
          const double py = y + (i + 0.5) * 0.25 - side / 2.0;
          const double d = std::sqrt(px * px + py * py);
          if (d > kDiscRadius) continue;
          const auto& rgb = std::abs(d - kRingRadius) <= kRingHalfWidth ? c.ring : c.fill;
          for (int k = 0; k < 3; ++k) sum[k] += rgb[k];
          ++n;
        }
      }
      if (n == 0) continue;
      auto* p = &picture.rgba[(static_cast<std::size_t>(y) * side + x) * 4];
      for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(sum[k] / n);
      p[3] = static_cast<std::uint8_t>((n * 255) >> 4);
    }
  }
  return picture;
}

std::shared_ptr<TrayIconControl> shell_tray_icon(shell::TrayIcon icon) {
  return std::make_shared<ShellTrayIcon>(std::move(icon));
}
std::shared_ptr<TrayItemControl> shell_tray_item(shell::TrayMenuItem item) {
  return std::make_shared<ShellTrayItem>(std::move(item));
}

void refresh_tray(TrayHandles& tray, TrayLightState light, const std::string& text,
                  bool emergency_enabled, bool quit_enabled) {
  std::lock_guard lock(tray.cache_mutex);
  TrayCache& cache = tray.cache;
  if (cache.light != light) {
    auto painted = tray.tray_icon->set_picture(paint_tray_light(light));
    cache.light = painted ? std::optional(light) : std::nullopt;
  } else if (cache.text == text && cache.emergency_enabled == emergency_enabled &&
             cache.quit_enabled == quit_enabled) {
    return;
  }
  std::string tooltip(kTrayTooltipPrefix);
  tooltip += text;
  const bool tooltip_set = static_cast<bool>(tray.tray_icon->set_tooltip(std::move(tooltip)));
  const bool status_set = static_cast<bool>(tray.status_item->set_text(text));
  cache.text = tooltip_set && status_set ? std::optional(text) : std::nullopt;
  cache.emergency_enabled = tray.emergency_item->set_enabled(emergency_enabled)
                                ? std::optional(emergency_enabled)
                                : std::nullopt;
  cache.quit_enabled =
      tray.quit_item->set_enabled(quit_enabled) ? std::optional(quit_enabled) : std::nullopt;
}

Result<std::unique_ptr<TrayHandles>, shell::ShellError> build_tray(const shell::App& app) {
  shell::TraySettings settings;
  settings.id = std::string(kTrayId);
  settings.picture = paint_tray_light(TrayLightState::NotPaired);
  settings.tooltip = std::string(kTrayTooltipAtStart);
  settings.menu = {
      item(kItemStatus, kItemStatusText, false),
      separator(),
      item(kItemOpen, kItemOpenText, true),
      item(kItemPair, kItemPairText, true),
      item(kItemEmergency, kItemEmergencyText, false),
      separator(),
      item(kItemQuit, kItemQuitText, true),
  };
  settings.menu_on_left_click = false;
  auto icon = app.create_tray(std::move(settings), handle_tray_click, handle_menu_event);
  if (!icon) return Err(icon.error());
  auto find = [&](std::string_view id) -> Result<std::shared_ptr<TrayItemControl>, shell::ShellError> {
    auto found = icon->item(std::string(id));
    if (!found) return Err(shell::ShellError::failed("tray menu item `" + std::string(id) + "` missing"));
    return shell_tray_item(std::move(*found));
  };
  auto status = find(kItemStatus);
  if (!status) return Err(status.error());
  auto emergency = find(kItemEmergency);
  if (!emergency) return Err(emergency.error());
  auto quit = find(kItemQuit);
  if (!quit) return Err(quit.error());
  return std::make_unique<TrayHandles>(shell_tray_icon(*icon), std::move(*status),
                                       std::move(*emergency), std::move(*quit));
}

void handle_menu_event(shell::App& app, const std::string& id) {
  if (id == kItemOpen) {
    show_view(app, kViewHome);
  } else if (id == kItemPair) {
    show_view(app, kViewPair);
  } else if (id == kItemEmergency) {
    show_view(app, kViewEmergency);
  } else if (id == kItemQuit) {
    quit_unless_locked(app);
  }
}

void handle_tray_click(shell::App& app, const shell::TrayEvent& event) {
  if (event.kind == shell::TrayEvent::Kind::Click &&
      event.button == shell::TrayEvent::Button::Left &&
      event.state == shell::TrayEvent::ButtonState::Up) {
    show_view(app, kViewHome);
  }
}

}  // namespace zelm::app
