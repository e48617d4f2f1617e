// The main dialog on a real X server (Xvfb) at the screen size and scale CTest gives it:
// it opens no larger than the screen and every control lies on the screen. A screenshot
// of the screen is written to $QP_SCREENSHOT for the test log.
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <cstdio>

#include "gui_fixture.h"

namespace {

TEST_F(GuiTest, MainDialogFitsTheScreenWithEveryControlOnIt) {
  if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
    GTEST_SKIP() << "needs an X server: run through CTest (xvfb-run)";
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
  QScreen* screen = dlg_->screen();
  const QRect available = screen->availableGeometry();
  const QRect frame = dlg_->frameGeometry();
  std::printf(
      "screen %dx%d logical at device pixel ratio %.2f; dialog %dx%d at (%d,%d), "
      "font %.1f pt, %d px\n",
      available.width(), available.height(), screen->devicePixelRatio(), frame.width(),
      frame.height(), frame.x(), frame.y(), dlg_->font().pointSizeF(),
      QFontInfo(dlg_->font()).pixelSize());
  EXPECT_LE(frame.width(), available.width());
  EXPECT_LE(frame.height(), available.height());
  EXPECT_TRUE(available.contains(frame)) << "frame " << frame.x() << "," << frame.y();

  // Shrunk, not scrolled: every control is on the screen at once.
  EXPECT_EQ(dlg_->findChild<QScrollArea*>(QStringLiteral("dialogScroll")), nullptr);
  for (int id : {2,    1000, 1001, 1017, 1023, 1030, 1031, 1036, 1038, 1039,
                 1041, 1044, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053,
                 1057, 1058, 1059, 1060, 1061, 1062, 1063, 1064, 1067, kStatusLineId}) {
    QWidget* w = Control(id);
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(w->isVisible()) << id;
    EXPECT_TRUE(available.contains(global)) << id;
  }
  // Legible on the screen's own pixels.
  EXPECT_GE(QFontInfo(dlg_->font()).pixelSize() * screen->devicePixelRatio(), 11);

  const QByteArray out = qgetenv("QP_SCREENSHOT");
  if (!out.isEmpty()) {
    QCoreApplication::processEvents();
    const bool saved = screen->grabWindow(0).save(QString::fromLocal8Bit(out));
    EXPECT_TRUE(saved);
    std::printf("screenshot: %s\n", out.constData());
  }
}

}  // namespace
