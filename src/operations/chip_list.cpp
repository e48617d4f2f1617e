/*
 * Holds the chip names, indexed by list position from 0 to 5.
 */
#include "operations/chip_list.h"

const char* const g_chipNames[CHIP_MODEL_COUNT] = {"TQ3K500X",  "TQ3K50017", "TQ3K7001",
                                                   "TQ3K7001B", "TQ3K3302",  "TQ3K60811"};
