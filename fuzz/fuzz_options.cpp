// The count and rolling-code validations on arbitrary strings: an accepted text must
// really be in range, and a refusal must untick its box.
#include <cstdint>
#include <string>

#include "commands/option_checks.h"
#include "core/resource_ids.h"
#include "support/fake_surface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh surface per input: it records everything it is told.
  FakeSurface dlg;
  const std::string all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\n');
  const std::string first = all.substr(0, cut);
  const std::string second = cut == std::string::npos ? "" : all.substr(cut + 1);

  dlg.SetChecked(rid::kCountEnable, true);
  if (auto count = CheckProgramCount(dlg, first)) {
    if (*count > 9999999u || !dlg.IsChecked(rid::kCountEnable)) __builtin_trap();
  } else if (dlg.IsChecked(rid::kCountEnable)) {
    __builtin_trap();
  }

  dlg.SetChecked(rid::kRollingEnable, true);
  if (CheckRollingCode(dlg, first, second)) {
    if (!dlg.IsChecked(rid::kRollingEnable)) __builtin_trap();
  } else if (dlg.IsChecked(rid::kRollingEnable)) {
    __builtin_trap();
  }
  return 0;
}
