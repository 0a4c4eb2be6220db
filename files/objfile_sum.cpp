// Image checksums and buffer fill.
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__SSE2__)
#include <immintrin.h>
#endif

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
#if defined(__SSE2__)
  // Sixteen bytes a step: the sum of absolute differences from zero adds each half's
  // eight bytes into a 64-bit lane, which no image can fill.
  {
    const __m128i zero = _mm_setzero_si128();
    __m128i lanes = zero;
    for (; n - i >= 16; i += 16)
      lanes = _mm_add_epi64(lanes, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero));
    total = static_cast<uint64_t>(_mm_cvtsi128_si64(lanes)) +
            static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(lanes, lanes)));
  }
#endif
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

namespace {

uint16_t CrcBytes(uint16_t crc, const uint8_t* p, uint64_t n) {
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<uint16_t>(kCrc[7][p[0] ^ (crc >> 8)] ^ kCrc[6][p[1] ^ (crc & 0xFF)] ^ kCrc[5][p[2]] ^
                                kCrc[4][p[3]] ^ kCrc[3][p[4]] ^ kCrc[2][p[5]] ^ kCrc[1][p[6]] ^ kCrc[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<uint16_t>((crc << 8) ^ kCrc[0][(crc >> 8) ^ *p]);
  return crc;
}

#if defined(__x86_64__)

// x^k mod P for P = x^16 + 0x1021: the folding constants below.
constexpr uint64_t PowerOfXModP(unsigned k) {
  uint32_t r = 1;
  for (unsigned i = 0; i < k; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x11021;
  }
  return r;
}

#define VX_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))

// 16 bytes as a 128-bit number, first byte highest: the polynomial the bytes stand for.
VX_CLMUL inline __m128i LoadReversed(const uint8_t* q) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), reverse);
}

// a moved on by the distance whose constants k holds (high: x^(d+64), low: x^d mod P), plus next.
VX_CLMUL inline __m128i Fold(__m128i a, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00)), next);
}

// Carry-less multiplication folds the message 64 bytes at a time in four 128-bit lanes,
// each lane a polynomial congruent (mod P) to its share of the message: a lane
// A = H x^64 + L moves on by 512 bits as H (x^576 mod P) + L (x^512 mod P), which fits
// in 128 bits again. The lanes then fold into one, whose 16 bytes have the CRC of all
// the bytes folded so far; the table finishes. n >= 64.
VX_CLMUL uint16_t CrcFolded(uint16_t crc, const uint8_t* p, uint64_t n) {
  const __m128i by512 =
      _mm_set_epi64x(static_cast<long long>(PowerOfXModP(576)), static_cast<long long>(PowerOfXModP(512)));
  const __m128i by128 =
      _mm_set_epi64x(static_cast<long long>(PowerOfXModP(192)), static_cast<long long>(PowerOfXModP(128)));
  __m128i a0 = LoadReversed(p), a1 = LoadReversed(p + 16), a2 = LoadReversed(p + 32), a3 = LoadReversed(p + 48);
  // The register's start value enters as the first 16 message bits.
  a0 = _mm_xor_si128(a0, _mm_set_epi64x(static_cast<long long>(uint64_t{crc} << 48), 0));
  p += 64;
  n -= 64;
  for (; n >= 64; n -= 64, p += 64) {
    a0 = Fold(a0, by512, LoadReversed(p));
    a1 = Fold(a1, by512, LoadReversed(p + 16));
    a2 = Fold(a2, by512, LoadReversed(p + 32));
    a3 = Fold(a3, by512, LoadReversed(p + 48));
  }
  a1 = Fold(a0, by128, a1);
  a2 = Fold(a1, by128, a2);
  a3 = Fold(a2, by128, a3);
  uint8_t lane[16];  // first byte highest again
  const auto high = static_cast<uint64_t>(_mm_extract_epi64(a3, 1));
  const auto low = static_cast<uint64_t>(_mm_extract_epi64(a3, 0));
  for (int i = 0; i < 8; ++i) {
    lane[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
    lane[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
  }
  return CrcBytes(CrcBytes(0, lane, 16), p, n);
}

bool HaveCarrylessMultiply() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

#endif

}  // namespace

uint16_t ImageCrc(const uint8_t* buffer, uint32_t startOffset, uint32_t endOffset) {
  if (endOffset < startOffset) return 0xFFFF;
  return ImageCrcOver(0xFFFF, buffer + startOffset, static_cast<uint64_t>(endOffset) - startOffset + 1);
}

uint16_t ImageCrcOver(uint16_t crc, const uint8_t* bytes, uint64_t n) {
#if defined(__x86_64__)
  if (n >= 128 && HaveCarrylessMultiply()) return CrcFolded(crc, bytes, n);
#endif
  return CrcBytes(crc, bytes, n);
}

namespace {

// a * b mod P, P = x^16 + 0x1021, bit k the coefficient of x^k.
uint16_t MultiplyModP(uint16_t a, uint16_t b) {
  uint16_t product = 0;
  for (; b; b = static_cast<uint16_t>(b >> 1)) {
    if (b & 1) product ^= a;
    a = static_cast<uint16_t>((a << 1) ^ ((a & 0x8000) ? 0x1021 : 0));
  }
  return product;
}

}  // namespace

// A byte b takes the register c to c x^8 + b x^16 (mod P), so n bytes of value v take
// it to c x^(8n) + v x^16 (1 + x^8 + ... + x^(8(n-1))). Both powers are built up bit by
// bit of n: for m bytes so far (x^(8m) in `power`, the sum in `sum`), doubling m makes
// the sum sum (1 + x^(8m)), one byte more makes it sum x^8 + 1.
uint16_t ImageCrcOverRun(uint16_t crc, uint8_t value, uint64_t n) {
  constexpr uint16_t kX8 = 0x0100;
  if (n == 0) return crc;
  uint16_t power = 1, sum = 0;
  for (int bit = 63 - __builtin_clzll(n); bit >= 0; --bit) {
    sum = static_cast<uint16_t>(MultiplyModP(sum, power) ^ sum);
    power = MultiplyModP(power, power);
    if ((n >> bit) & 1) {
      sum = static_cast<uint16_t>(MultiplyModP(sum, kX8) ^ 1);
      power = MultiplyModP(power, kX8);
    }
  }
  // value x^16 (mod P) is what one byte of value adds to a zero register.
  return static_cast<uint16_t>(MultiplyModP(crc, power) ^ MultiplyModP(CrcBytes(0, &value, 1), sum));
}

}  // namespace vx
