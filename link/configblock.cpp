#include "link/configblock.h"

#include <cstring>

#include "core/console.h"
#include "core/text.h"
#include "link/codec.h"
#include "link/packets.h"

namespace vx {

void PutTextField(uint8_t* field, std::size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::string bytes = Utf8ToGbk(text);
  std::size_t n = bytes.find('\0');
  if (n == std::string::npos) n = bytes.size();
  if (n == 0) {
    field[0] = '?';
    return;
  }
  std::memcpy(field, bytes.data(), n < width ? n : width);
}

ConfigBlock MakeConfigBlock(Console& console, int channel) {
  const ProgSettings& s = console.settings;
  ConfigBlock b{};
  std::memcpy(b.magic, kConfigMagic, sizeof b.magic);
  b.settings = MakeSystemBlock(console, channel);
  b.serialOn = s.serialOn;
  b.serialWidth = s.serialWidth;
  b.serialStep = s.serialStep;
  b.serialAddress = s.serialAddress;
  b.serialStart = s.serialStart[static_cast<std::size_t>(channel - 1)];
  b.flashSum = console.sums.flashSum;
  b.fileSum = console.sums.fileSum;
  b.countLimitOn = s.countLimitOn;
  b.countLimit = s.countLimit;
  static_assert(sizeof b.optionBytes == kOptionByteImageSize);
  std::memcpy(b.optionBytes, console.images.optionBytes.data(), sizeof b.optionBytes);
  PutTextField(b.chipName, sizeof b.chipName, console.controls.chipNameText);
  PutTextField(b.productName, sizeof b.productName, console.controls.productNameText);
  for (uint8_t& r : b.pad) r = console.randomByte();
  b.crc = PacketCrc16(BytesOf(b), 0, offsetof(ConfigBlock, crc) - 1);
  b.sum = static_cast<uint16_t>(0x10000u - Sum16(BytesOf(b), 0, offsetof(ConfigBlock, sum) - 1));
  return b;
}

void BuildConfigBlock(Console& console, int channel, std::size_t position) {
  StoreBlock(console.channel(channel).packet.data() + position, MakeConfigBlock(console, channel));
}

bool ConfigBlockChecks(const uint8_t* block) {
  const ConfigBlock b = LoadBlock<ConfigBlock>(block);
  if (PacketCrc16(block, 0, offsetof(ConfigBlock, crc) - 1) != b.crc) return false;
  return static_cast<uint16_t>(0x10000u - Sum16(block, 0, offsetof(ConfigBlock, sum) - 1)) == b.sum;
}

}  // namespace vx
