#include "ui/about_dlg.h"

#include <QAbstractButton>
#include <QLabel>

#include "core/resource_ids.h"
#include "ui/app_icon.h"
#include "ui/dialog_builder.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const ControlMap controls = BuildDialog(*this, *FindDialogTemplate(rid::kAboutDialog));
  setWindowIcon(AppIcon());
  if (auto* icon = findChild<QLabel*>(QStringLiteral("icon"))) {
    const int side = std::min(icon->width(), icon->height());
    icon->setPixmap(AppIcon().pixmap(side, side));
  }
  auto* ok = qobject_cast<QAbstractButton*>(controls.at(rid::kOk));
  connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
}
