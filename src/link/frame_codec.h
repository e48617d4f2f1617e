// Frame codec: FCS-16 (RFC 1662), byte stuffing of 0x7D/0x7E only, and the PC's
// byte-by-byte receiver. Encoding writes into g_txFrame, decoding into g_rxFrame; neither
// allocates.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint8_t FRAME_FLAG = 0x7E;
inline constexpr uint8_t FRAME_ESCAPE = 0x7D;
inline constexpr uint8_t FRAME_ESCAPE_MASK = 0x20;
inline constexpr uint32_t RX_ESCAPE_PENDING = 2;

inline constexpr size_t TX_FRAME_SIZE = 262144;
inline constexpr size_t RX_FRAME_SIZE = 2048;

extern uint8_t g_txFrame[TX_FRAME_SIZE];

// The receiver's state, cleared together by ClearReceiver().
struct RxState {
  uint32_t flags;
  uint8_t frame[RX_FRAME_SIZE];
  uint32_t count;
};
extern RxState g_rx;
// The documented names of the receiver's three parts.
inline uint32_t& g_rxFlags = g_rx.flags;
inline uint8_t (&g_rxFrame)[RX_FRAME_SIZE] = g_rx.frame;
inline uint32_t& g_rxCount = g_rx.count;

// FCS-16 of the first length bytes, already complemented.
uint16_t Fcs16(const uint8_t* bytes, size_t length);

// Encodes a message of length >= 1 bytes into out (room for 2 * length + 6 bytes);
// returns the frame length, both flags included.
size_t EncodeFrameInto(const uint8_t* message, size_t length, uint8_t* out);

// Encodes into g_txFrame. The message must fit: 2 * length + 6 <= TX_FRAME_SIZE.
size_t EncodeFrame(const uint8_t* message, size_t length);

// Feeds one received byte to the receiver.
void DecodeByte(uint8_t b);

// Whether the buffered bytes (g_rxCount >= 2) form an accepted frame.
bool CheckFrame();

// Empties the receiver: flags, frame bytes and count, as one step.
void ClearReceiver();
