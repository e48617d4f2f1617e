// The PC's side of the link, written for the tests of the virtual programmer: requests
// framed with EncodeFrameInto and cut into 65-byte output reports (00 3F, 63 frame
// bytes, zero padding), responses taken from one input report by a small decoder of
// its own. Deliberately not the product's receiver.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_codec.h"
#include "link/hid_access.h"
#include "link/protocol.h"

namespace pc {

using Bytes = std::vector<uint8_t>;
using Report = std::array<uint8_t, HID_REPORT_SIZE>;

inline constexpr std::chrono::seconds kReadLimit{20};

inline Bytes Header(uint8_t opCode, uint8_t chip) {
  return {0x1E, 0x26, opCode, 0x26, chip, 0x26, 0x01, 0x01};
}

inline std::vector<Report> OutputReports(const Bytes& message) {
  std::vector<uint8_t> frame(2 * message.size() + 6);
  frame.resize(EncodeFrameInto(message.data(), message.size(), frame.data()));
  std::vector<Report> reports;
  for (size_t at = 0; at < frame.size(); at += 63) {
    Report r{};
    r[1] = 0x3F;
    const size_t n = std::min<size_t>(63, frame.size() - at);
    std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(at), n, r.begin() + 2);
    reports.push_back(r);
  }
  return reports;
}

inline bool Send(HidDevice& device, const Bytes& message) {
  for (const Report& r : OutputReports(message)) {
    if (device.Write(r.data(), 1000) != HID_REPORT_SIZE) return false;
  }
  return true;
}

// Read() that gives up after limit by interrupting the device, so a missing response
// fails the test instead of hanging it.
inline int ReadWithin(HidDevice& device, uint8_t* report,
                      std::chrono::milliseconds limit = kReadLimit) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!cv.wait_for(lock, limit, [&] { return done; })) device.Interrupt();
  });
  const int n = device.Read(report);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  return n;
}

struct Decoded {
  bool fcsOk = false;
  Bytes message;  // FCS removed when fcsOk, else every de-stuffed byte
};

// Takes bytes 2..N of an input report: skips to the opening flag, de-stuffs up to the
// closing flag or byte N, checks the FCS.
inline std::optional<Decoded> DecodeReport(const Report& report) {
  const int n = report[1];
  if (n < 2 || n >= HID_REPORT_SIZE) return std::nullopt;
  int i = 2;
  while (i <= n && report[i] != FRAME_FLAG) ++i;
  if (i > n) return std::nullopt;
  Bytes bytes;
  bool escape = false;
  for (++i; i <= n && report[i] != FRAME_FLAG; ++i) {
    if (report[i] == FRAME_ESCAPE) {
      escape = true;
      continue;
    }
    bytes.push_back(escape ? static_cast<uint8_t>(report[i] ^ FRAME_ESCAPE_MASK) : report[i]);
    escape = false;
  }
  if (bytes.size() < 3) return std::nullopt;
  Decoded d;
  const size_t m = bytes.size() - 2;
  d.fcsOk = Fcs16(bytes.data(), m) == static_cast<uint16_t>(bytes[m] | bytes[m + 1] << 8);
  d.message = bytes;
  if (d.fcsOk) d.message.resize(m);
  return d;
}

// One response message, or an empty vector (with a test failure) when none came whole.
inline Bytes ReadResponse(HidDevice& device) {
  Report r{};
  const int n = ReadWithin(device, r.data());
  if (n != HID_REPORT_SIZE) {
    ADD_FAILURE() << "no response report (Read returned " << n << ")";
    return {};
  }
  const std::optional<Decoded> d = DecodeReport(r);
  if (!d || !d->fcsOk) {
    ADD_FAILURE() << "response report does not hold a frame with a good FCS";
    return {};
  }
  return d->message;
}

inline Bytes Exchange(HidDevice& device, const Bytes& message) {
  if (!Send(device, message)) {
    ADD_FAILURE() << "write failed";
    return {};
  }
  return ReadResponse(device);
}

// Test image bytes: every value occurs, 7D and 7E included, so stuffing is exercised.
inline Bytes Pattern(size_t length, uint8_t seed = 11) {
  Bytes image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 37 + seed);
  return image;
}

struct Transfer {
  uint8_t opCode = 0x01;
  uint8_t chip = 1;
  Bytes image;
  std::string fileName = "firmware.hex";
  uint32_t countLimit = 0;
  uint32_t rollingStart = 0;
  uint32_t rollingStep = 0;
  uint8_t autoOffline = 0;

  bool firmware() const { return opCode == 0xFE; }
  int blockSize() const {
    if (firmware()) return FIRMWARE_BLOCK;
    return opCode == 0x0A || opCode == 0x0B ? CHIP_BLOCK_IAP : CHIP_BLOCK_NORMAL;
  }
  uint8_t blockKind() const { return firmware() ? FIRMWARE_BLOCK_KIND : CHIP_BLOCK_KIND; }

  Bytes Record() const {
    Bytes record(firmware() ? FIRMWARE_INFO_LENGTH : CHIP_INFO_LENGTH, 0);
    FillImageInfoInto(record.data(), firmware() ? FIRMWARE_RECORD_TAG : CHIP_RECORD_TAG, fileName,
                      image.data(), static_cast<int32_t>(image.size()));
    if (!firmware()) {
      PutLe32(record.data() + info::kCountLimit, countLimit);
      PutLe32(record.data() + info::kRollingStart, rollingStart);
      PutLe32(record.data() + info::kRollingStep, rollingStep);
      record[info::kAutoOffline] = autoOffline;
    }
    return record;
  }

  // Full blocks while at least B bytes remain, numbered 1, 2, ...; then the last block.
  std::vector<Bytes> Blocks() const {
    const size_t b = static_cast<size_t>(blockSize());
    std::vector<Bytes> blocks;
    size_t at = 0;
    uint32_t seq = 0;
    for (; image.size() - at >= b; at += b) {
      Bytes block(b + 4);
      BuildDataBlock(block.data(), blockKind(), static_cast<uint8_t>(++seq), image.data() + at,
                     static_cast<int>(b), static_cast<int>(b));
      blocks.push_back(block);
    }
    Bytes last(b + 4);
    BuildDataBlock(last.data(), blockKind(), LAST_BLOCK_SEQ, image.data() + at,
                   static_cast<int>(image.size() - at), static_cast<int>(b));
    blocks.push_back(last);
    return blocks;
  }

  std::vector<Bytes> Messages() const {
    std::vector<Bytes> messages{Header(opCode, firmware() ? 0 : chip), Record()};
    for (Bytes& block : Blocks()) messages.push_back(std::move(block));
    return messages;
  }
};

// Sends every message, each after the response to the one before; the responses.
inline std::vector<Bytes> Run(HidDevice& device, const std::vector<Bytes>& messages) {
  std::vector<Bytes> responses;
  for (const Bytes& m : messages) responses.push_back(Exchange(device, m));
  return responses;
}

inline Bytes Le16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

}  // namespace pc
