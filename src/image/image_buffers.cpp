#include "image/image_buffers.h"

#include <cstring>

uint8_t g_imageBuffer[IMAGE_CAPACITY];
int32_t g_imageLength = 0;
int8_t g_imagePairModel = -1;
uint8_t g_upgradeBuffer[IMAGE_CAPACITY];
int32_t g_upgradeLength = 0;
uint8_t g_bootBuffer[IMAGE_CAPACITY];
uint8_t g_appBuffer[IMAGE_CAPACITY];
uint8_t g_trialBuffer[IMAGE_CAPACITY];
int32_t g_bootLength = 0;
int32_t g_appLength = 0;
int32_t g_trialLength = 0;

std::string g_firmwarePath;
std::string g_firmwareFileName;
std::string g_bootPath;
std::string g_bootFileName;
std::string g_appPath;
std::string g_appFileName;
std::string g_upgradePath;
std::string g_upgradeFileName;

void ResetImageState() {
  std::memset(g_imageBuffer, 0, sizeof g_imageBuffer);
  std::memset(g_upgradeBuffer, 0, sizeof g_upgradeBuffer);
  std::memset(g_bootBuffer, 0, sizeof g_bootBuffer);
  std::memset(g_appBuffer, 0, sizeof g_appBuffer);
  std::memset(g_trialBuffer, 0, sizeof g_trialBuffer);
  g_imageLength = g_upgradeLength = g_bootLength = g_appLength = g_trialLength = 0;
  g_imagePairModel = -1;
  for (std::string* s : {&g_firmwarePath, &g_firmwareFileName, &g_bootPath, &g_bootFileName,
                         &g_appPath, &g_appFileName, &g_upgradePath, &g_upgradeFileName})
    s->clear();
}
