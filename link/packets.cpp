#include "link/packets.h"

#include <cstring>

#include "core/console.h"
#include "link/codec.h"
#include "link/configblock.h"

namespace vx {

void PutHeader(Console& console, int channel, uint8_t code, uint16_t argument, uint16_t length) {
  PacketHeader h{};
  h.code = code;
  h.argument = argument;
  h.familyCode = console.chip.familyCode;
  h.seriesCode = console.chip.seriesCode;
  h.chipIndex = console.chip.chipIndex;
  h.length = length;
  StoreBlock(console.channel(channel).packet.data(), h);
}

SystemBlock MakeSystemBlock(Console& console, int channel) {
  const TargetChip& c = console.chip;
  const ProgSettings& s = console.settings;
  const Checksums& k = console.sums;
  SystemBlock b{};
  b.familyCode = c.familyCode;
  b.seriesCode = c.seriesCode;
  b.chipIndex = c.chipIndex;
  b.random6 = console.randomByte();
  b.autoDetect = s.autoDetect;
  b.random10[0] = console.randomByte();
  b.random10[1] = console.randomByte();
  b.flashSize256 = static_cast<uint16_t>(c.flashSizeKB * 4u);
  b.flashSizeKB = c.flashSizeKB;
  b.sectorCount = c.sectorCount;
  b.sectorSize = c.sectorSize;
  b.eepSize = c.eepSize;
  b.one29 = 1;
  b.eepStartLow = static_cast<uint16_t>(c.eepStart);
  b.chipOptions = s.chipOptions;
  b.progOptions = s.progOptions;
  b.outputOptions = s.outputOptions;
  b.deviceFlags = s.deviceFlags;
  b.blankOptions = s.blankOptions;
  b.extraOptions = s.extraOptions;
  // Only the first unit is told where flash starts; the others get 0.
  b.flashStart = channel == 1 ? c.flashStart : 0;
  b.powerOnDelay = s.powerOnDelay;
  b.powerOffDelay = s.powerOffDelay;
  b.insertSettle = s.insertSettle;
  b.removeSettle = s.removeSettle;
  b.flashCrc = k.flashCrc;
  b.flashSum = k.flashSum;
  b.otpCrc = k.otpCrc;
  b.otpSum = k.otpSum;
  b.obChecksumInv = k.obChecksumInv;
  b.obChecksum = k.obChecksum;
  b.optionByteCount = c.optionByteCount;
  b.runShutTime = s.runShutTime;
  return b;
}

void FillSystemBlock(Console& console, int channel, std::size_t position) {
  StoreBlock(console.channel(channel).packet.data() + position, MakeSystemBlock(console, channel));
}

std::pair<uint8_t, uint8_t> ScrambleKeys(uint16_t argument) {
  uint8_t k0 = static_cast<uint8_t>(((argument & 0xFF) ^ kScrambleC1) | 0x80);
  uint8_t k1 = static_cast<uint8_t>(((argument >> 8) ^ kScrambleC2) | 0x80);
  return {k0, k1};
}

void ScrambleBytes(uint8_t* data, std::size_t n, uint8_t k0, uint8_t k1) {
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    data[i] ^= k0;
    data[i + 1] ^= k1;
  }
}

void SendCommand(Console& console, int channel, uint8_t code, uint16_t argument) {
  PutHeader(console, channel, code, argument, kChipOpBody);
  FillSystemBlock(console, channel, kHeaderSize);
  SendPacket(console, channel, kHeaderSize + kChipOpBody);
}

void SendReadBlock(Console& console, int channel) {
  const ChannelState& ch = console.channel(channel);
  SendCommand(console, channel, ch.transferPhase == 0 ? kCmdReadBlock : kCmdReadOtpBlock, BlockArgument(ch.blockPos));
}

