// Puts every process-wide state of the program back to its start: operation state,
// image buffers and names, the information window's text, the pair dialog's results and
// the language texts are shown in.
// Tests, fuzzers and benchmarks call it before each case, since the core's state is
// per process.
#pragma once

#include "commands/file_dialog.h"
#include "commands/hex_warnings.h"
#include "core/info_window.h"
#include "core/state.h"
#include "core/texts.h"
#include "image/image_buffers.h"
#include "operations/file_kind.h"

inline void ResetProcessState() {
  SetLanguage(Language::kChinese);
  ResetOperationState();
  ResetImageState();
  ResetInfoText();
  g_pairDialogResult = 0;
  g_pairLoadFailed = false;
  g_pairChipModel = 0;
  g_imageKindOverride = IMAGE_UNSUPPORTED;
}
