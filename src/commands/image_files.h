// Choosing, loading and judging image files for the main dialog and the pair dialog:
// the open-file dialog with its two filters, the boxes of a refused load, the size check for
// chip model and download mode, and the checksum display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/dialog_surface.h"
#include "image/image_loader.h"
#include "operations/image_rules.h"
#include "operations/input_checks.h"

// The standard open-file dialog with the given filter (Msg::kFilterHexFirst or
// Msg::kFilterBinFirst).
FileChoice ChooseImageFile(DialogSurface& dlg, Msg filter);

// Which of the dialog's loads an image is for: each has its own boxes.
enum class ImageRow { kChipImage, kFirmware, kBoot, kApp };

// The documented box for a refusal of the typed checks (operations/input_checks.h) at a
// load; none where the dialog refuses without one (a pair in IAP download, a short name).
std::optional<Msg> RefusalBox(const InputRefusal& refusal, ImageRow row);
// Shows that box, when there is one.
void ShowRefusalBox(InfoDisplay& dlg, const InputRefusal& refusal, ImageRow row);

// The reason behind "文件出错！！！" that its box does not say, as a line of the information
// window: only a file or image over the size limit has one ("larger than 262144 bytes").
void ShowLoadFailureReason(InfoDisplay& dlg, const InputRefusal& refusal);

// Whether g_imageLength fits the selected chip model and download mode; shows the
// refusal itself.
bool CheckImageFitsChip(DialogSurface& dlg);

// "9D D6 " for 0x9DD6: high byte first, each pair followed by a space.
std::string FormatChecksumDigits(uint16_t crc);

// DataCrc16 over the first length bytes, shown in label 1050 and as a log line.
void ShowImageChecksum(InfoDisplay& dlg, const uint8_t* bytes, int32_t length);
