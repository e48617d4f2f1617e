#include "cli/device_list.h"

#include <cstdio>

#include "cli/operation.h"
#include "cli/reporter.h"
#include "cli/runner.h"
#include "commands/session.h"

ProgrammerListing ListProgrammers(const std::string& device, bool usbTiming) {
  ProgrammerListing listing;
  DeviceChoice choice = MakeDeviceChoice(device, usbTiming);
  if (!choice.error.empty()) {
    listing.error = choice.error;
    return listing;
  }
  listing.infos = choice.access->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
  if (listing.infos.empty()) listing.failure = choice.access->LastOpenFailure();
  return listing;
}

int RunList(const CliOptions& o, ConsoleReporter& reporter) {
  const std::string device = o.EffectiveDevices().front();
  const ProgrammerListing listing = ListProgrammers(device, o.usbTiming);
  if (!listing.error.empty()) {
    reporter.Note("--device " + device + ": " + listing.error);
    reporter.EmitJson(JsonObject()
                          .Add("event", "result")
                          .Add("operation", "list")
                          .Add("ok", false)
                          .Add("exit_status", kExitInputError));
    return kExitInputError;
  }
  const std::vector<HidDeviceInfo>& infos = listing.infos;
  // A backend that cannot look at all (its library cannot be loaded) lists nothing: that
  // is no empty list.
  if (!listing.failure.empty()) {
    reporter.Note("--device " + device + ": " + listing.failure);
    reporter.EmitJson(JsonObject()
                          .Add("event", "result")
                          .Add("operation", "list")
                          .Add("ok", false)
                          .Add("exit_status", kExitNoProgrammer));
    return kExitNoProgrammer;
  }

  std::vector<std::vector<std::string>> rows = {
      {"PATH", "SERIAL", "MANUFACTURER", "PRODUCT", "ACCESS"}};
  bool blockedHidraw = false;
  for (const auto& info : infos) {
    rows.push_back({info.path, info.serial, info.manufacturer, info.product,
                    info.canOpen ? "ok" : "no: " + info.openError});
    // One that another program holds is no matter of permissions.
    if (!info.canOpen && info.path.rfind("/dev/", 0) == 0 && info.openError != kInUseReason)
      blockedHidraw = true;
    reporter.EmitJson(JsonObject()
                          .Add("event", "programmer")
                          .Add("path", info.path)
                          .Add("serial", info.serial)
                          .Add("manufacturer", info.manufacturer)
                          .Add("product", info.product)
                          .Add("can_open", info.canOpen)
                          .Add("open_error", info.openError));
  }
  if (!reporter.config().json && !infos.empty()) std::fputs(FormatTable(rows).c_str(), stdout);
  if (infos.empty()) reporter.Note("no programmer attached");
  if (blockedHidraw) reporter.Note("a programmer this user cannot open: see 'qarvel udev-rules'");
  reporter.EmitJson(JsonObject()
                        .Add("event", "result")
                        .Add("operation", "list")
                        .Add("count", static_cast<int64_t>(infos.size()))
                        .Add("ok", true)
                        .Add("exit_status", kExitOk));
  return kExitOk;
}
