#include "link/frame_codec.h"

#include <array>
#include <cstring>

uint8_t g_txFrame[TX_FRAME_SIZE];
RxState g_rx;

namespace {

constexpr std::array<uint16_t, 256> MakeFcsTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t v = static_cast<uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      v = (v & 1) ? static_cast<uint16_t>((v >> 1) ^ 0x8408) : v >> 1;
    table[i] = v;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kFcsTable = MakeFcsTable();
static_assert(kFcsTable[1] == 0x1189 && kFcsTable[255] == 0x0F78);

inline uint8_t* PutStuffed(uint8_t* out, uint8_t b) {
  if (b == FRAME_FLAG || b == FRAME_ESCAPE) {
    *out++ = FRAME_ESCAPE;
    *out++ = static_cast<uint8_t>(b ^ FRAME_ESCAPE_MASK);
  } else {
    *out++ = b;
  }
  return out;
}

}  // namespace

uint16_t Fcs16(const uint8_t* bytes, size_t length) {
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < length; ++i) reg = (reg >> 8) ^ kFcsTable[(reg ^ bytes[i]) & 0xFF];
  return static_cast<uint16_t>(~reg);
}

size_t EncodeFrameInto(const uint8_t* message, size_t length, uint8_t* out) {
  const uint16_t fcs = Fcs16(message, length);
  uint8_t* p = out;
  *p++ = FRAME_FLAG;
  for (size_t i = 0; i < length; ++i) p = PutStuffed(p, message[i]);
  p = PutStuffed(p, static_cast<uint8_t>(fcs & 0xFF));
  p = PutStuffed(p, static_cast<uint8_t>(fcs >> 8));
  *p++ = FRAME_FLAG;
  return static_cast<size_t>(p - out);
}

size_t EncodeFrame(const uint8_t* message, size_t length) {
  return EncodeFrameInto(message, length, g_txFrame);
}

void DecodeByte(uint8_t b) {
  if (b == FRAME_FLAG) {
    // A flag restarts only a short buffer: a stray byte before a frame is dropped,
    // while the closing flag of a longer frame is ignored.
    if (g_rx.count <= 2) {
      g_rx.flags = 0;
      g_rx.count = 0;
    }
    return;
  }
  if (b == FRAME_ESCAPE) {
    g_rx.flags |= RX_ESCAPE_PENDING;
    return;
  }
  if ((b == 0x5D || b == 0x5E) && (g_rx.flags & RX_ESCAPE_PENDING)) {
    g_rx.flags &= ~RX_ESCAPE_PENDING;
    b ^= FRAME_ESCAPE_MASK;
  }
  if (g_rx.count < RX_FRAME_SIZE) g_rx.frame[g_rx.count++] = b;
}

bool CheckFrame() {
  const uint32_t count = g_rx.count;
  if (count < 2) return false;
  const uint16_t received =
      static_cast<uint16_t>(g_rx.frame[count - 2] | (g_rx.frame[count - 1] << 8));
  return Fcs16(g_rx.frame, count - 2) == received;
}

void ClearReceiver() {
  std::memset(&g_rx, 0, sizeof g_rx);
}
