// A ring drawn around whichever control of a dialog has the keyboard focus. Styles mark
// the focus unevenly (some not at all on a combo box, a default button or a multi-line
// edit, some only after a Tab key); the ring marks every control the same way, whatever
// the style and however the focus came.
#pragma once

#include <QPointer>
#include <QWidget>

class FocusRing : public QWidget {
  Q_OBJECT

 public:
  // Follows the focus among the descendants of page (the widget holding the controls).
  explicit FocusRing(QWidget* page);

  // The control the ring is around, nullptr while none of page's has the focus.
  QWidget* target() const { return target_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Follow(QWidget* focused);

  QWidget* page_;
  QPointer<QWidget> target_;
};
