// The tray light's pixels, refresh_tray against a recording tray, and the
// close and exit decisions of the window and run events.
#include "app/tray/tray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tray/events.h"

namespace zelm::app {
namespace {

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

Pixel at(const shell::TrayPicture& p, int row, int col) {
  const auto* q = &p.rgba[(static_cast<std::size_t>(row) * 32 + col) * 4];
  return {q[0], q[1], q[2], q[3]};
}

TEST(TrayLight, BlockedDiscWithItsRingAndEdges) {
  const auto picture = paint_tray_light(TrayLightState::Blocked);
  ASSERT_EQ(picture.rgba.size(), 4096u);
  struct Case {
    int row, col;
    Pixel want;
  };
  const Case cases[] = {
      {16, 16, {79, 70, 229, 255}},    // fill at the centre
      {16, 27, {139, 133, 240, 255}},  // on the ring, right
      {16, 4, {139, 133, 240, 255}},   // on the ring, left
      {16, 28, {94, 85, 231, 255}},    // ring and fill mixed
      {16, 30, {79, 70, 229, 127}},    // half covered
      {16, 1, {79, 70, 229, 127}},
      {16, 31, {0, 0, 0, 0}},          // outside
      {0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(at(picture, c.row, c.col), c.want) << "row " << c.row << " column " << c.col;
  }
  int transparent = 0;
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) transparent += at(picture, row, col) == Pixel{0, 0, 0, 0};
  EXPECT_EQ(transparent, 308);
}

TEST(TrayLight, EachStateHasItsFillAndRing) {
  struct Case {
    TrayLightState light;
    Pixel fill, ring;
  };
  const Case cases[] = {
      {TrayLightState::NotPaired, {180, 185, 194, 255}, {209, 213, 219, 255}},
      {TrayLightState::Idle, {107, 114, 128, 255}, {156, 163, 175, 255}},
      {TrayLightState::Blocked, {79, 70, 229, 255}, {139, 133, 240, 255}},
      {TrayLightState::StartError, {217, 119, 6, 255}, {245, 176, 74, 255}},
  };
  for (const auto& c : cases) {
    const auto p = paint_tray_light(c.light);
    EXPECT_EQ(at(p, 16, 16), c.fill) << int(c.light);
    EXPECT_EQ(at(p, 16, 27), c.ring) << int(c.light);
  }
}

// Records every change; a change may be made to fail.
struct Recorder {
  std::vector<std::string> log;
  bool fail_picture = false, fail_tooltip = false, fail_status = false;
};

class FakeIcon final : public TrayIconControl {
 public:
  explicit FakeIcon(Recorder& r) : r_(r) {}
  Result<void, shell::ShellError> set_picture(shell::TrayPicture p) override {
    r_.log.push_back("picture " + std::to_string(p.rgba.at((16 * 32 + 16) * 4)));
    if (r_.fail_picture) return Err(shell::ShellError::failed("picture"));
    return {};
  }
  Result<void, shell::ShellError> set_tooltip(std::string t) override {
    r_.log.push_back("tooltip " + t);
    if (r_.fail_tooltip) return Err(shell::ShellError::failed("tooltip"));
    return {};
  }

 private:
  Recorder& r_;
};

class FakeItem final : public TrayItemControl {
 public:
  FakeItem(Recorder& r, std::string id, bool* fail_text = nullptr)
      : r_(r), id_(std::move(id)), fail_text_(fail_text) {}
  Result<void, shell::ShellError> set_text(std::string t) override {
    r_.log.push_back(id_ + " text " + t);
    if (fail_text_ && *fail_text_) return Err(shell::ShellError::failed("text"));
    return {};
  }
  Result<void, shell::ShellError> set_enabled(bool on) override {
    r_.log.push_back(id_ + (on ? " on" : " off"));
    return {};
  }

