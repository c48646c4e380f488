/*
 * Checks how the zoom follows the window: pixel width divided by scale, then by 1520, held between
 * 0.85 and 2.5. The table tests that arithmetic alone. The later tests give a FakeWindow or
 * FakeHost its readings, then look at the figures, the zoom the window received or the JSON.
 */
#include "window/zoom.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/recording_shell.h"
#include "fake_window.h"
#include "json/write.h"

namespace brova::window {
namespace {

struct ZoomCase {
  std::uint32_t width;
  double scale;
  double zoom;
};

void PrintTo(const ZoomCase& c, std::ostream* out) { *out << c.width << " px at " << c.scale; }

class ZoomTable : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(ZoomTable, FollowsTheWidthWithinLimits) {
  // Some expected zooms are cut to four decimals, hence the tolerance: 2560 / 1.25 / 1520 is about
  // 1.34737, against 1.3473 in the table.
  EXPECT_NEAR(zoom_for(GetParam().width, GetParam().scale), GetParam().zoom, 1e-4);
}

// Names come from the index because GoogleTest allows only letters, digits and underscores in
// them, which rules out values like 1.25.
INSTANTIATE_TEST_SUITE_P(Cases, ZoomTable,
                         ::testing::Values(ZoomCase{1080, 1.0, 0.85},     // start width: 0.7105 → 0.85
                                           ZoomCase{1292, 1.0, 0.85},     // still below the floor
                                           ZoomCase{1520, 1.0, 1.0},
                                           ZoomCase{1920, 1.0, 1.2631},
                                           ZoomCase{2560, 1.25, 1.3473},
                                           ZoomCase{3840, 1.0, 2.5},      // 2.526 → 2.5
                                           ZoomCase{3840, 1.5, 1.6842},
                                           ZoomCase{760, 0.25, 1.0},      // scale floored at 0.5
                                           ZoomCase{760, NAN, 1.0},       // not a number counts as 0.5
                                           ZoomCase{0, 1.0, 0.85}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ComputeZoom, ReportsTheScaleAsRead) {
  auto log = std::make_shared<testing::WindowLog>();
  testing::FakeWindow window(log);
  window.size = PixelSize{760, 500};
  // Below the 0.5 floor: the zoom comes from 760 / 0.5 / 1520 = 1.0, while the reported scale
  // stays 0.25.
  window.scale = 0.25;
  auto figures = compute_zoom(window);
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->scale, 0.25);
  EXPECT_EQ(figures->zoom, 1.0);
  EXPECT_EQ(json::to_compact(ui_scale_json(figures)), R"({"scale":0.25,"zoom":1.0})");
  EXPECT_TRUE(log->calls.empty());  // does not change the window
}

TEST(ComputeZoom, NothingWhenAReadingFails) {
  auto log = std::make_shared<testing::WindowLog>();
  testing::FakeWindow window(log);
  window.scale.reset();
  EXPECT_FALSE(compute_zoom(window));
  apply_zoom(window);
  EXPECT_FALSE(window.zoom);
  window.scale = 1.0;
  window.size.reset();
  EXPECT_FALSE(compute_zoom(window));
  EXPECT_EQ(json::to_compact(ui_scale_json(std::nullopt)), "null");
}

TEST(WindowEvents, ResizeReadsTheScaleAndScaleChangeUsesItsOwnFigures) {
  auto log = std::make_shared<testing::WindowLog>();
  testing::FakeWindow window(log);
  window.scale = 2.0;
  // 6080 / 2.0 / 1520 is 2.0. The next event brings its own scale of 1.0 and gives 1920 / 1520;
  // with the window's 2.0 it would land on the floor, 0.85.
  on_main_window_event(window, WindowResized{{6080, 1000}});
  EXPECT_DOUBLE_EQ(*window.zoom, 2.0);
  // The window still reports the old scale; the event's figures win.
  on_main_window_event(window, ScaleFactorChanged{1.0, {1920, 1080}});
  EXPECT_NEAR(*window.zoom, 1.2631, 1e-4);
  window.scale.reset();
  // At the last known scale of 1.0 this width would give 2.0, so an unchanged zoom shows that no
  // old scale is reused.
  on_main_window_event(window, WindowResized{{3040, 1000}});
  EXPECT_NEAR(*window.zoom, 1.2631, 1e-4);  // unreadable scale: unchanged
  on_main_window_event(window, OtherWindowEvent{});
  EXPECT_NEAR(*window.zoom, 1.2631, 1e-4);
}

TEST(UiScale, NullWithoutAMainWindow) {
  auto app = std::make_shared<App>(std::make_shared<RecordingShell>());
  EXPECT_TRUE(ui_scale(app).is_null());
  auto host = std::make_shared<testing::FakeHost>();
  app->manage<WindowHost>(host);
  host->window->size = PixelSize{1920, 1080};
  EXPECT_EQ(json::to_compact(ui_scale(app)), R"({"scale":1.0,"zoom":1.263157894736842})");
  // FakeHost now returns no main window, so the result is null again, as it was before a host was
  // managed.
  host->window->alive = false;
  EXPECT_TRUE(ui_scale(app).is_null());
}

}  // namespace
}  // namespace brova::window
