#include "window/dialog_options.h"

#include <cstdlib>
#include <string_view>

namespace {

struct DialogOptionRow {
  const char* name;
  const char* shortName;  // or nullptr
  const char* value;      // the value's name in the help; nullptr for a flag
  const char* help;       // nullptr: hidden
  // Stores the value (or the flag); an error text when the value is unusable.
  std::string (*apply)(DialogOptions& o, const std::string& value);
};

std::string WholeNumber(const std::string& value, int& out, const char* what) {
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || n < 0 || n > 100000000) return what;
  out = static_cast<int>(n);
  return {};
}

const DialogOptionRow kRows[] = {
    {"--simulate", nullptr, nullptr, "the virtual programmer, attached from start",
     [](DialogOptions& o, const std::string&) {
       o.device = "sim";
       return std::string();
     }},
    {"--simulate-usb-timing", nullptr, nullptr,
     "the virtual programmer at USB full-speed report timing",
     [](DialogOptions& o, const std::string&) {
       o.device = "sim";
       o.usbTiming = true;
       return std::string();
     }},
    {"--device", nullptr, "DEVICE",
#ifdef _WIN32
     "the programmer: auto (default), sim, a device path (\\\\?\\hid#...) or a serial number",
#else
     "the programmer: auto (default), sim, socket:PATH, /dev/hidrawN or a serial number",
#endif
     [](DialogOptions& o, const std::string& v) {
       if (v.empty()) return std::string("--device needs a value");
       o.device = v;
       return std::string();
     }},
    {"--lang", nullptr, "zh|en",
     "the window's language (default: LANGUAGE, LC_ALL, LC_MESSAGES or LANG"
#ifdef _WIN32
     ", else the Windows display language"
#endif
     ")",
     [](DialogOptions& o, const std::string& v) {
       o.language = ParseLanguageName(v);
       return o.language ? std::string() : std::string("--lang takes zh or en");
     }},
    {"--ledger", nullptr, "LEDGER",
     "the production ledger an offline update with rolling codes takes its range in: PATH, "
     "sqlite:PATH or postgresql://... (default: the station's file)",
     [](DialogOptions& o, const std::string& v) {
       if (v.empty()) return std::string("--ledger needs PATH, sqlite:PATH or postgresql://...");
       o.ledger = v;
       return std::string();
     }},
    {"--no-ledger", nullptr, nullptr,
     "no ledger: offline updates keep no records, rolling codes are refused",
     [](DialogOptions& o, const std::string&) {
       o.noLedger = true;
       return std::string();
     }},
    {"--help", "-h", nullptr, "this text",
     [](DialogOptions& o, const std::string&) {
       o.help = true;
       return std::string();
     }},
    // No -v: in qarvel, of the same package, -v is --verbose.
    {"--version", nullptr, nullptr, "the version",
     [](DialogOptions& o, const std::string&) {
       o.version = true;
       return std::string();
     }},
    {"--screenshot", nullptr, "FILE", nullptr,
     [](DialogOptions& o, const std::string& v) {
       o.screenshot = v;
       return std::string();
     }},
#ifdef _WIN32
    {"--report", nullptr, "FILE", nullptr,
     [](DialogOptions& o, const std::string& v) {
       o.report = v;
       return std::string();
     }},
    {"--drop", nullptr, "FILE", nullptr,
     [](DialogOptions& o, const std::string& v) {
       o.drops.push_back(v);
       return std::string();
     }},
    {"--dpi-change", nullptr, "DPI", nullptr,
     [](DialogOptions& o, const std::string& v) {
       const std::string error =
           WholeNumber(v, o.dpiChange, "--dpi-change takes a DPI from 48 to 960");
       if (!error.empty() || o.dpiChange < 48 || o.dpiChange > 960)
         return std::string("--dpi-change takes a DPI from 48 to 960");
       return std::string();
     }},
#else
    {"--screenshot-box", nullptr, "FILE", nullptr,
     [](DialogOptions& o, const std::string& v) {
       o.screenshotBox = v;
       return std::string();
     }},
    {"--startup-time", nullptr, nullptr, nullptr,
     [](DialogOptions& o, const std::string&) {
       o.startupTime = true;
       return std::string();
     }},
    {"--bench-log", nullptr, "LINES", nullptr,
     [](DialogOptions& o, const std::string& v) {
       return WholeNumber(v, o.benchLines, "--bench-log wants a line count");
     }},
    {"--close-after", nullptr, "MS", nullptr,
     [](DialogOptions& o, const std::string& v) {
       return WholeNumber(v, o.closeAfterMs, "--close-after wants milliseconds");
     }},
#endif
};

const DialogOptionRow* FindRow(std::string_view name) {
  for (const DialogOptionRow& row : kRows)
    if (name == row.name || (row.shortName != nullptr && name == row.shortName)) return &row;
  return nullptr;
}

}  // namespace

DialogOptionsParse ParseDialogOptions(const std::vector<std::string>& args) {
  DialogOptionsParse result;
  bool simulate = false;
  std::optional<std::string> device;  // as --device gave it
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (const size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    const DialogOptionRow* row = FindRow(name);
    if (row == nullptr) {
      result.error = "unknown option " + name;
      return result;
    }
    if (row->value == nullptr && value) {
      result.error = std::string(row->name) + " takes no value";
      return result;
    }
    if (row->value != nullptr && !value) {
      if (i + 1 >= args.size()) {
        result.error = std::string(row->name) + " needs " + row->value;
        return result;
      }
      value = args[++i];
    }
    // One value each, except for files dropped one after another.
    if (row->value != nullptr && std::string_view(row->name) != "--drop") {
      for (const std::string& seen : given)
        if (seen == row->name) {
          result.error = std::string(row->name) + " given twice; give it once";
          return result;
        }
      given.push_back(row->name);
    }
    const std::string error = row->apply(result.options, value.value_or(std::string()));
    if (!error.empty()) {
      result.error = error;
      return result;
    }
    simulate = simulate || std::string_view(row->name).starts_with("--simulate");
    if (std::string_view(row->name) == "--device") device = value;
  }
  if (simulate && device && *device != "sim") {
    result.error = "--simulate cannot be combined with --device " + *device;
    return result;
  }
  if (simulate) result.options.device = "sim";
  if (result.options.noLedger && !result.options.ledger.empty())
    result.error = "--ledger and --no-ledger exclude each other";
  return result;
}

std::string DialogUsageText() {
  std::string text = "QuilletPromTool [options]\n\n";
  for (const DialogOptionRow& row : kRows) {
    if (row.help == nullptr) continue;
    std::string name = row.shortName != nullptr ? std::string(row.shortName) + ", " : "";
    name += row.name;
    if (row.value != nullptr) name += std::string(" ") + row.value;
    text += name + "\t" + row.help + "\n";
  }
  return text;
}