 private:
  Recorder& r_;
  std::string id_;
  bool* fail_text_;
};

struct FakeTray {
  Recorder rec;
  TrayHandles handles{std::make_shared<FakeIcon>(rec),
                      std::make_shared<FakeItem>(rec, "status", &rec.fail_status),
                      std::make_shared<FakeItem>(rec, "emergency"),
                      std::make_shared<FakeItem>(rec, "quit")};
  std::vector<std::string> refresh(TrayLightState light, const std::string& text, bool em,
                                   bool quit) {
    rec.log.clear();
    refresh_tray(handles, light, text, em, quit);
    return rec.log;
  }
};

using Log = std::vector<std::string>;

TEST(RefreshTray, AppliesOnlyWhatChangedAndPaintsOnlyANewLight) {
  FakeTray t;
  // First call: everything, the picture first.
  EXPECT_EQ(t.refresh(TrayLightState::Idle, "Alles frei", false, true),
            (Log{"picture 107", "tooltip zelm \u2013 Alles frei", "status text Alles frei",
                 "emergency off", "quit on"}));
  // The same four values: nothing.
  EXPECT_EQ(t.refresh(TrayLightState::Idle, "Alles frei", false, true), Log{});
  // Another light: repainted, and the rest applied with it.
  EXPECT_EQ(t.refresh(TrayLightState::Blocked, "Gesperrt", true, false),
            (Log{"picture 79", "tooltip zelm \u2013 Gesperrt", "status text Gesperrt",
                 "emergency on", "quit off"}));
  // Only the text changes under the same light: no picture.
  EXPECT_EQ(t.refresh(TrayLightState::Blocked, "Apps gesperrt", true, false),
            (Log{"tooltip zelm \u2013 Apps gesperrt", "status text Apps gesperrt", "emergency on",
                 "quit off"}));
  // Only an enabled state changes: the four settings again, no picture.
  EXPECT_EQ(t.refresh(TrayLightState::Blocked, "Apps gesperrt", true, true),
            (Log{"tooltip zelm \u2013 Apps gesperrt", "status text Apps gesperrt", "emergency on",
                 "quit on"}));
}

TEST(RefreshTray, AFailedChangeIsTriedAgainOnTheNextCall) {
  FakeTray t;
  t.rec.fail_picture = true;
  t.rec.fail_status = true;
  // Every step runs although the picture and the status failed.
  EXPECT_EQ(t.refresh(TrayLightState::Idle, "Alles frei", false, true).size(), 5u);
  t.rec.fail_picture = false;
  t.rec.fail_status = false;
  // The same inputs: what failed is applied again.
  EXPECT_EQ(t.refresh(TrayLightState::Idle, "Alles frei", false, true),
            (Log{"picture 107", "tooltip zelm \u2013 Alles frei", "status text Alles frei",
                 "emergency off", "quit on"}));
  EXPECT_EQ(t.refresh(TrayLightState::Idle, "Alles frei", false, true), Log{});

  // A failed tooltip alone: the next call applies the settings again, not the picture.
  t.rec.fail_tooltip = true;
  EXPECT_EQ(t.refresh(TrayLightState::Idle, "Fehler: x", false, true).size(), 4u);
  t.rec.fail_tooltip = false;
  EXPECT_EQ(t.refresh(TrayLightState::Idle, "Fehler: x", false, true),
            (Log{"tooltip zelm \u2013 Fehler: x", "status text Fehler: x", "emergency off",
                 "quit on"}));
}

TEST(WindowEvents, CloseDecisionByLabelAndLock) {
  struct Case {
    std::string label;
    bool lock_shown;
    CloseDecision want;
  };
  const Case cases[] = {
      {"main", false, CloseDecision::HideInstead},
      {"main", true, CloseDecision::HideInstead},
      {"lock-0", true, CloseDecision::Refuse},
      {"lock-12", true, CloseDecision::Refuse},
      {"lock-0", false, CloseDecision::Allow},   // the tray loop already stored none
      {"lock-", true, CloseDecision::Refuse},    // five characters, the prefix alone
      {"lock", true, CloseDecision::Allow},
      {"Lock-0", true, CloseDecision::Allow},
      {"mainx", false, CloseDecision::Allow},
      {"Main", false, CloseDecision::Allow},
      {"other", true, CloseDecision::Allow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(close_decision(c.label, c.lock_shown), c.want) << c.label << " " << c.lock_shown;
  }
}

TEST(SharedState, LockShownFollowsTheStoredCount) {
  Shared shared(std::string("Ablage x nicht beschreibbar: y"));
  EXPECT_EQ(shared.agent(), nullptr);
  ASSERT_NE(shared.start_error(), nullptr);
  EXPECT_FALSE(is_lock_shown(shared.lock_windows));
  shared.lock_windows.store(2);
  EXPECT_TRUE(is_lock_shown(shared.lock_windows));
  shared.lock_windows.store(0);  // no monitors reported: still shown
  EXPECT_TRUE(is_lock_shown(shared.lock_windows));
  shared.lock_windows.store(std::nullopt);
  EXPECT_FALSE(is_lock_shown(shared.lock_windows));
  // Moved into the shell: the values go along.
  shared.lock_windows.store(1);
  Shared moved(std::move(shared));
  EXPECT_TRUE(is_lock_shown(moved.lock_windows));
  EXPECT_EQ(*moved.start_error(), "Ablage x nicht beschreibbar: y");
  // The tray is set once; a second value is dropped.
  EXPECT_TRUE(moved.tray.set(std::make_unique<TrayHandles>(nullptr, nullptr, nullptr, nullptr)));
  auto* first = moved.tray.get();
  EXPECT_FALSE(moved.tray.set(std::make_unique<TrayHandles>(nullptr, nullptr, nullptr, nullptr)));
  EXPECT_EQ(moved.tray.get(), first);
}

}  // namespace
}  // namespace zelm::app
