#include "link/packets.h"

#include <cstring>

#include "core/console.h"
#include "link/codec.h"
#include "link/configblock.h"

namespace vx {

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutHeader(Console& console, int channel, uint8_t code, uint16_t argument, uint16_t length) {
  uint8_t* p = console.channel(channel).packet.data();
  p[0] = code;
  PutU16(p + 1, argument);
  p[3] = console.chip.familyCode;
  p[4] = console.chip.seriesCode;
  p[5] = console.chip.chipIndex;
  PutU16(p + 6, length);
}

void FillSystemBlock(Console& console, int channel, std::size_t position) {
  uint8_t* b = console.channel(channel).packet.data() + position;
  const TargetChip& c = console.chip;
  const ProgSettings& s = console.settings;
  const Checksums& k = console.sums;
  std::memset(b, 0, kSystemBlockSize);
  b[3] = c.familyCode;
  b[4] = c.seriesCode;
  b[5] = c.chipIndex;
  b[6] = console.randomByte();
  b[7] = s.autoDetect;
  b[10] = console.randomByte();
  b[11] = console.randomByte();
  PutU16(b + 17, static_cast<uint16_t>(c.flashSizeKB * 4u));
  PutU16(b + 20, c.flashSizeKB);
  PutU16(b + 22, c.sectorCount);
  PutU16(b + 24, c.sectorSize);
  PutU16(b + 26, c.eepSize);
  b[29] = 1;
  PutU16(b + 30, static_cast<uint16_t>(c.eepStart));
  b[32] = s.chipOptions;
  b[33] = s.progOptions;
  b[34] = s.outputOptions;
  b[35] = s.deviceFlags;
  b[36] = s.blankOptions;
  b[37] = s.extraOptions;
  // Only the first unit is told where flash starts; the others get 0.
  PutU32(b + 38, channel == 1 ? c.flashStart : 0);
  b[42] = s.powerOnDelay;
  b[43] = s.powerOffDelay;
  PutU16(b + 44, s.insertSettle);
  PutU16(b + 46, s.removeSettle);
  PutU16(b + 48, k.flashCrc);
  PutU16(b + 50, k.flashSum);
  PutU16(b + 52, k.otpCrc);
  PutU16(b + 54, k.otpSum);
  PutU16(b + 56, k.obChecksumInv);
  PutU16(b + 58, k.obChecksum);
  b[60] = c.optionByteCount;
  PutU16(b + 62, s.runShutTime);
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
  PutHeader(console, channel, code, argument, 0x0040);
  FillSystemBlock(console, channel, 8);
  SendPacket(console, channel, 8 + kSystemBlockSize);
}

void SendReadBlock(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  ch.timeoutTicks = 300;
  SendCommand(console, channel, ch.transferPhase == 0 ? kCmdReadBlock : kCmdReadOtpBlock, ch.blockPos);
}

void SendConfigPacket(Console& console, int channel, uint16_t argument) {
  ChannelState& ch = console.channel(channel);
  uint8_t* p = ch.packet.data();
  PutHeader(console, channel, kCmdConfig, argument, 0x0400);
  BuildConfigBlock(console, channel, 8);
  std::memcpy(p + 520, p + 8, kConfigBlockSize);
  auto [k0, k1] = ScrambleKeys(argument);
  ScrambleBytes(p + 8, 2 * kConfigBlockSize, k0, k1);
  if (console.chip.otpSupported) {
    PutU16(p + 6, 0x0610);
    std::memcpy(p + 1032, console.images.otp.data(), kOtpPayloadSize);
    ScrambleBytes(p + 1032, kOtpPayloadSize, k0, k1);
    SendPacket(console, channel, 1560);
  } else {
    SendPacket(console, channel, 1032);
  }
}

// Image offset of the block at blockPos; the image is 4 MiB, so positions past its end
// (a block position beyond 4096 KB) cannot occur for any chip the console knows.
static std::size_t BlockOffset(const Console& console, uint16_t blockPos) {
  std::size_t offset = static_cast<std::size_t>(blockPos) * 1024;
  if (offset + 4096 > console.images.memory.size()) offset = console.images.memory.size() - 4096;
  return offset;
}

static const uint8_t* BlockBytes(Console& console, uint16_t blockPos) {
  return console.images.memory.span(BlockOffset(console, blockPos), 4096);
}

void SendDownloadStep(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  ch.timeoutTicks = 300;
  if (ch.transferPhase == 0) {
    SendConfigPacket(console, channel, 0);
    return;
  }
  PutHeader(console, channel, kCmdDownloadBlock, ch.blockPos, 0x1000);
  std::memcpy(ch.packet.data() + 8, BlockBytes(console, ch.blockPos), 4096);
  SendPacket(console, channel, 8 + 4096);
}

void SendProgramBlock(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  PutHeader(console, channel, kCmdProgramBlock, ch.blockPos, 0x1040);
  if (ch.blockPos + 4 >= ch.blockTotal) ch.packet[2] |= 0x80;
  FillSystemBlock(console, channel, 8);
  std::memcpy(ch.packet.data() + 72, BlockBytes(console, ch.blockPos), 4096);
  ch.chipSerial.overlay(BlockOffset(console, ch.blockPos), ch.packet.data() + 72, 4096);
  SendPacket(console, channel, 72 + 4096);
}

void SendOptionBytes(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  PutHeader(console, channel, kCmdChipOp, kOpWriteOptionBytes, 0x00C0);
  FillSystemBlock(console, channel, 8);
  std::memcpy(ch.packet.data() + 72, console.images.optionBytes.data(), kOptionByteImageSize);
  SendPacket(console, channel, 72 + kOptionByteImageSize);
}

void SendOtpProgram(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  PutHeader(console, channel, kCmdProgramOtp, 0x5000, 0x0250);
  FillSystemBlock(console, channel, 8);
  std::memcpy(ch.packet.data() + 72, console.images.otp.data(), kOtpPayloadSize);
  SendPacket(console, channel, 72 + kOtpPayloadSize);
}

void SendReadAddress(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  PutHeader(console, channel, kCmdChipOp, kOpReadAddress, 0x0040);
  FillSystemBlock(console, channel, 8);
  PutU32(ch.packet.data() + 8 + 48, console.values.readAddress);
  PutU16(ch.packet.data() + 8 + 52, console.values.readLength);
  SendPacket(console, channel, 72);
}

void SendEndDownload(Console& console, int channel) {
  static constexpr uint8_t kEnd[10] = {0x8A, 0x52, 0x45, 0x53, 0x54, 0xA8, 0x02, 0x00, 0x00, 0x00};
  std::memcpy(console.channel(channel).packet.data(), kEnd, sizeof kEnd);
  SendPacket(console, channel, sizeof kEnd);
}

}  // namespace vx
