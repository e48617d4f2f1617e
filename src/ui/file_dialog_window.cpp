#include "ui/file_dialog_window.h"

#include <QAbstractButton>
#include <QLineEdit>

#include "commands/file_dialog.h"
#include "core/resource_ids.h"
#include "ui/app_icon.h"

FileDialogWindow::FileDialogWindow(PairDialogHandlers& logic, QWidget* parent)
    : QDialog(parent), logic_(logic) {
  controls_ = BuildDialog(*this, *FindDialogTemplate(rid::kPairDialog));
  setWindowIcon(AppIcon());
  auto button = [this](int id) { return qobject_cast<QAbstractButton*>(Control(id)); };
  connect(button(rid::kPairBootLoad), &QAbstractButton::clicked, this,
          [this] { RunLoad(rid::kPairBootLoad, [this] { logic_.OnBootLoad(*this); }); });
  connect(button(rid::kPairAppLoad), &QAbstractButton::clicked, this,
          [this] { RunLoad(rid::kPairAppLoad, [this] { logic_.OnAppLoad(*this); }); });
  connect(button(rid::kOk), &QAbstractButton::clicked, this, &FileDialogWindow::accept);
  connect(button(rid::kCancel), &QAbstractButton::clicked, this, &FileDialogWindow::reject);
}

void FileDialogWindow::RunLoad(int button, const std::function<void()>& handler) {
  if (loadRunner_) {
    loadRunner_(button, handler);
  } else {
    handler();
  }
}

// Null for an id that is not in the map; SetEditText's cast passes the null on and the text is
// dropped.
QWidget* FileDialogWindow::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void FileDialogWindow::SetEditText(int id, const std::string& text) {
  if (auto* edit = qobject_cast<QLineEdit*>(Control(id))) {
    edit->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  }
}

void FileDialogWindow::accept() {
  if (ended_) return;
  // Set before the handler is called, so a second close request, even one arriving while OnOk
  // runs, does nothing.
  ended_ = true;
  logic_.OnOk();
  QDialog::accept();
}

void FileDialogWindow::reject() {
  if (ended_) return;
  ended_ = true;
  logic_.OnCancel();
  QDialog::reject();
}
