// The dialog's pixels from dialog units, the window that shows a dialog too large for its
// work area with scroll bars, where windows are placed, and where scrolling goes.
#include <gtest/gtest.h>

#include <string>

#include "window/screen_fit.h"
#include "window/scroll_position.h"

namespace {

void ExpectRect(const PixelRect& r, int left, int top, int right, int bottom) {
  EXPECT_EQ(r.left, left);
  EXPECT_EQ(r.top, top);
  EXPECT_EQ(r.right, right);
  EXPECT_EQ(r.bottom, bottom);
}

TEST(ScreenFit, DialogUnitsBecomePixelsOfTheFontsBaseUnits) {
  // The classic push button: 50 by 14 units with base units 6 by 13 is 75 by 23 pixels.
  ExpectRect(DialogUnitsToPixels(0, 0, 50, 14, {6, 13}), 0, 0, 75, 23);
  // 退出 (27, 343, 87, 20) with base units 7 by 14: 47.25, 600.25, 199.5 and 635.25,
  // rounded to the nearest pixel, a half away from zero.
  ExpectRect(DialogUnitsToPixels(27, 343, 87, 20, {7, 14}), 47, 600, 200, 635);
  // Neighbours stay edge to edge: the second control starts where the first ends.
  EXPECT_EQ(DialogUnitsToPixels(0, 0, 13, 5, {7, 13}).right,
            DialogUnitsToPixels(13, 0, 13, 5, {7, 13}).left);
}

TEST(ScreenFit, ScrollBarsOnlyWhereTheContentDoesNotFit) {
  // A frame of 16 by 39 pixels, scroll bars 17 pixels thick.
  const PixelSize frame{16, 39}, bars{17, 17};
  struct Case {
    const char* what;
    PixelSize content, available;
    bool vertical, horizontal;
    PixelSize client, window;
  };
  const Case cases[] = {
      {"fits", {800, 700}, {1280, 1024}, false, false, {800, 700}, {816, 739}},
      {"too high", {800, 700}, {1280, 600}, true, false, {800, 561}, {833, 600}},
      {"too wide", {800, 700}, {810, 1024}, false, true, {794, 700}, {810, 756}},
      {"both", {800, 700}, {640, 480}, true, true, {607, 424}, {640, 480}},
      // 550 fits the 561 left, but not the 544 left beside the horizontal bar.
      {"the horizontal bar calls for the vertical one", {800, 550}, {810, 600}, true, true,
       {777, 544}, {810, 600}},
      {"exactly fits", {794, 561}, {810, 600}, false, false, {794, 561}, {810, 600}},
      {"no limit", {800, 700}, {0, 0}, false, false, {800, 700}, {816, 739}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScrolledWindowFit fit = FitWithScrollBars(c.content, frame, bars, c.available);
    EXPECT_EQ(fit.vertical, c.vertical);
    EXPECT_EQ(fit.horizontal, c.horizontal);
    EXPECT_EQ(fit.client.width, c.client.width);
    EXPECT_EQ(fit.client.height, c.client.height);
    EXPECT_EQ(fit.window.width, c.window.width);
    EXPECT_EQ(fit.window.height, c.window.height);
  }
}

TEST(ScreenFit, WindowsArePlacedInsideTheWorkArea) {
  const PixelRect work{0, 0, 1280, 994};
  // Over the right and bottom edges: moved back in.
  ExpectRect(KeepInside({1200, 900, 1400, 1000}, work), 1080, 894, 1280, 994);
  // Inside: unchanged. On a second monitor to the right: kept on it.
  ExpectRect(KeepInside({10, 20, 110, 220}, work), 10, 20, 110, 220);
  ExpectRect(KeepInside({1000, 10, 1300, 110}, {1280, 0, 2560, 1024}), 1280, 10, 1580, 110);
  // Larger than the work area: its caption (top left) stays in reach.
  ExpectRect(KeepInside({-50, -20, 1350, 1080}, work), 0, 0, 1400, 1100);
  // Centred over its owner, or as near as the work area allows.
  ExpectRect(CentredOver({200, 100}, {0, 0, 1000, 800}, {0, 0, 1000, 800}), 400, 350, 600, 450);
  ExpectRect(CentredOver({200, 100}, {900, 700, 1100, 800}, {0, 0, 1000, 800}), 800, 700, 1000,
             800);
}

TEST(ScrollPosition, StepsStayBetweenTheStartAndTheEnd) {
  // 1000 pixels of content, 300 in view: positions 0 to 700.
  const auto at = [](int position) { return ScrollAxis{1000, 300, position}; };
  EXPECT_EQ(LastScrollPosition(at(0)), 700);
  struct Case {
    int from;
    ScrollStep step;
    int to;
  };
  const Case cases[] = {
      {0, ScrollStep::kLineForward, 16},   {0, ScrollStep::kLineBack, 0},
      {690, ScrollStep::kLineForward, 700}, {200, ScrollStep::kPageForward, 500},
      {600, ScrollStep::kPageForward, 700}, {200, ScrollStep::kPageBack, 0},
      {450, ScrollStep::kEnd, 700},         {450, ScrollStep::kStart, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " step " + std::to_string(static_cast<int>(c.step)));
    EXPECT_EQ(ScrollPositionAfter(at(c.from), c.step, 16), c.to);
  }
  // A thumb dragged past either end, or a position from before the view grew.
  EXPECT_EQ(ClampScrollPosition(at(0), -5), 0);
  EXPECT_EQ(ClampScrollPosition(at(0), 800), 700);
  EXPECT_EQ(ClampScrollPosition(at(0), 350), 350);
  EXPECT_EQ(ClampScrollPosition({1000, 1200, 0}, 350), 0);
  // All of it in view: nowhere to go.
  EXPECT_EQ(ScrollPositionAfter({200, 300, 0}, ScrollStep::kPageForward, 16), 0);
  EXPECT_EQ(ScrollPositionAfter({200, 300, 0}, ScrollStep::kEnd, 16), 0);
}

TEST(ScrollPosition, TheWheelMovesInProportionToItsTurn) {
  const auto at = [](int position) { return ScrollAxis{1000, 300, position}; };
  // A notch is 120 and moves 48 pixels (three lines of 16); turned towards the operator
  // (negative) the view moves on.
  EXPECT_EQ(ScrollPositionAfterWheel(at(100), -120, 120, 48), 148);
  EXPECT_EQ(ScrollPositionAfterWheel(at(100), 120, 120, 48), 52);
  EXPECT_EQ(ScrollPositionAfterWheel(at(100), -30, 120, 48), 112);  // a quarter notch
  EXPECT_EQ(ScrollPositionAfterWheel(at(500), -1200, 120, 48), 700);
  EXPECT_EQ(ScrollPositionAfterWheel(at(50), 240, 120, 48), 0);
  EXPECT_EQ(ScrollPositionAfterWheel(at(50), -2000000000, 120, 48000), 700);  // no overflow
}

TEST(ScrollPosition, AControlTakingTheFocusIsScrolledIntoView) {
  // In view: 200 to 500.
  const ScrollAxis axis{1000, 300, 200};
  struct Case {
    int start, end, to;
  };
  const Case cases[] = {
      {250, 300, 200},  // in view already: no move
      {450, 520, 220},  // below: its end comes to the view's end
      {100, 130, 100},  // above: its start comes to the view's start
      {150, 600, 150},  // longer than the view: its start
      {980, 1010, 700},  // past the content's end: as far as it goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(ScrollPositionShowing(axis, c.start, c.end), c.to);
  }
}

}  // namespace
