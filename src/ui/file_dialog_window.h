// The window of the BOOT/APP pair dialog (template 156). Its buttons call the handlers of
// FileDialog; it is the PairDialogView those handlers write the chosen paths into. A new
// window is built for every showing, so both edits start empty each time.
#pragma once

#include <QDialog>
#include <functional>

#include "core/dialog_surface.h"
#include "ui/dialog_builder.h"

class FileDialog;

class FileDialogWindow : public QDialog, public PairDialogView {
  Q_OBJECT

 public:
  FileDialogWindow(PairDialogHandlers& logic, QWidget* parent);

  void SetEditText(int id, const std::string& text) override;
  QWidget* Control(int id) const;

  // Runs a load button's (1065, 1066) handler, given with the button's id; by default the
  // handler alone.
  using LoadRunner = std::function<void(int button, const std::function<void()>& handler)>;
  void SetLoadRunner(LoadRunner runner) { loadRunner_ = std::move(runner); }

  // OK (1): the handler judges, then the window closes as accepted.
  void accept() override;
  // Cancel (2), Esc and the close box.
  void reject() override;

 private:
  PairDialogHandlers& logic_;
  void RunLoad(int button, const std::function<void()>& handler);

  ControlMap controls_;
  bool ended_ = false;
  LoadRunner loadRunner_;
};
