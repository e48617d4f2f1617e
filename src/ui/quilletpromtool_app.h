// CQuilletPromToolApp: the application object. Starts Qt, reads the command line, runs
// the main dialog modally and stops the session in order before the dialog goes away.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

class CQuilletPromToolApp {
 public:
  CQuilletPromToolApp(int& argc, char** argv);

  // The whole run; returns the process exit status.
  int InitInstance();

 private:
  QElapsedTimer sinceStart_;  // started before Qt, for --startup-time
  // A QApplication; a plain QCoreApplication when only --help or --version was asked
  // for, so that they answer without a display.
  std::unique_ptr<QCoreApplication> app_;
};
