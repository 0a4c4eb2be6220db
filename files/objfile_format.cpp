// Intel HEX and S-record text as the console writes it.
#include <algorithm>
#include <array>
#include <cstring>

#include "files/objfile.h"

namespace vx {
namespace {

constexpr std::array<char, 512> MakeHexPairs() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<char, 512> t{};
  for (unsigned b = 0; b < 256; ++b) {
    t[2 * b] = kDigits[b >> 4];
    t[2 * b + 1] = kDigits[b & 15];
  }
  return t;
}
constexpr std::array<char, 512> kHexPairs = MakeHexPairs();

// Writes into a string sized for the worst case up front, so no record reallocates.
class Out {
 public:
  Out(std::string& s, std::size_t most) : s_(s) {
    s_.resize(most);
    o_ = s_.data();
  }
  void Char(char c) { *o_++ = c; }
  void Byte(uint8_t b) {
    std::memcpy(o_, &kHexPairs[2u * b], 2);
    o_ += 2;
    sum_ += b;
  }
  void Bytes(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Byte(p[i]);
  }
  void Text(const char* t) {
    const std::size_t n = std::strlen(t);
    std::memcpy(o_, t, n);
    o_ += n;
  }
  // Checksum byte (Intel: two's complement of the sum; S-records: ones' complement), CRLF.
  void EndIntel() { EndRecord(static_cast<uint8_t>(0x100 - (sum_ & 0xFF))); }
  void EndSrec() { EndRecord(static_cast<uint8_t>(~sum_)); }
  void Done() { s_.resize(static_cast<std::size_t>(o_ - s_.data())); }

 private:
  void EndRecord(uint8_t checksum) {
    Byte(checksum);
    sum_ = 0;
    o_[0] = '\r';
    o_[1] = '\n';
    o_ += 2;
  }

  std::string& s_;
  char* o_;
  unsigned sum_ = 0;
};

// Data records cover [a, next) where next is the following 16-byte boundary or last + 1.
inline uint64_t RecordEnd(uint64_t a, uint64_t last) { return std::min<uint64_t>((a | 15) + 1, last + 1); }

}  // namespace

std::string FormatHexText(const uint8_t* buffer, uint32_t base, uint32_t first, uint32_t last) {
  std::string text;
  if (first < base || last < first) return text;
  const uint64_t bytes = static_cast<uint64_t>(last) - first + 1;
  const uint64_t records = bytes / 16 + 2;
  const uint64_t segments = (last >> 16) - (first >> 16) + 1;
  Out out(text, records * 45 + segments * 17 + 13);
  bool haveUpper = false;
  uint32_t upper = 0;
  for (uint64_t a = first; a <= last;) {
    const auto hi = static_cast<uint32_t>(a >> 16);
    if (!haveUpper || hi != upper) {
      out.Char(':');
      out.Byte(2);
      out.Byte(0);
      out.Byte(0);
      out.Byte(4);
      out.Byte(static_cast<uint8_t>(hi >> 8));
      out.Byte(static_cast<uint8_t>(hi));
      out.EndIntel();
      haveUpper = true;
      upper = hi;
    }
    const uint64_t next = RecordEnd(a, last);
    const auto n = static_cast<uint8_t>(next - a);
    out.Char(':');
    out.Byte(n);
    out.Byte(static_cast<uint8_t>(a >> 8));
    out.Byte(static_cast<uint8_t>(a));
    out.Byte(0);
    out.Bytes(buffer + (a - base), n);
    out.EndIntel();
    a = next;
  }
  out.Text(":00000001FF\r\n");
  out.Done();
  return text;
}

std::string FormatSrecText(const uint8_t* buffer, uint32_t base, uint32_t first, uint32_t last) {
  std::string text;
  if (first < base || last < first) return text;
  static constexpr char kHeader[] = "VexlonART";
  constexpr std::size_t kHeaderSize = sizeof kHeader - 1;
  const uint64_t bytes = static_cast<uint64_t>(last) - first + 1;
  const uint64_t records = bytes / 16 + 2;
  Out out(text, 2 * kHeaderSize + 14 + records * 48 + 16);

  out.Char('S');
  out.Char('0');
  out.Byte(static_cast<uint8_t>(2 + kHeaderSize + 1));
  out.Byte(0);
  out.Byte(0);
  out.Bytes(reinterpret_cast<const uint8_t*>(kHeader), kHeaderSize);
  out.EndSrec();

  for (uint64_t a = first; a <= last;) {
    const uint64_t next = RecordEnd(a, last);
    const auto n = static_cast<uint8_t>(next - a);
    out.Char('S');
    out.Char('3');
    out.Byte(static_cast<uint8_t>(4 + n + 1));
    out.Byte(static_cast<uint8_t>(a >> 24));
    out.Byte(static_cast<uint8_t>(a >> 16));
    out.Byte(static_cast<uint8_t>(a >> 8));
    out.Byte(static_cast<uint8_t>(a));
    out.Bytes(buffer + (a - base), n);
    out.EndSrec();
    a = next;
  }
  // Flash images start through their vector table; the entry field stays 0.
  out.Text("S70500000000FA\r\n");
  out.Done();
  return text;
}

}  // namespace vx
