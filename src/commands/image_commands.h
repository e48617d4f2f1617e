// The image download commands (1031 online programming, 1047 offline data update) share
// this with the programmer firmware upgrade: filling the image part of g_infoRecord.
#pragma once

#include <cstdint>
#include <string>

// Writes tag, the reversed GBK bytes of fileName (a UTF-8 or file system name) and their
// count, the low 16 bits of length and the
// image CRC into g_infoRecord. The image is g_upgradeBuffer for the programmer firmware
// tag (0x00F1) and g_imageBuffer for a chip image.
void FillImageInfo(uint16_t tag, const std::string& fileName, int32_t length);
