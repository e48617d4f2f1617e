#include "window/connection_status.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/texts.h"

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool Mentions(const std::string& lowered, std::initializer_list<const char*> pieces) {
  return std::any_of(pieces.begin(), pieces.end(), [&](const char* piece) {
    return lowered.find(Lower(piece)) != std::string::npos;
  });
}

std::string Shown(Msg id, std::initializer_list<std::string_view> values = {}) {
  return FillPlaceholders(CatalogueText(id, CurrentLanguage()), values);
}

}  // namespace

OpenRefusal ClassifyOpenError(const std::string& openError) {
  const std::string lowered = Lower(openError);
  // The C library's own words for the errno values, and the wording of backends that
  // say it themselves: an exclusive lock held elsewhere fails with EWOULDBLOCK, a node
  // opened exclusively with EBUSY.
  if (Mentions(lowered, {std::strerror(EACCES), std::strerror(EPERM), "permission"}))
    return OpenRefusal::kPermission;
  if (Mentions(lowered,
               {std::strerror(EBUSY), std::strerror(EWOULDBLOCK), "busy", "in use", "locked"}))
    return OpenRefusal::kInUse;
  return OpenRefusal::kOther;
}

namespace {

void FromRefusal(ProgrammerStatus& status, const std::string& reason) {
  switch (ClassifyOpenError(reason)) {
    case OpenRefusal::kPermission:
      status.kind = ProgrammerStatus::Kind::kNoPermission;
      break;
    case OpenRefusal::kInUse:
      status.kind = ProgrammerStatus::Kind::kInUse;
      break;
    case OpenRefusal::kOther:
      status.kind = ProgrammerStatus::Kind::kCannotOpen;
      status.reason = reason.empty() ? "?" : reason;
      break;
  }
}

}  // namespace

ProgrammerStatus ClassifyProgrammer(const HidDevice* open, bool simulated,
                                    const std::vector<HidDeviceInfo>& listed,
                                    const std::string& portFailure, const std::string& named) {
  ProgrammerStatus status;
  // A device asked for by name: only what carries that name counts, and with none of
  // them present the line names what was asked for rather than saying "not attached".
  std::vector<HidDeviceInfo> present;
  for (const HidDeviceInfo& info : listed) {
    if (named.empty() || info.path == named || info.serial == named) present.push_back(info);
  }
  if (open != nullptr && !open->IsGone()) {
    if (simulated) {
      status.kind = ProgrammerStatus::Kind::kSimulated;
      return status;
    }
    status.kind = ProgrammerStatus::Kind::kConnected;
    status.path = open->Describe();
    for (const HidDeviceInfo& info : present) {
      if (info.path == status.path) status.serial = info.serial;
    }
    return status;
  }
  // The port's own attempt is the truth about this process: a list looked at from here
  // may call a programmer openable that this process already holds elsewhere, or that
  // another program took between the two looks.
  if (!portFailure.empty()) {
    if (!present.empty()) {
      status.path = present.front().path;
      status.serial = present.front().serial;
    }
    FromRefusal(status, portFailure);
    return status;
  }
  if (present.empty()) {
    if (!named.empty()) {
      status.kind = ProgrammerStatus::Kind::kNoSuchDevice;
      status.path = named;
    }
    return status;  // absent
  }

  // One that can be opened is the one the port will take: say so rather than why
  // another one cannot be used.
  const auto openable = std::find_if(present.begin(), present.end(),
                                     [](const HidDeviceInfo& info) { return info.canOpen; });
  const HidDeviceInfo& info = openable != present.end() ? *openable : present.front();
  status.path = info.path;
  status.serial = info.serial;
  if (info.canOpen) {
    status.kind = ProgrammerStatus::Kind::kConnecting;
    return status;
  }
  FromRefusal(status, info.openError);
  return status;
}

std::string StatusText(const ProgrammerStatus& status) {
  using Kind = ProgrammerStatus::Kind;
  const std::string named = status.path.empty() ? TextOf(Msg::kStatusTheProgrammer) : status.path;
  switch (status.kind) {
    case Kind::kAbsent:
      return Shown(Msg::kStatusAbsent);
    case Kind::kConnecting:
      return Shown(Msg::kStatusConnecting, {status.path});
    case Kind::kConnected:
      return status.serial.empty()
                 ? Shown(Msg::kStatusConnected, {status.path})
                 : Shown(Msg::kStatusConnectedSerial, {status.path, status.serial});
    case Kind::kSimulated:
      return Shown(Msg::kStatusSimulated);
    case Kind::kInUse:
      return Shown(Msg::kStatusInUse, {named});
    case Kind::kNoPermission:
      return Shown(Msg::kStatusNoPermission, {named});
    case Kind::kCannotOpen:
      return Shown(Msg::kStatusCannotOpen, {named, status.reason});
    case Kind::kNoSuchDevice:
      return Shown(Msg::kStatusNoSuchDevice, {status.path});
  }
  return {};
}

std::string StatusToolTip(const ProgrammerStatus& status) {
  if (status.kind == ProgrammerStatus::Kind::kNoPermission)
    return TextOf(Msg::kStatusNoPermissionHelp);
  return StatusText(status);
}
