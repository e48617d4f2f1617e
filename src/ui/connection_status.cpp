#include "ui/connection_status.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "ui/ui_texts.h"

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

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
                                    const std::vector<HidDeviceInfo>& present,
                                    const std::string& portFailure) {
  ProgrammerStatus status;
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
  if (present.empty()) return status;  // absent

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

QString StatusText(const ProgrammerStatus& status) {
  using Kind = ProgrammerStatus::Kind;
  const QString path = FromUtf8(status.path);
  switch (status.kind) {
    case Kind::kAbsent:
      return Tr(UiText::kStatusAbsent);
    case Kind::kConnecting:
      return Tr(UiText::kStatusConnecting).arg(path);
    case Kind::kConnected:
      return status.serial.empty()
                 ? Tr(UiText::kStatusConnected).arg(path)
                 : Tr(UiText::kStatusConnectedSerial).arg(path, FromUtf8(status.serial));
    case Kind::kSimulated:
      return Tr(UiText::kStatusSimulated);
    case Kind::kInUse:
      return Tr(UiText::kStatusInUse).arg(path.isEmpty() ? Tr(UiText::kStatusTheProgrammer) : path);
    case Kind::kNoPermission:
      return Tr(UiText::kStatusNoPermission)
          .arg(path.isEmpty() ? Tr(UiText::kStatusTheProgrammer) : path);
    case Kind::kCannotOpen:
      return Tr(UiText::kStatusCannotOpen)
          .arg(path.isEmpty() ? Tr(UiText::kStatusTheProgrammer) : path, FromUtf8(status.reason));
  }
  return {};
}

QString StatusToolTip(const ProgrammerStatus& status) {
  if (status.kind == ProgrammerStatus::Kind::kNoPermission)
    return Tr(UiText::kStatusNoPermissionHelp);
  return StatusText(status);
}
