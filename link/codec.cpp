#include "link/codec.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/console.h"
#include "link/blocks.h"

namespace vx {

namespace {

// Each byte shifts the register one place right, folds the bit shifted out back in
// (0x4A12), then adds the byte by XOR. All of it is linear, so eight bytes at once are
// the register stepped eight times (kStep8Low/High, by its two bytes) XOR each byte
// stepped as often as bytes follow it (kStep[k]: a byte stepped k times). Bit by bit,
// the fold is a branch that fresh data mispredict half the time.
constexpr uint16_t Step(uint16_t crc) { return static_cast<uint16_t>((crc >> 1) ^ ((crc & 1) ? 0x4A12 : 0)); }

struct CrcTables {
  uint16_t step[8][256];  // step[k][b]: b stepped k times
  uint16_t step8Low[256];
  uint16_t step8High[256];
  // Sixteen or 32 bytes at once (below): a bit that went t places past bit 0 is worth
  // the fold stepped t - 1 times. below[i][b]: the bits of b went 32 - 8i - q places
  // past (q: the bit's place in b).
  uint16_t below[4][256];
};

constexpr CrcTables MakeCrcTables() {
  CrcTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    uint16_t low = static_cast<uint16_t>(b), high = static_cast<uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k) {
      t.step[k][b] = low;
      low = Step(low);
      high = Step(high);
    }
    t.step8Low[b] = low;
    t.step8High[b] = high;
  }
  uint16_t past[33] = {};  // past[t]: a bit t places past bit 0
  past[1] = 0x4A12;
  for (int n = 2; n <= 32; ++n) past[n] = Step(past[n - 1]);
  for (int i = 0; i < 4; ++i) {
    for (unsigned b = 0; b < 256; ++b) {
      for (int q = 0; q < 8; ++q) {
        if (b & (1u << q)) t.below[i][b] = static_cast<uint16_t>(t.below[i][b] ^ past[32 - 8 * i - q]);
      }
    }
  }
  return t;
}

constexpr CrcTables kCrc = MakeCrcTables();

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VX_AVX2_PATHS 1
// The same as the sixteen-byte step in PacketCrc16, 32 bytes at once, with f's bit 32
// standing for the register's bit 0. Only called where the processor has AVX2.
__attribute__((target("avx2"))) uint16_t Crc32ByteSteps(const uint8_t*& p, std::size_t& n, uint16_t crc) {
  for (; n >= 32; n -= 32, p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    uint64_t plane = 0;
#pragma GCC unroll 8
    for (int shift = 0; shift < 8; ++shift) {
      const auto top = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(v, shift)));
      plane ^= static_cast<uint64_t>(top) << (7 - shift);
    }
    const uint64_t f = crc ^ (plane << 1);
    crc = static_cast<uint16_t>((f >> 32) ^ kCrc.below[0][f & 0xFF] ^ kCrc.below[1][(f >> 8) & 0xFF] ^
                                kCrc.below[2][(f >> 16) & 0xFF] ^ kCrc.below[3][(f >> 24) & 0xFF]);
  }
  return crc;
}

bool HasAvx2() {
  __builtin_cpu_init();  // (this runs before main)
  return __builtin_cpu_supports("avx2") != 0;
}
const bool kHaveAvx2 = HasAvx2();
#endif

}  // namespace

