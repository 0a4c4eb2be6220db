// Intel HEX and S-record parsing of a file body, whole or in pieces. Images reach
// 4 MiB (hundreds of thousands of records), so the loop makes no allocation per record
// and decodes hex digits through tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/strf.h"
#include "files/objfile.h"
#include "files/objfile_io.h"

namespace vx {
namespace {

// Digit value, or 0xF0 for anything that is no hex digit: OR-ing the entries of a
// record and testing the high nibble validates all its characters at once.
constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 0xF0;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  return t;
}
constexpr std::array<uint8_t, 256> kHex = MakeHexTable();

constexpr uint8_t HexOf(char c) { return kHex[static_cast<uint8_t>(c)]; }

// Address ranges as they are met. Records nearly always come in ascending order, so a
// range usually extends the last one and the closing sort is skipped. Where a range
// covers addresses met before, the addresses met twice go to `twice` when given.
class RangeList {
 public:
  void Add(uint32_t first, uint32_t last, RangeList* twice = nullptr) {
    if (!ranges_.empty()) {
      AddressRange& back = ranges_.back();
      if (first >= back.first && first <= static_cast<uint64_t>(back.last) + 1) {
        if (twice && first <= back.last) twice->Add(first, std::min(last, back.last));
        back.last = std::max(back.last, last);
        return;
      }
      if (first < back.first) sorted_ = false;
    }
    ranges_.push_back({first, last});
  }

  std::vector<AddressRange> Take(RangeList* twice = nullptr) {
    if (!sorted_) {
      std::sort(ranges_.begin(), ranges_.end(),
                [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
      std::vector<AddressRange> merged;
      for (const AddressRange& r : ranges_) {
        if (!merged.empty() && r.first <= static_cast<uint64_t>(merged.back().last) + 1) {
          if (twice && r.first <= merged.back().last) twice->Add(r.first, std::min(r.last, merged.back().last));
          merged.back().last = std::max(merged.back().last, r.last);
        } else {
          merged.push_back(r);
        }
      }
      ranges_.swap(merged);
      sorted_ = true;
    }
    return std::move(ranges_);
  }

 private:
  std::vector<AddressRange> ranges_;
  bool sorted_ = true;
};

// Where data bytes go: into the destination when their address maps inside it,
// otherwise only into the dropped ranges.
class Sink {
 public:
  Sink(uint32_t base, uint8_t* buffer, std::size_t capacity)
      : base_(base), buffer_(buffer), capacity_(buffer ? capacity : 0) {}

  // n bytes from addr on, running on past 0xFFFFFFFF to 0.
  void PutLinear(uint32_t addr, const uint8_t* data, uint32_t n) {
    const uint64_t room = 0x100000000ull - addr;
    if (n <= room) {
      Put(addr, data, n);
    } else {
      Put(addr, data, static_cast<uint32_t>(room));
      Put(0, data + room, static_cast<uint32_t>(n - room));
    }
  }

  // n bytes at offset..offset+n-1 of the 64 KiB segment at segBase, wrapping inside it.
  void PutSegment(uint32_t segBase, uint32_t offset, const uint8_t* data, uint32_t n) {
    const uint32_t room = 0x10000 - offset;
    if (n <= room) {
      Put(segBase + offset, data, n);
    } else {
      Put(segBase + offset, data, room);
      Put(segBase, data + room, n - room);
    }
  }

  void Finish(ObjResult& r, uint32_t& start, uint32_t& end) {
    r.any = any_;
    r.stored = stored_.Take(&twice_);
    r.overlapped = twice_.Take();
    r.dropped = dropped_.Take();
    if (!r.stored.empty()) {
      start = r.stored.front().first;
      end = r.stored.back().last;
    }
  }

 private:
  // addr + n - 1 must not pass 0xFFFFFFFF.
  void Put(uint32_t addr, const uint8_t* data, uint32_t n) {
    if (n == 0) return;
    any_ = true;
    const uint64_t a = addr;
    const uint64_t e = a + n;  // exclusive
    const uint64_t lo = base_;
    const uint64_t hi = lo + capacity_;  // may lie past 4 GiB
    const uint64_t s0 = std::max(a, lo);
    const uint64_t s1 = std::min(e, hi);
    if (s0 < s1) {
      std::memcpy(buffer_ + (s0 - lo), data + (s0 - a), s1 - s0);
      stored_.Add(static_cast<uint32_t>(s0), static_cast<uint32_t>(s1 - 1), &twice_);
    }
    if (a < std::min(e, lo)) dropped_.Add(addr, static_cast<uint32_t>(std::min(e, lo) - 1));
    if (std::max(a, hi) < e) dropped_.Add(static_cast<uint32_t>(std::max(a, hi)), static_cast<uint32_t>(e - 1));
  }

  uint32_t base_;
  uint8_t* buffer_;
  uint64_t capacity_;
  bool any_ = false;
  RangeList stored_;
  RangeList twice_;  // stored addresses that records gave more than once
  RangeList dropped_;
};

std::string DescribeChar(char c, std::size_t column) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7F) return strf("bad character '%c' at column %zu", c, column);
  return strf("bad character 0x%02X at column %zu", u, column);
}

constexpr std::size_t kNoBadDigit = static_cast<std::size_t>(-1);

std::size_t FirstBadDigit(const char* h, std::size_t digits) {
  for (std::size_t i = 0; i < digits; ++i)
    if (HexOf(h[i]) & 0xF0) return i;
  return kNoBadDigit;
}

// Byte value of a pair of hex digits, indexed by first + 256 * second character; 0x100
// marks a pair that is not two hex digits. One load per byte instead of two. Built at
// compile time: the few rows that digits reach are all a load ever touches, where
// building the 128 KiB at run time cost more than parsing a small file.
using PairTableArray = std::array<uint16_t, 65536>;
constexpr PairTableArray MakePairTable() {
  PairTableArray t{};
  for (uint16_t& v : t) v = 0x100;
  constexpr char kDigits[] = "0123456789ABCDEFabcdef";
  for (const char a : std::string_view(kDigits))
    for (const char b : std::string_view(kDigits))
      t[static_cast<uint8_t>(a) | (static_cast<unsigned>(static_cast<uint8_t>(b)) << 8)] =
          static_cast<uint16_t>((HexOf(a) << 4) | HexOf(b));
  return t;
}
constexpr PairTableArray kPairTable = MakePairTable();

const uint16_t* PairTable() { return kPairTable.data(); }

#if defined(__SSE2__)
// Sixteen digits into eight bytes at once, added to total; false when any is no hex
// digit. A digit's value is its character less '0'; a letter's, its lower case less
// 'a' - 10. Each 16-bit lane then holds a pair, its first digit in the low byte.
inline bool Decode16(const char* h, uint8_t* out, unsigned& total) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h));
  const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  const __m128i value = _mm_or_si128(_mm_and_si128(letter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))),
                                     _mm_andnot_si128(letter, _mm_sub_epi8(c, _mm_set1_epi8('0'))));
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4),
                                     _mm_srli_epi16(value, 8));
  const __m128i bytes = _mm_packus_epi16(pairs, _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  total += static_cast<unsigned>(_mm_cvtsi128_si32(_mm_sad_epu8(bytes, _mm_setzero_si128())));
  return true;
}
#endif

// Decodes 2 * pairs digits into bytes and adds them up; false when any is no hex digit.
inline bool Decode(const uint16_t* pairTable, const char* h, std::size_t pairs, uint8_t* out, unsigned& sum) {
  unsigned bad = 0;
  unsigned total = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 8 <= pairs; i += 8)
    if (!Decode16(h + 2 * i, out + i, total)) return false;
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight digits a load; in memory order each 16 bits are the table index.
    for (; i + 4 <= pairs; i += 4) {
      uint64_t w;
      std::memcpy(&w, h + 2 * i, 8);
      const unsigned v0 = pairTable[w & 0xFFFF];
      const unsigned v1 = pairTable[(w >> 16) & 0xFFFF];
      const unsigned v2 = pairTable[(w >> 32) & 0xFFFF];
      const unsigned v3 = pairTable[w >> 48];
      bad |= v0 | v1 | v2 | v3;
      out[i] = static_cast<uint8_t>(v0);
      out[i + 1] = static_cast<uint8_t>(v1);
      out[i + 2] = static_cast<uint8_t>(v2);
      out[i + 3] = static_cast<uint8_t>(v3);
      total += (v0 & 0xFF) + (v1 & 0xFF) + (v2 & 0xFF) + (v3 & 0xFF);
    }
  }
  for (; i < pairs; ++i) {
    const unsigned first = static_cast<uint8_t>(h[2 * i]);
    const unsigned second = static_cast<uint8_t>(h[2 * i + 1]);
    const unsigned v = pairTable[first | (second << 8)];
    bad |= v;
    out[i] = static_cast<uint8_t>(v);
    total += v & 0xFF;
  }
  sum = total;
  return !(bad & 0x100);
}

// What is wrong with the digits of a record that did not decode: a bad character or an
// odd count. "" when neither: the line is longer than any record.
std::string DigitProblem(const char* h, std::size_t digits, std::size_t prefix) {
  const std::size_t at = FirstBadDigit(h, digits);
  if (at != kNoBadDigit) return DescribeChar(h[at], prefix + at + 1);
  if (digits & 1) return strf("odd number of hex digits (%zu)", digits);
  return {};
}

// The byte count in the first two digits, for the message about an overlong line.
unsigned CountField(const char* h) { return static_cast<unsigned>((HexOf(h[0]) << 4) | HexOf(h[1])); }

std::string HexCountMismatch(unsigned count, std::size_t dataBytes) {
  return strf("byte count %u does not match the %zu data bytes of the record", count, dataBytes);
}

std::string SrecCountMismatch(unsigned count, std::size_t bytes) {
  return strf("byte count %u does not match the %zu bytes after it", count, bytes);
}

ObjResult Fail(ObjResult r, unsigned line, std::string message) {
  r.ok = false;
  r.line = line;
  r.message = std::move(message);
  return r;
}

// Splits pieces of a file body into lines, which may span pieces, and hands each
// non-blank line, trailing white space (and so the CR of CRLF) removed, to
// Derived::Record until that returns false. It never holds more than one line of
// kMaxLine characters: a longer one is refused as soon as it is seen, so a file of
// gigabytes without a line end costs one read. A UTF-8 byte-order mark that starts
// the file is skipped (and noted); after the end record (Derived calls EndRecord) the
// first line that is not blank is noted and nothing more is read.
template <class Derived>
class LineParser {
 public:
  // The longest record (Derived::kLongestRecord characters) with room for trailing
  // blanks and the CR of CRLF.
  static constexpr std::size_t kMaxLine = 1024;

  LineParser() { carry_.reserve(kMaxLine); }

  bool Feed(std::string_view piece) {
    const char* p = piece.data();
    const char* const end = p + piece.size();
    if (stopped_) return false;
    if (!carry_.empty()) {
      // carry_ holds at most kMaxLine characters, so room >= 1.
      const std::size_t room = kMaxLine + 1 - carry_.size();
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::min(piece.size(), room)));
      if (!nl) {
        if (piece.size() >= room) return Overlong();
        carry_.append(p, end);
        return true;
      }
      carry_.append(p, nl);
      Take(carry_.data(), carry_.size());
      carry_.clear();
      p = nl + 1;
    }
    while (!stopped_ && p < end) {
      const std::size_t left = static_cast<std::size_t>(end - p);
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::min(left, kMaxLine + 1)));
      if (!nl) {
        if (left > kMaxLine) return Overlong();
        carry_.assign(p, end);
        break;
      }
      Take(p, static_cast<std::size_t>(nl - p));
      p = nl + 1;
    }
    return !stopped_;
  }

 protected:
  // The last line, which has no line end.
  void FlushLastLine() {
    if (!stopped_ && !carry_.empty()) Take(carry_.data(), carry_.size());
    carry_.clear();
  }
  unsigned line() const { return line_; }
  // The current line held the end record: what follows is not read.
  void EndRecord() {
    endLine_ = line_;
    unusual_ = true;
  }
  // Stops with a problem at the given line.
  bool Refuse(unsigned line, std::string problem) {
    problem_ = std::move(problem);
    problemLine_ = line;
    stopped_ = true;
    return false;
  }
  // The outcome of the line splitting: the problem, if any (with its line), and what
  // was skipped.
  bool Refused(ObjResult& r) {
    r.endLine = endLine_;
    r.unreadLine = unreadLine_;
    r.byteOrderMark = byteOrderMark_;
    if (problem_.empty()) return false;
    r = Fail(std::move(r), problemLine_, std::move(problem_));
    return true;
  }

 private:
  void Take(const char* s, std::size_t n) {
    ++line_;
    while (n > 0 && (s[n - 1] == '\r' || s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\v' || s[n - 1] == '\f'))
      --n;
    if (n == 0) return;
    if (unusual_) [[unlikely]] {
      const std::size_t skip = Unusual(s, n);
      if (skip >= n) return;
      s += skip;
      n -= skip;
    }
    if (!static_cast<Derived*>(this)->Record(s, n)) stopped_ = true;
  }

  // The first line that is not blank and every line after the end record: how many
  // of the n characters at s to skip, all of them when the line is not a record to
  // read. A UTF-8 byte-order mark that starts the file is skipped; a UTF-16 one
  // refuses it (its records would be two bytes a character).
  [[gnu::noinline, gnu::cold]] std::size_t Unusual(const char* s, std::size_t n) {
    if (endLine_ != 0) {
      unreadLine_ = line_;
      stopped_ = true;
      return n;
    }
    unusual_ = false;
    if (line_ != 1) return 0;
    if (n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) {
      byteOrderMark_ = true;
      return 3;
    }
    if (n >= 2 && (std::memcmp(s, "\xFF\xFE", 2) == 0 || std::memcmp(s, "\xFE\xFF", 2) == 0)) {
      Refuse(1, strf("the file starts with a UTF-16 byte-order mark (%02X %02X): it is UTF-16 text, and records are "
                     "ASCII text",
                     static_cast<uint8_t>(s[0]), static_cast<uint8_t>(s[1])));
      return n;
    }
    return 0;
  }

  [[gnu::noinline, gnu::cold]] bool Overlong() {
    if (endLine_ != 0) {
      unreadLine_ = line_ + 1;
      stopped_ = true;
      return false;
    }
    return Refuse(line_ + 1, strf("line longer than any record: more than %zu characters (a record has at most %zu)",
                                  kMaxLine, Derived::kLongestRecord));
  }

  std::string carry_;
  unsigned line_ = 0;
  bool stopped_ = false;
  std::string problem_;
  unsigned problemLine_ = 0;
  unsigned endLine_ = 0;     // the end record's line; 0 before it
  unsigned unreadLine_ = 0;  // the first line after it that is not blank
  bool byteOrderMark_ = false;
  bool unusual_ = true;  // the next line that is not blank goes to Unusual first
};

// Common ground of the two formats: the destination, the stop and its reason.
template <class Derived>
class RecordParser : public LineParser<Derived> {
 public:
  RecordParser(uint32_t base, uint8_t* buffer, std::size_t capacity)
      : sink_(base, buffer, capacity), pairTable_(PairTable()) {}

  ObjResult Finish(uint32_t& start, uint32_t& end) {
    this->FlushLastLine();
    ObjResult r;
    sink_.Finish(r, start, end);
    if (this->Refused(r)) return r;
    if (complete_) return r;
    return Fail(std::move(r), 0, "no end record (file truncated?)");
  }

 protected:
  bool Stop(std::string problem) { return this->Refuse(this->line(), std::move(problem)); }
  // The end record: the file is complete, and nothing after it is read.
  bool Complete() {
    complete_ = true;
    this->EndRecord();
    return true;
  }
  // Decodes the digits after the record mark into rec_; false (the problem kept) when
  // they hold a bad character, are odd in number or too many for any record.
  bool DecodeRecord(const char* h, std::size_t digits, std::size_t prefix, std::size_t& pairs, unsigned& sum,
                    std::string (*countMismatch)(unsigned, std::size_t), std::size_t overhead) {
    pairs = digits / 2;
    if (!(digits & 1) && pairs <= rec_.size() && Decode(pairTable_, h, pairs, rec_.data(), sum)) return true;
    std::string problem = DigitProblem(h, digits, prefix);
    if (problem.empty()) problem = countMismatch(CountField(h), pairs - overhead);
    return Stop(std::move(problem));
  }

  Sink sink_;
  std::array<uint8_t, 255 + 5> rec_;
  bool complete_ = false;  // the file may end here

 private:
  const uint16_t* pairTable_;
};

class HexParser : public RecordParser<HexParser> {
 public:
  using RecordParser::RecordParser;
  // ':' and the digits of a count byte of 255: count, offset, type, data, checksum.
  static constexpr std::size_t kLongestRecord = 1 + 2 * (255 + 5);

  bool Record(const char* s, std::size_t n) {
    if (s[0] != ':') return Stop("record does not start with ':'");
    std::size_t pairs;
    unsigned sum;
    if (!DecodeRecord(s + 1, n - 1, 1, pairs, sum, &HexCountMismatch, 5)) return false;
    if (pairs < 5) return Stop(strf("record too short (%zu bytes, at least 5)", pairs));
    const unsigned count = rec_[0];
    if (count + 5 != pairs) return Stop(HexCountMismatch(count, pairs - 5));
    const unsigned given = rec_[pairs - 1];
    const unsigned expected = (0x100 - ((sum - given) & 0xFF)) & 0xFF;
    if (given != expected) return Stop(strf("checksum 0x%02X, expected 0x%02X", given, expected));

    const unsigned type = rec_[3];
    const uint32_t offset = (static_cast<uint32_t>(rec_[1]) << 8) | rec_[2];
    const uint8_t* data = rec_.data() + 4;
    static constexpr unsigned kLength[] = {0, 0, 2, 4, 2, 4};  // data bytes required; 00 any
    if (type > 5) return Stop(strf("unknown record type %02X", type));
    if (type != 0 && count != kLength[type])
      return Stop(strf("record type %02X must hold %u data bytes, not %u", type, kLength[type], count));
    switch (type) {
      case 0:
        if (segmented_)
          sink_.PutSegment(segBase_, offset, data, count);
        else
          sink_.PutLinear(upper_ + offset, data, count);
        break;
      case 1:
        return Complete();
      case 2:
        segBase_ = ((static_cast<uint32_t>(data[0]) << 8) | data[1]) << 4;
        segmented_ = true;
        break;
      case 4:
        upper_ = ((static_cast<uint32_t>(data[0]) << 8) | data[1]) << 16;
        segmented_ = false;
        break;
      default:  // 03, 05: start addresses; a flash image has no use for them
        break;
    }
    return true;
  }

 private:
  uint32_t upper_ = 0;    // ULBA << 16
  uint32_t segBase_ = 0;  // SBA << 4
  bool segmented_ = false;
};

class SrecParser : public RecordParser<SrecParser> {
 public:
  using RecordParser::RecordParser;
  // 'S', the type and the digits of a count byte of 255 and the bytes it counts.
  static constexpr std::size_t kLongestRecord = 2 + 2 * (1 + 255);

  bool Record(const char* s, std::size_t n) {
    complete_ = false;
    if (s[0] != 'S') return Stop("record does not start with 'S'");
    if (n < 2) return Stop("record too short");
    if (s[1] < '0' || s[1] > '9' || s[1] == '4') {
      const auto u = static_cast<unsigned char>(s[1]);
      return Stop((u > 0x20 && u < 0x7F) ? strf("unknown record type S%c", s[1])
                                         : strf("unknown record type (character 0x%02X)", u));
    }
    const unsigned type = static_cast<unsigned>(s[1] - '0');
    std::size_t pairs;
    unsigned sum;
    if (!DecodeRecord(s + 2, n - 2, 2, pairs, sum, &SrecCountMismatch, 1)) return false;
    if (pairs < 2) return Stop(strf("record too short (%zu bytes, at least 2)", pairs));
    const unsigned count = rec_[0];
    if (count + 1 != pairs) return Stop(SrecCountMismatch(count, pairs - 1));
    const unsigned given = rec_[pairs - 1];
    const unsigned expected = ~(sum - given) & 0xFF;
    if (given != expected) return Stop(strf("checksum 0x%02X, expected 0x%02X", given, expected));

    // Address bytes per type; S4 was refused above.
    static constexpr unsigned kAddressSize[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    const unsigned asize = kAddressSize[type];
    const unsigned payload = count - 1;  // address and data
    if (type >= 5 && payload != asize)
      return Stop(strf("S%u record must hold only a %u-byte field, not %u bytes", type, asize, payload));
    if (payload < asize) return Stop(strf("S%u record too short for its %u-byte address", type, asize));
    uint32_t field = 0;
    for (unsigned i = 0; i < asize; ++i) field = (field << 8) | rec_[1 + i];

    // Some tools write no termination record when they know no start address; a
    // matching count record as the very last record shows the file complete as well.
    if (type >= 1 && type <= 3) {
      sink_.PutLinear(field, rec_.data() + 1 + asize, payload - asize);
      ++dataRecords_;
    } else if (type == 5 || type == 6) {
      const uint32_t mask = type == 5 ? 0xFFFFu : 0xFFFFFFu;
      if (field != (dataRecords_ & mask))
        return Stop(strf("count record says %u data records, found %u", field, dataRecords_));
      complete_ = true;
    } else if (type >= 7) {
      return Complete();
    }
    // S0: header text, nothing to check beyond the record itself
    return true;
  }

 private:
  uint32_t dataRecords_ = 0;
};

}  // namespace

struct ObjTextReader::State {
  virtual ~State() = default;
  virtual bool Feed(std::string_view piece) = 0;
  virtual ObjResult Finish(uint32_t& start, uint32_t& end) = 0;
};

namespace {

template <class Parser>
struct StateOf final : ObjTextReader::State {
  StateOf(uint32_t base, uint8_t* buffer, std::size_t capacity) : parser(base, buffer, capacity) {}
  bool Feed(std::string_view piece) override { return parser.Feed(piece); }
  ObjResult Finish(uint32_t& start, uint32_t& end) override { return parser.Finish(start, end); }
  Parser parser;
};

}  // namespace

ObjTextReader::ObjTextReader(ObjTextFormat format, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity) {
  if (format == ObjTextFormat::Hex)
    state_ = std::make_unique<StateOf<HexParser>>(baseAddress, buffer, capacity);
  else
    state_ = std::make_unique<StateOf<SrecParser>>(baseAddress, buffer, capacity);
}

ObjTextReader::~ObjTextReader() = default;

bool ObjTextReader::Feed(std::string_view piece) { return state_->Feed(piece); }

ObjResult ObjTextReader::Finish(uint32_t& start, uint32_t& end) { return state_->Finish(start, end); }

ObjResult ParseHexText(std::string_view text, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                       uint32_t& start, uint32_t& end) {
  return Guarded([&] {
    HexParser parser(baseAddress, buffer, capacity);
    parser.Feed(text);
    return parser.Finish(start, end);
  });
}

ObjResult ParseSrecText(std::string_view text, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                        uint32_t& start, uint32_t& end) {
  return Guarded([&] {
    SrecParser parser(baseAddress, buffer, capacity);
    parser.Feed(text);
    return parser.Finish(start, end);
  });
}

}  // namespace vx
