// The chip models a programmer takes, in the order of the dialog's chip list (combo 1000):
// a list position is what requests carry, and the chip number sent is position + 1.
#pragma once

inline constexpr int CHIP_MODEL_COUNT = 6;
extern const char* const g_chipNames[CHIP_MODEL_COUNT];