uint16_t PacketCrc16(const uint8_t* buffer, int64_t start, int64_t end) {
  if (start > 0xFFFFFF || end > 0xFFFFFF || end < start || start < 0) return 0;
  const uint8_t* p = buffer + start;
  std::size_t n = static_cast<std::size_t>(end - start + 1);
  uint16_t crc = 0;
#if defined(VX_AVX2_PATHS)
  if (kHaveAvx2) crc = Crc32ByteSteps(p, n, crc);
#endif
#if defined(__SSE2__)
  // Sixteen bytes by their bit planes. Bit j of byte k is stepped 15 - k times after it
  // is added, so it ends j + k - 15 places above bit 0. In f, whose bit 16 stands for the
  // register's bit 0, that is bit j + k + 1: where `plane << 1` holds it (plane: bit j of
  // byte k at bit k + j). The register itself moves 16 places, to f's bits 0..15. What
  // went below bit 0 comes back through the two fold tables.
  for (; n >= 16; n -= 16, p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Shifting 16-bit lanes left by 7 - j brings bit j of both their bytes to the top.
    const auto bits = [&v](int shift) { return static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(v, shift))); };
    const uint32_t plane = (bits(0) << 7) ^ (bits(1) << 6) ^ (bits(2) << 5) ^ (bits(3) << 4) ^ (bits(4) << 3) ^
                           (bits(5) << 2) ^ (bits(6) << 1) ^ bits(7);
    const uint32_t f = crc ^ (plane << 1);
    crc = static_cast<uint16_t>((f >> 16) ^ kCrc.below[2][f & 0xFF] ^ kCrc.below[3][(f >> 8) & 0xFF]);
  }
#endif
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<uint16_t>(kCrc.step8Low[crc & 0xFF] ^ kCrc.step8High[crc >> 8] ^ kCrc.step[7][p[0]] ^
                                kCrc.step[6][p[1]] ^ kCrc.step[5][p[2]] ^ kCrc.step[4][p[3]] ^
                                kCrc.step[3][p[4]] ^ kCrc.step[2][p[5]] ^ kCrc.step[1][p[6]] ^ p[7]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<uint16_t>(Step(crc) ^ *p);
  return crc;
}

bool PacketCrcMatches(const uint8_t* packet, std::size_t n) {
  return PacketCrc16(packet, 0, static_cast<int64_t>(n - kCrcSize) - 1) == GetU16(packet + n - kCrcSize);
}

void SealPacket(uint8_t* packet, std::size_t n) {
  PutU16(packet + n - kCrcSize, PacketCrc16(packet, 0, static_cast<int64_t>(n - kCrcSize) - 1));
}

uint16_t Sum16(const uint8_t* buffer, int64_t start, int64_t end) {
  if (end < start || start > 0xFFFFFF || start < 0) return 0;
  uint32_t sum = 0;
  for (int64_t i = start; i <= end; ++i) sum += buffer[i];
  return static_cast<uint16_t>(0x10000u - (sum & 0xFFFFu));
}

namespace {

uint64_t Load8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

bool IsFrameByte(uint8_t b) { return b == kFrameFlag || b == kFrameEscape; }

#define VX_INLINE inline __attribute__((always_inline))

// One step of the framing loops: copies kWidth bytes from src to dst as they are and
// returns a mask with bit j set where byte j is a flag or an escape; only
// its lowest set bit is sure to be right. The byte-stuffing below copies a whole step
// before it looks at the mask, so its target has room for kWidth bytes past the last
// byte it keeps: what lies behind that byte is overwritten or not part of the result.
struct WordStep {
  static constexpr std::size_t kWidth = 8;
  static VX_INLINE uint32_t CopyAndFind(const uint8_t* src, uint8_t* dst) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    const uint64_t w = Load8(src);
    std::memcpy(dst, &w, 8);
    // A byte is zero in w ^ that byte repeated exactly when the word holds it.
    const uint64_t flags = w ^ (kOnes * kFrameFlag), escapes = w ^ (kOnes * kFrameEscape);
    const uint64_t zero = (((flags - kOnes) & ~flags) | ((escapes - kOnes) & ~escapes)) & kHigh;
    uint32_t mask = 0;
    for (int j = 0; j < 8; ++j) mask |= static_cast<uint32_t>((zero >> (8 * j + 7)) & 1) << j;
    return mask;
  }
};

#if defined(__SSE2__)
struct SseStep {
  static constexpr std::size_t kWidth = 16;
  static VX_INLINE uint32_t CopyAndFind(const uint8_t* src, uint8_t* dst) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kFrameFlag))),
                                                                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(kFrameEscape))))));
  }
};
using NarrowStep = SseStep;
#else
using NarrowStep = WordStep;
#endif

