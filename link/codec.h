// The link's checksums and framing. Frames are byte-stuffed between two 0xC0 flags
// (0xC0 -> DB DC, 0xDB -> DB DD); an outgoing frame is followed by five 0xFF.
// The receive functions take any bytes of any length and never read or write
// outside the buffers they are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

struct Console;

enum LinkStatus : uint8_t {
  kLinkOk = 0,
  kNoFrame = 32,       // no complete frame in the buffer
  kCrcMismatch = 35,
  kMalformedFrame = 42,  // bad escape, or fewer than 8 decoded bytes
};

// Worst case of an encoded frame: every byte escaped, two flags, five 0xFF.
constexpr std::size_t EncodedFrameMax(std::size_t n) { return 2 * n + 7; }

// Checksum of buffer[start..end]; 0 when start or end exceeds 0xFFFFFF or end < start.
uint16_t PacketCrc16(const uint8_t* buffer, int64_t start, int64_t end);
// Negated 16-bit sum of buffer[start..end]; 0 for an empty range or start > 0xFFFFFF.
uint16_t Sum16(const uint8_t* buffer, int64_t start, int64_t end);

// Writes the frame of n source bytes into target (room for EncodedFrameMax(n)) and
// returns its length.
std::size_t EncodeFrame(const uint8_t* source, std::size_t n, uint8_t* target);

// A 0xC0 and another 0xC0 somewhere after it.
bool FrameComplete(const uint8_t* rx, std::size_t length);

// Decodes the first frame of rx[0..length-1] into packet (room for packetCapacity
// bytes) and consumes it from rx (length is updated). Returns 0, 32 or 42; count is
// the number of decoded bytes (0 after a bad escape, untouched for 32).
uint8_t DecodeFrame(uint8_t* rx, uint16_t& length, uint8_t* packet, std::size_t packetCapacity,
                    uint32_t& count);

// Checks a decoded reply: 35 on a CRC mismatch, the result byte of a one-byte reply,
// else 0 (a data reply). A reply too short to hold what it announces (header, the
// length field's payload bytes, CRC) gives 42.
uint8_t CheckReply(const uint8_t* packet, std::size_t count);

// Appends the CRC to the channel's n packet bytes, frames them and writes the frame.
void SendPacket(Console& console, int channel, std::size_t n);

}  // namespace vx
