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

void BuildConfigBlock(Console& console, int channel, std::size_t position) {
  uint8_t* b = console.channel(channel).packet.data() + position;
  const ProgSettings& s = console.settings;
  std::memcpy(b, "ZWLP", 4);
  FillSystemBlock(console, channel, position + 4);
  b[68] = s.serialOn;
  b[69] = s.serialWidth;
  PutU16(b + 70, s.serialStep);
  PutU32(b + 72, s.serialAddress);
  PutU32(b + 76, s.serialStart[static_cast<std::size_t>(channel - 1)]);
  PutU16(b + 80, console.sums.flashSum);
  PutU16(b + 82, console.sums.fileSum);
  b[84] = s.countLimitOn;
  b[85] = 0;
  PutU32(b + 86, s.countLimit);
  std::memset(b + 90, 0, 22);
  std::memcpy(b + 112, console.images.optionBytes.data(), 128);
  PutTextField(b + 240, 16, console.controls.chipNameText);
  PutTextField(b + 256, 48, console.controls.productNameText);
  for (std::size_t i = 304; i < 508; ++i) b[i] = console.randomByte();
  PutU16(b + 508, PacketCrc16(b, 0, 507));
  PutU16(b + 510, static_cast<uint16_t>(0x10000u - Sum16(b, 0, 509)));
}

bool ConfigBlockChecks(const uint8_t* block) {
  if (PacketCrc16(block, 0, 507) != GetU16(block + 508)) return false;
  return static_cast<uint16_t>(0x10000u - Sum16(block, 0, 509)) == GetU16(block + 510);
}

}  // namespace vx
