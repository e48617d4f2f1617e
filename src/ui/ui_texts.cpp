#include "ui/ui_texts.h"

#include "window/window_texts.h"

QString Tr(const Message& text) {
  return QString::fromStdString(TextOf(text));
}

QString ToolTipFor(int controlId) {
  const std::optional<Msg> tip = ToolTipOf(controlId);
  return tip ? Tr(*tip) : QString();
}