#if defined(VX_AVX2_PATHS)
// Only inlined into functions built for AVX2 (below, flattened), called where the
// processor has it.
struct Avx2Step {
  static constexpr std::size_t kWidth = 32;
  __attribute__((target("avx2"))) static inline uint32_t CopyAndFind(const uint8_t* src, uint8_t* dst) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), v);
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kFrameFlag))),
                                             _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(kFrameEscape))))));
  }
};
#endif

// Copies src[from..limit) to dst[0..) up to the first flag or escape and returns its
// offset, or `limit` when there is none: the bytes before it go across as they are.
// dst has room for limit - from bytes, which the steps may write.
template <class Step>
VX_INLINE std::size_t CopyPlainRun(const uint8_t* src, std::size_t from, std::size_t limit, uint8_t* dst) {
  std::size_t at = from;
  for (; at + Step::kWidth <= limit; at += Step::kWidth) {
    const uint32_t found = Step::CopyAndFind(src + at, dst + (at - from));
    if (found) return at + static_cast<std::size_t>(__builtin_ctz(found));
  }
  for (; at < limit && !IsFrameByte(src[at]); ++at) dst[at - from] = src[at];
  return at;
}

template <class Step>
VX_INLINE std::size_t EncodeFrameWith(const uint8_t* source, std::size_t n, uint8_t* target) {
  std::size_t k = 0;
  target[k++] = kFrameFlag;
  std::size_t i = 0;
  // A step copies at most n - i bytes to target + k: within the worst case's room.
  while (i + Step::kWidth <= n) {
    const uint32_t found = Step::CopyAndFind(source + i, target + k);
    if (found == 0) {
      i += Step::kWidth;
      k += Step::kWidth;
      continue;
    }
    const auto plain = static_cast<std::size_t>(__builtin_ctz(found));
    i += plain;
    k += plain;
    target[k++] = kFrameEscape;
    target[k++] = source[i++] == kFrameFlag ? kEscapedFlag : kEscapedEscape;
  }
  for (; i < n; ++i) {
    if (IsFrameByte(source[i])) {
      target[k++] = kFrameEscape;
      target[k++] = source[i] == kFrameFlag ? kEscapedFlag : kEscapedEscape;
    } else {
      target[k++] = source[i];
    }
  }
  target[k++] = kFrameFlag;
  std::memset(target + k, kFrameFiller, kFrameFillerCount);
  return k + kFrameFillerCount;
}

// Drops rx[0..upto] and moves what follows to the front.
void Consume(uint8_t* rx, uint16_t& length, std::size_t upto) {
  std::size_t rest = length - (upto + 1);
  if (rest > 0) {
    std::memmove(rx, rx + upto + 1, rest);
    length = static_cast<uint16_t>(rest);
  } else {
    length = 0;
  }
}

// Decodes from rx[p] on (p < L), the opening flag behind.
template <class Step>
VX_INLINE ResultCode DecodeFrameWith(uint8_t* rx, uint16_t& length, std::size_t p, uint8_t* packet,
                                  std::size_t packetCapacity, uint32_t& count) {
  const std::size_t L = length;
  std::size_t n = 0;
  bool escape = false;
  for (std::size_t i = p; i < L; ++i) {
    if (!escape) {
      // The steps may write up to the packet's capacity.
      const std::size_t run = CopyPlainRun<Step>(rx, i, std::min(L, i + (packetCapacity - n)), packet + n);
      n += run - i;
      i = run;
      if (i >= L) break;
    }
    uint8_t b = rx[i];
    if (b == kFrameFlag) {
      Consume(rx, length, i);
      count = static_cast<uint32_t>(n);
      return n < 8 ? ResultCode::MalformedFrame : ResultCode::Ok;
    }
    if (escape) {
      if ((b == kEscapedFlag || b == kEscapedEscape) && n < packetCapacity) {
        packet[n++] = b == kEscapedFlag ? kFrameFlag : kFrameEscape;
        escape = false;
      } else {
        count = 0;
        // A bad byte that ends the buffer leaves the length as it was.
        if (i + 1 < L) Consume(rx, length, i);
        return ResultCode::MalformedFrame;
      }
    } else if (b == kFrameEscape) {
      escape = true;
    } else if (n < packetCapacity) {
      packet[n++] = b;
    } else {
      // More than the packet can hold: malformed, consumed like a bad escape.
      count = 0;
      if (i + 1 < L) Consume(rx, length, i);
      return ResultCode::MalformedFrame;
    }
  }
  return ResultCode::NoFrame;
}

