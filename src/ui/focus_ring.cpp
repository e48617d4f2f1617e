/*
 * Draws a frame around the page's focused descendant. The application's focusChanged signal drives
 * Follow, which places and shows this widget or hides it, and paintEvent strokes the frame.
 */
#include "ui/focus_ring.h"

#include <QApplication>
#include <QPainter>

namespace {

constexpr int kRingWidth = 2;
constexpr int kGap = 1;  // between the control's edge and the ring

}  // namespace

FocusRing::FocusRing(QWidget* page) : QWidget(page), page_(page) {
  setObjectName(QStringLiteral("focusRing"));
  // The ring is raised over the control, so mouse events must pass through to what lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { Follow(now); });
}

void FocusRing::Follow(QWidget* focused) {
  if (focused == nullptr || focused == this || !page_->isAncestorOf(focused)) {
    target_ = nullptr;
    hide();
    return;
  }
  target_ = focused;
  // 3 pixels on each side: a control at (10, 10) of 80 x 20 gets a ring widget at (7, 7) of 86 x
  // 26.
  const int margin = kRingWidth + kGap;
  const QRect around(focused->mapTo(page_, QPoint(0, 0)), focused->size());
  setGeometry(around.adjusted(-margin, -margin, margin, margin));
  raise();
  show();
  update();
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPen pen(palette().color(QPalette::Active, QPalette::Highlight), kRingWidth);
  pen.setJoinStyle(Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The pen is centred on its path; the inset of half its width keeps the whole stroke inside the
  // widget.
  const qreal half = kRingWidth / 2.0;
  painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
}
