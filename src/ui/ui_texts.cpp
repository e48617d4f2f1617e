#include "ui/ui_texts.h"

QString Tr(UiText id) {
  return QString::fromUtf8(UiTextShown(id));
}

QString ToolTipFor(int controlId) {
  const char* tip = ToolTipShown(controlId);
  return tip == nullptr ? QString() : QString::fromUtf8(tip);
}
