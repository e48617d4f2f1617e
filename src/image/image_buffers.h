// The fixed image buffers and the file names, paths and lengths kept beside them.
// They live for the whole process and are never resized; every load that keeps its
// image clears its buffer first.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int32_t IMAGE_CAPACITY = 262144;
inline constexpr int32_t BOOT_AREA_SIZE = 1536;

// The chip image the worker sends (single MCU image or composed BOOT/APP pair).
extern uint8_t g_imageBuffer[IMAGE_CAPACITY];
extern int32_t g_imageLength;
// The chip list position a BOOT/APP pair in g_imageBuffer was composed for; -1 while the
// buffer holds no composed pair. The pair's layout and limits belong to that model.
extern int8_t g_imagePairModel;

// The programmer's own firmware has a buffer of its own, so that loading a chip image
// never changes what an upgrade sends, and an upgrade file never replaces the chip image
// that the checksum label describes.
extern uint8_t g_upgradeBuffer[IMAGE_CAPACITY];
extern int32_t g_upgradeLength;

extern uint8_t g_bootBuffer[IMAGE_CAPACITY];
extern uint8_t g_appBuffer[IMAGE_CAPACITY];
extern uint8_t g_trialBuffer[IMAGE_CAPACITY];
extern int32_t g_bootLength;
extern int32_t g_appLength;
extern int32_t g_trialLength;

// File names are the bytes the file system gives, with no re-encoding; the information
// record converts the name it carries to GBK.
extern std::string g_firmwarePath;
extern std::string g_firmwareFileName;
extern std::string g_bootPath;
extern std::string g_bootFileName;
extern std::string g_appPath;
extern std::string g_appFileName;
extern std::string g_upgradePath;
extern std::string g_upgradeFileName;

// Puts every buffer, length and name back to its start value (tests only).
void ResetImageState();