std::size_t EncodeFrameNarrow(const uint8_t* source, std::size_t n, uint8_t* target) {
  return EncodeFrameWith<NarrowStep>(source, n, target);
}
ResultCode DecodeFrameNarrow(uint8_t* rx, uint16_t& length, std::size_t p, uint8_t* packet, std::size_t capacity,
                          uint32_t& count) {
  return DecodeFrameWith<NarrowStep>(rx, length, p, packet, capacity, count);
}
#if defined(VX_AVX2_PATHS)
__attribute__((target("avx2"), flatten)) std::size_t EncodeFrameWide(const uint8_t* source, std::size_t n, uint8_t* target) {
  return EncodeFrameWith<Avx2Step>(source, n, target);
}
__attribute__((target("avx2"), flatten)) ResultCode DecodeFrameWide(uint8_t* rx, uint16_t& length, std::size_t p, uint8_t* packet,
                                                        std::size_t capacity, uint32_t& count) {
  return DecodeFrameWith<Avx2Step>(rx, length, p, packet, capacity, count);
}
#endif

}  // namespace

std::size_t EncodeFrame(const uint8_t* source, std::size_t n, uint8_t* target) {
#if defined(VX_AVX2_PATHS)
  if (kHaveAvx2) return EncodeFrameWide(source, n, target);
#endif
  return EncodeFrameNarrow(source, n, target);
}

bool FrameComplete(const uint8_t* rx, std::size_t length) {
  if (length == 0) return false;
  const void* first = std::memchr(rx, kFrameFlag, length);
  if (!first) return false;
  std::size_t pos = static_cast<std::size_t>(static_cast<const uint8_t*>(first) - rx) + 1;
  return pos < length && std::memchr(rx + pos, kFrameFlag, length - pos) != nullptr;
}

ResultCode DecodeFrame(uint8_t* rx, uint16_t& length, uint8_t* packet, std::size_t packetCapacity,
                    uint32_t& count) {
  const std::size_t L = length;
  if (L == 0) return ResultCode::NoFrame;
  std::size_t p = L;
  if (const void* first = std::memchr(rx, kFrameFlag, L)) {
    p = static_cast<std::size_t>(static_cast<const uint8_t*>(first) - rx) + 1;
    if (p < L && rx[p] == kFrameFlag) ++p;  // two flags in a row open one frame
  }
  if (p >= L) return ResultCode::NoFrame;
#if defined(VX_AVX2_PATHS)
  if (kHaveAvx2) return DecodeFrameWide(rx, length, p, packet, packetCapacity, count);
#endif
  return DecodeFrameNarrow(rx, length, p, packet, packetCapacity, count);
}

ResultCode CheckReply(const uint8_t* packet, std::size_t count) {
  if (count < kHeaderSize) return ResultCode::MalformedFrame;
  if (!PacketCrcMatches(packet, count)) return ResultCode::CrcMismatch;
  // Header, the announced payload and the CRC: a reply with less is cut short (a
  // one-byte reply without its byte would hand a CRC byte over as the result).
  const std::size_t announced = GetU16(packet + kLengthAt);
  if (count < PacketSize(announced)) return ResultCode::MalformedFrame;
  if (announced == 1) return static_cast<ResultCode>(packet[kPayloadAt]);
  return ResultCode::Ok;
}

void SendPacket(Console& console, int channel, std::size_t n) {
  ChannelState& ch = console.channel(channel);
  SealPacket(ch.packet.data(), n + kCrcSize);
  std::size_t len = EncodeFrame(ch.packet.data(), n + kCrcSize, ch.frame.data());
  if (ch.port) ch.port->write(ch.frame.data(), len);
}

}  // namespace vx
