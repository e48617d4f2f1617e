// A BOOT/APP pair as the one image that is sent: the BOOT image in the boot area (never
// beyond it, the rest of the area zero), the APP image right after it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

std::vector<uint8_t> ComposePairImage(std::span<const uint8_t> boot, std::span<const uint8_t> app);
