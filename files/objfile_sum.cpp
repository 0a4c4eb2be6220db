// Image checksums and buffer fill.
#include <array>
#include <cstring>

#include "files/objfile.h"

namespace vx {

void FillImage(uint8_t* buffer, uint32_t lastRow, uint8_t fill) {
  std::memset(buffer, fill, (static_cast<std::size_t>(lastRow) + 1) * 16);
}

uint16_t ImageSum(const uint8_t* buffer, uint32_t startOffset, uint32_t endOffset) {
  if (endOffset < startOffset) return 0;
  const uint8_t* p = buffer + startOffset;
  const uint64_t n = static_cast<uint64_t>(endOffset) - startOffset + 1;
  // Eight bytes a step: even and odd bytes go into four 16-bit lanes of a 64-bit
  // accumulator. 128 steps add at most 128 * 510 < 65536 to a lane, so the lanes are
  // folded before any can carry into its neighbour. Fast even without optimisation.
  constexpr uint64_t kEven = 0x00FF00FF00FF00FFull;
  constexpr uint64_t kPairs = 0x0000FFFF0000FFFFull;
  uint64_t total = 0;
  uint64_t i = 0;
  while (n - i >= 8) {
    const uint64_t words = (n - i) / 8 < 128 ? (n - i) / 8 : 128;
    const uint64_t stop = i + words * 8;
    uint64_t lanes = 0;
    for (; i < stop; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      lanes += (w & kEven) + ((w >> 8) & kEven);
    }
    lanes = (lanes & kPairs) + ((lanes >> 16) & kPairs);
    total += (lanes & 0xFFFFFFFFu) + (lanes >> 32);
  }
  for (; i < n; ++i) total += p[i];
  return static_cast<uint16_t>(total);
}

namespace {

// kCrc[k][b]: the CRC register contribution of byte b followed by k zero bytes, with
// a zero register before it. The CRC is linear, so eight bytes combine by XOR.
using CrcTables = std::array<std::array<uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t c = static_cast<uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[0][b] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (unsigned b = 0; b < 256; ++b)
      t[k][b] = static_cast<uint16_t>((t[k - 1][b] << 8) ^ t[0][t[k - 1][b] >> 8]);
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

}  // namespace

uint16_t ImageCrc(const uint8_t* buffer, uint32_t startOffset, uint32_t endOffset) {
  uint16_t crc = 0xFFFF;
  if (endOffset < startOffset) return crc;
  const uint8_t* p = buffer + startOffset;
  uint64_t n = static_cast<uint64_t>(endOffset) - startOffset + 1;
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<uint16_t>(kCrc[7][p[0] ^ (crc >> 8)] ^ kCrc[6][p[1] ^ (crc & 0xFF)] ^ kCrc[5][p[2]] ^
                                kCrc[4][p[3]] ^ kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<uint16_t>((crc << 8) ^ kCrc[0][(crc >> 8) ^ *p]);
  return crc;
}

}  // namespace vx
