// CAboutDlg: the About box, dialog 100. No handlers of its own: OK, Esc and the close box
// end it.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};