void SendConfigPacket(Console& console, int channel, uint16_t argument) {
  ChannelState& ch = console.channel(channel);
  uint8_t* p = ch.packet.data();
  const bool otp = console.chip.otpSupported;
  const uint16_t body = otp ? kConfigOtpBody : kConfigBody;
  PutHeader(console, channel, kCmdConfig, argument, body);
  uint8_t* first = p + kHeaderSize;
  uint8_t* otpData = first + 2 * kConfigBlockSize;
  BuildConfigBlock(console, channel, kHeaderSize);
  std::memcpy(first + kConfigBlockSize, first, kConfigBlockSize);
  auto [k0, k1] = ScrambleKeys(argument);
  ScrambleBytes(first, 2 * kConfigBlockSize, k0, k1);
  if (otp) {
    std::memcpy(otpData, console.images.otp.data(), kOtpPayloadSize);
    ScrambleBytes(otpData, kOtpPayloadSize, k0, k1);
  }
  SendPacket(console, channel, kHeaderSize + body);
}

// Image offset of the block at blockPos; the image is 4 MiB, so positions past its end
// (a block beyond the first 4 MiB) cannot occur for any chip the console knows.
static std::size_t BlockOffset(const Console& console, uint32_t blockPos) {
  std::size_t offset = blockPos;
  if (offset + kDataBlockSize > console.images.memory.size()) offset = console.images.memory.size() - kDataBlockSize;
  return offset;
}

static const uint8_t* BlockBytes(Console& console, uint32_t blockPos) {
  return console.images.memory.span(BlockOffset(console, blockPos), kDataBlockSize);
}

void SendDownloadStep(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  if (ch.transferPhase == 0) {
    SendConfigPacket(console, channel, 0);
    return;
  }
  PutHeader(console, channel, kCmdDownloadBlock, BlockArgument(ch.blockPos), kDownloadBlockBody);
  std::memcpy(ch.packet.data() + kHeaderSize, BlockBytes(console, ch.blockPos), kDataBlockSize);
  SendPacket(console, channel, kHeaderSize + kDownloadBlockBody);
}

void SendProgramBlock(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  const bool last = ch.blockPos + kDataBlockSize >= ch.blockTotal;
  PutHeader(console, channel, kCmdProgramBlock,
            static_cast<uint16_t>(BlockArgument(ch.blockPos) | (last ? kLastBlockFlag : 0)), kProgramBlockBody);
  FillSystemBlock(console, channel, kHeaderSize);
  uint8_t* data = ch.packet.data() + kDataAfterSettings;
  std::memcpy(data, BlockBytes(console, ch.blockPos), kDataBlockSize);
  ch.chipSerial.overlay(BlockOffset(console, ch.blockPos), data, kDataBlockSize);
  SendPacket(console, channel, kHeaderSize + kProgramBlockBody);
}

void SendOptionBytes(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  PutHeader(console, channel, kCmdChipOp, kOpWriteOptionBytes, kWriteOptionBytesBody);
  FillSystemBlock(console, channel, kHeaderSize);
  std::memcpy(ch.packet.data() + kDataAfterSettings, console.images.optionBytes.data(), kOptionByteImageSize);
  SendPacket(console, channel, kHeaderSize + kWriteOptionBytesBody);
}

void SendOtpProgram(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  PutHeader(console, channel, kCmdProgramOtp, 0x5000, kProgramOtpBody);
  FillSystemBlock(console, channel, kHeaderSize);
  std::memcpy(ch.packet.data() + kDataAfterSettings, console.images.otp.data(), kOtpPayloadSize);
  SendPacket(console, channel, kHeaderSize + kProgramOtpBody);
}

void SendReadAddress(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  PutHeader(console, channel, kCmdChipOp, kOpReadAddress, kChipOpBody);
  FillSystemBlock(console, channel, kHeaderSize);
  PutU32(ch.packet.data() + kHeaderSize + kReadAddressAt, console.values.readAddress);
  PutU16(ch.packet.data() + kHeaderSize + kReadLengthAt, console.values.readLength);
  SendPacket(console, channel, kHeaderSize + kChipOpBody);
}

void SendEndDownload(Console& console, int channel) {
  // A header of its own: "REST" behind the code, then the length field and the two
  // zero bytes it counts.
  static constexpr uint8_t kEnd[10] = {kCmdEndDownload, 0x52, 0x45, 0x53, 0x54, 0xA8, 0x02, 0x00, 0x00, 0x00};
  static_assert(sizeof kEnd == kEndDownloadPacketSize - kCrcSize);
  std::memcpy(console.channel(channel).packet.data(), kEnd, sizeof kEnd);
  SendPacket(console, channel, sizeof kEnd);
}

}  // namespace vx
