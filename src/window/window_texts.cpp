#include "window/window_texts.h"

#include "core/resource_ids.h"

namespace {

struct ToolTipRow {
  int control;
  Msg tip;
};

constexpr ToolTipRow kToolTips[] = {
    {rid::kChipList, Msg::kTipChipList},
    {rid::kModeNormal, Msg::kTipModeNormal},
    {rid::kModeIap, Msg::kTipModeIap},
    {rid::kAutoOffline, Msg::kTipAutoOffline},
    {rid::kCountEnable, Msg::kTipCountEnable},
    {rid::kCountEdit, Msg::kTipCountEdit},
    {rid::kRollingEnable, Msg::kTipRollingEnable},
    {rid::kRollingStartEdit, Msg::kTipRollingStart},
    {rid::kRollingStepEdit, Msg::kTipRollingStep},
    {rid::kBlankCheck, Msg::kTipBlankCheck},
    {rid::kErase, Msg::kTipErase},
    {rid::kOnlineProgram, Msg::kTipOnlineProgram},
    {rid::kOfflineUpdate, Msg::kTipOfflineUpdate},
    {rid::kReadChecksum, Msg::kTipReadChecksum},
    {rid::kReadRollingCode, Msg::kTipReadRollingCode},
    {rid::kCancel, Msg::kTipExit},
    {rid::kSourceMcu, Msg::kTipSourceMcu},
    {rid::kLoadFirmware, Msg::kTipLoadFirmware},
    {rid::kFirmwarePath, Msg::kTipFirmwarePath},
    {rid::kSourcePair, Msg::kTipSourcePair},
    {rid::kLoadPair, Msg::kTipLoadPair},
    {rid::kBootPath, Msg::kTipBootPath},
    {rid::kAppPath, Msg::kTipAppPath},
    {rid::kFirmwareUpgrade, Msg::kTipFirmwareUpgrade},
    {rid::kInfoWindow, Msg::kTipInfoWindow},
    {rid::kClearWindow, Msg::kTipClearWindow},
};

}  // namespace

std::optional<Msg> ToolTipOf(int controlId) {
  for (const ToolTipRow& row : kToolTips) {
    if (row.control == controlId) return row.tip;
  }
  return std::nullopt;
}
