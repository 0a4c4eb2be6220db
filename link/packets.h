// Command packets: an 8-byte header (code, 16-bit argument, family, series and chip
// codes, 16-bit length of the body), usually a 64-byte settings block, a payload,
// and the packet CRC (layouts in link/blocks.h). Senders build in the channel's packet
// buffer and send at once; the reply comes back through the receive path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/state.h"
#include "link/blocks.h"

namespace vx {

struct Console;

enum Command : uint8_t {
  kCmdConfig = 0x53,
  kCmdDownloadBlock = 0x55,
  kCmdEndDownload = 0x8A,
  kCmdChipOp = 0x93,
  kCmdProgramBlock = 0x95,
  kCmdProgramOtp = 0x99,
  kCmdReadBlock = 0x9B,
  kCmdReadOtpBlock = 0x9D,
};

enum ChipOpParam : uint16_t {
  kOpErase = 3,
  kOpBlankCheck = 5,
  kOpReadOptionBytes = 0x33,
  kOpWriteOptionBytes = 0x35,
  kOpReadChipId = 0x3C,
  kOpReadAddress = 0x79,
};

// Bit of a block command's argument: the last block of the image.
constexpr uint16_t kLastBlockFlag = 0x8000;

constexpr std::size_t kDataBlockSize = 4096;  // of the image, at blockPos
// A block command's argument: the block's image offset in KB.
constexpr uint16_t BlockArgument(uint32_t offset) { return static_cast<uint16_t>(offset / kBytesPerKB); }
constexpr std::size_t BlockOffsetOf(uint16_t argument) { return std::size_t{argument} * kBytesPerKB; }
constexpr std::size_t kOtpPayloadSize = 528;
// Where a command's data follow its settings block.
constexpr std::size_t kDataAfterSettings = kHeaderSize + kSystemBlockSize;
constexpr uint8_t kScrambleC1 = 0x3C;
constexpr uint8_t kScrambleC2 = 0xC3;

// The body of each packet, as its length field gives it.
constexpr uint16_t kChipOpBody = kSystemBlockSize;  // also the read-block commands
constexpr uint16_t kWriteOptionBytesBody = kSystemBlockSize + kOptionByteImageSize;
constexpr uint16_t kProgramBlockBody = kSystemBlockSize + kDataBlockSize;
constexpr uint16_t kProgramOtpBody = kSystemBlockSize + kOtpPayloadSize;
constexpr uint16_t kDownloadBlockBody = kDataBlockSize;
constexpr uint16_t kConfigBody = 2 * kConfigBlockSize;  // two scrambled copies
constexpr uint16_t kConfigOtpBody = kConfigBody + kOtpPayloadSize;
constexpr uint16_t kEndDownloadBody = 2;

// Packet sizes before framing, CRC included (PacketSize, link/blocks.h).
constexpr std::size_t kConfigPacketSize = PacketSize(kConfigBody);
constexpr std::size_t kConfigPacketOtpSize = PacketSize(kConfigOtpBody);
constexpr std::size_t kDownloadBlockPacketSize = PacketSize(kDownloadBlockBody);
constexpr std::size_t kEndDownloadPacketSize = PacketSize(kEndDownloadBody);
constexpr std::size_t kChipOpPacketSize = PacketSize(kChipOpBody);
constexpr std::size_t kWriteOptionBytesPacketSize = PacketSize(kWriteOptionBytesBody);
constexpr std::size_t kProgramBlockPacketSize = PacketSize(kProgramBlockBody);
constexpr std::size_t kProgramOtpPacketSize = PacketSize(kProgramOtpBody);

// Writes the header of a packet into the channel's packet buffer.
void PutHeader(Console& console, int channel, uint8_t code, uint16_t argument, uint16_t length);
// The channel's settings block as the console's records hold it now, three fresh
// random bytes in it.
SystemBlock MakeSystemBlock(Console& console, int channel);
// Writes the settings block at the given byte position of the channel's packet.
void FillSystemBlock(Console& console, int channel, std::size_t position);
std::pair<uint8_t, uint8_t> ScrambleKeys(uint16_t argument);
// XORs n bytes (n even) with k0 at even and k1 at odd positions: its own inverse.
void ScrambleBytes(uint8_t* data, std::size_t n, uint8_t k0, uint8_t k1);

void SendCommand(Console& console, int channel, uint8_t code, uint16_t argument);
void SendReadBlock(Console& console, int channel);
void SendDownloadStep(Console& console, int channel);
void SendConfigPacket(Console& console, int channel, uint16_t argument);
void SendProgramBlock(Console& console, int channel);
void SendOptionBytes(Console& console, int channel);
void SendOtpProgram(Console& console, int channel);
void SendReadAddress(Console& console, int channel);
void SendEndDownload(Console& console, int channel);

}  // namespace vx
