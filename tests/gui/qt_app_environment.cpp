// One QApplication for every GUI test of the executable, created before the first test
// runs (not while CTest lists the tests) on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "support/temp_dir.h"
#include "ui/qt_translations.h"

namespace {

class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The tests never need a display; a run outside CTest gets the same platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // As the program does: Qt's own texts in Chinese (a failure shows in the tests that
    // look at button texts).
    InstallQtTranslations(*app_, Language::kChinese);
    // What the window remembers goes to a folder of the test run's own: the settings file
    // lives under XDG_CONFIG_HOME.
    settings_ = std::make_unique<TempDir>();
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(settings_->path()));
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    app_.reset();
    settings_.reset();
  }

 private:
  int argc_ = 1;
  char name_[16] = "qp_gui_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<TempDir> settings_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace
