// Checks shared by the HEX and S-record fuzz targets (the ELF target shares the
// destination checks). The body is parsed into small destinations placed at address 0,
// across a 64 KiB boundary and at the top of the address space (reaching past 4 GiB);
// every result must keep the readers' promises,
// whatever was stored must survive a write and a second read unchanged, and feeding
// the body in pieces (as the file readers do) must give the very same outcome.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "files/objfile.h"

namespace vx::fuzz {

using Parser = ObjResult (*)(std::string_view, uint32_t, uint8_t*, std::size_t, uint32_t&, uint32_t&);
using Formatter = std::string (*)(const uint8_t*, uint32_t, uint32_t, uint32_t);

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Ascending, disjoint and not touching: merged as promised.
inline void RequireMerged(const std::vector<AddressRange>& ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    Require(ranges[i].first <= ranges[i].last);
    if (i > 0) Require(static_cast<uint64_t>(ranges[i - 1].last) + 1 < ranges[i].first);
  }
}

// The promises every reader keeps about its destination buf (address lo at buf[0]),
// which held `untouched` everywhere: stored ranges inside it, dropped ones outside, no
// other byte written, start/end the stored extremes or untouched (0x12345678,
// 0x9ABCDEF0). Returns which bytes were stored.
inline std::vector<bool> RequireStoredOnly(const ObjResult& r, const std::vector<uint8_t>& buf, uint64_t lo,
                                           uint8_t untouched, uint32_t start, uint32_t end) {
  const uint64_t hi = lo + buf.size();  // [lo, hi)
  std::vector<bool> stored(buf.size(), false);
  for (const AddressRange& a : r.stored) {
    Require(a.first >= lo && a.last < hi);
    for (uint64_t x = a.first; x <= a.last; ++x) stored[x - lo] = true;
  }
  for (const AddressRange& a : r.dropped) Require(a.last < lo || a.first >= hi);
  for (std::size_t i = 0; i < buf.size(); ++i)
    if (!stored[i]) Require(buf[i] == untouched);
  if (r.stored.empty()) {
    Require(start == 0x12345678 && end == 0x9ABCDEF0);
  } else {
    Require(start == r.stored.front().first && end == r.stored.back().last);
  }
  return stored;
}

inline void CheckOne(Parser parse, Formatter format, ObjTextFormat kind, std::string_view text, uint32_t base,
                     std::size_t piece) {
  constexpr std::size_t kCapacity = 64;
  constexpr uint8_t kUntouched = 0xA5;
  std::vector<uint8_t> buf(kCapacity, kUntouched);
  uint32_t start = 0x12345678, end = 0x9ABCDEF0;
  const ObjResult r = parse(text, base, buf.data(), buf.size(), start, end);

  Require(r.ok == r.message.empty());
  RequireMerged(r.stored);
  RequireMerged(r.dropped);
  Require(r.any == (!r.stored.empty() || !r.dropped.empty()));
  const uint64_t lo = base;
  RequireStoredOnly(r, buf, lo, kUntouched, start, end);

  std::vector<uint8_t> pieced(kCapacity, kUntouched);
  uint32_t ps = 0x12345678, pe = 0x9ABCDEF0;
  ObjTextReader reader(kind, base, pieced.data(), pieced.size());
  for (std::size_t at = 0; at < text.size(); at += piece)
    if (!reader.Feed(text.substr(at, piece))) break;
  const ObjResult rp = reader.Finish(ps, pe);
  Require(rp.ok == r.ok && rp.line == r.line && rp.message == r.message && rp.any == r.any);
  Require(rp.stored == r.stored && rp.dropped == r.dropped && pieced == buf && ps == start && pe == end);
  Require(rp.endLine == r.endLine && rp.unreadLine == r.unreadLine && rp.byteOrderMark == r.byteOrderMark);
  Require(r.unreadLine == 0 || (r.endLine > 0 && r.unreadLine > r.endLine));

  if (!r.ok) return;

  // Write each stored range and read it back: the same bytes at the same addresses.
  for (const AddressRange& a : r.stored) {
    const std::string again = format(buf.data(), base, a.first, a.last);
    std::vector<uint8_t> copy(kCapacity, static_cast<uint8_t>(~kUntouched));
    uint32_t s2 = 0, e2 = 0;
    const ObjResult r2 = parse(again, base, copy.data(), copy.size(), s2, e2);
    Require(r2.ok && r2.dropped.empty());
    Require(r2.stored.size() == 1 && r2.stored[0] == a);
    for (uint64_t x = a.first; x <= a.last; ++x) Require(copy[x - lo] == buf[x - lo]);
  }
}

inline void CheckAll(Parser parse, Formatter format, ObjTextFormat kind, const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size > 0 ? 1 + data[size - 1] % 50 : 1;
  for (const uint32_t base : {0x00000000u, 0x0000FFE0u, 0x0800FFF0u, 0xFFFFFFE0u})
    CheckOne(parse, format, kind, text, base, piece);
}

}  // namespace vx::fuzz
