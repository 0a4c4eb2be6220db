// The link's checksums and framing. Frames are byte-stuffed between two flags
// (link/protocol.h: C0 -> DB DC, DB -> DB DD); an outgoing frame is followed by five
// fillers. The receive functions take any bytes of any length and never read or
// write outside the buffers they are given; their statuses are result codes (Ok,
// NoFrame, CrcMismatch, MalformedFrame, or the code a result reply carries).
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/protocol.h"

namespace vx {

struct Console;

// Worst case of an encoded frame: every byte escaped, two flags, the fillers.
constexpr std::size_t EncodedFrameMax(std::size_t n) { return 2 * n + 2 + kFrameFillerCount; }

// Checksum of buffer[start..end]; 0 when start or end exceeds 0xFFFFFF or end < start.
uint16_t PacketCrc16(const uint8_t* buffer, int64_t start, int64_t end);
// Negated 16-bit sum of buffer[start..end]; 0 for an empty range or start > 0xFFFFFF.
uint16_t Sum16(const uint8_t* buffer, int64_t start, int64_t end);

// A packet of n bytes whose last two are its CRC: whether they hold the CRC of the
// bytes before them (n >= 2).
bool PacketCrcMatches(const uint8_t* packet, std::size_t n);
// Writes the CRC of a packet of n bytes into its last two (n >= 2).
void SealPacket(uint8_t* packet, std::size_t n);

// Writes the frame of n source bytes into target (room for EncodedFrameMax(n)) and
// returns its length.
std::size_t EncodeFrame(const uint8_t* source, std::size_t n, uint8_t* target);

// A flag and another flag somewhere after it.
bool FrameComplete(const uint8_t* rx, std::size_t length);

// Decodes the first frame of rx[0..length-1] into packet (room for packetCapacity
// bytes) and consumes it from rx (length is updated). Returns Ok, NoFrame or
// MalformedFrame; count is the number of decoded bytes (0 after a bad escape,
// untouched for NoFrame).
ResultCode DecodeFrame(uint8_t* rx, uint16_t& length, uint8_t* packet, std::size_t packetCapacity,
                    uint32_t& count);

// Checks a decoded reply: CrcMismatch, the result byte of a one-byte reply, else Ok
// (a data reply). A reply too short to hold what it announces (header, the length
// field's payload bytes, CRC) gives MalformedFrame.
ResultCode CheckReply(const uint8_t* packet, std::size_t count);

// Appends the CRC to the channel's n packet bytes, frames them and writes the frame.
void SendPacket(Console& console, int channel, std::size_t n);

}  // namespace vx
