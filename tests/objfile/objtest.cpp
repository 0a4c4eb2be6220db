/*
 * Builds text for the HEX and S-record readers, runs the readers on it and checks what they
 * report. Record text grows from bytes upward: HexRecord goes through HexLine and SRecord through
 * SRaw, each adding its own kind of checksum. ParseHex and ParseSrec return a Loaded, whose buffer
 * fill and start/end markers let Consistent tell what the reader wrote. SameInPieces compares such
 * a one-call result with a reader fed bit by bit. The remaining helpers deal with files, temporary
 * folders and outside commands.
 */
#include "tests/objfile/objtest.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace vx::test {

namespace fs = std::filesystem;

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  // The standard fixes the output of mt19937, so a seed gives the same bytes on every run; each
  // draw supplies only its low eight bits.
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    dir_ = fs::temp_directory_path() / ("vx-objfile-" + std::to_string(rd()));
    // create_directory returns false when the name already exists, so the loop draws another
    // number. Other failures throw and end the loop.
    if (fs::create_directory(dir_)) break;
  }
}

TempDir::~TempDir() {
  // With an error_code a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string ReadFile(const std::string& path) {
  // Binary mode keeps CR and other bytes as they are. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool HaveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    // An empty PATH entry stands for the current folder.
    const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
    if (fs::is_regular_file(p, ec) &&
        (fs::status(p, ec).permissions() & fs::perms::owner_exec) != fs::perms::none)
      return true;
  }
  return false;
}

int Run(const std::string& command, const std::string& log) {
  // The order matters: stdout is sent to the log first, then stderr is pointed at the same place,
  // so both end up there.
  const std::string full = command + " >" + log + " 2>&1";
  return std::system(full.c_str());
}

namespace {

template <class F>
Loaded Parse(F parse, std::string_view text, uint32_t base, std::size_t capacity, uint8_t fill) {
  // start and end keep their 0xDEADBEEF defaults unless the parser sets them; Consistent relies on
  // that to see whether they were touched.
  Loaded l;
  l.buf.assign(capacity, fill);
  l.r = parse(text, base, l.buf.data(), l.buf.size(), l.start, l.end);
  return l;
}

std::string Hex2(unsigned b) {
  char s[3];
  // The mask lets callers pass a whole running sum or its complement; only the low byte is
  // printed.
  std::snprintf(s, sizeof s, "%02X", b & 0xFF);
  return s;
}

}  // namespace

Loaded ParseHex(std::string_view text, uint32_t base, std::size_t capacity, uint8_t fill) {
  return Parse(&ParseHexText, text, base, capacity, fill);
}

Loaded ParseSrec(std::string_view text, uint32_t base, std::size_t capacity, uint8_t fill) {
  return Parse(&ParseSrecText, text, base, capacity, fill);
}

std::string HexLine(const std::vector<uint8_t>& bytes) {
  unsigned sum = 0;
  std::string s = ":";
  for (unsigned b : bytes) {
    sum += b;
    s += Hex2(b);
  }
  // The checksum makes all bytes add up to 0 modulo 256: 00 00 00 01 sums to 1 and gets FF. If the
  // low byte of the sum is 0, the result 0x100 prints as 00.
  return s + Hex2(0x100 - (sum & 0xFF));
}

std::string HexRecord(unsigned type, unsigned offset, const std::vector<uint8_t>& data) {
  // The byte count is one byte, so at most 255 data bytes give a valid record. The offset goes
  // high byte first.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                                static_cast<uint8_t>(offset), static_cast<uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  return HexLine(bytes);
}

std::string SRaw(unsigned type, const std::vector<uint8_t>& payload) {
  // The byte count covers the payload and the checksum byte, and is itself part of the sum. Type 1
  // with payload 00 00 07 has count 4 and sum 0x0B, whose complement ends in F4: S104000007F4.
  unsigned sum = static_cast<unsigned>(payload.size() + 1);
  std::string s = "S";
  s += static_cast<char>('0' + type);
  s += Hex2(sum);
  for (unsigned b : payload) {
    sum += b;
    s += Hex2(b);
  }
  return s + Hex2(~sum);
}

std::string SRecord(unsigned type, uint32_t address, const std::vector<uint8_t>& data) {
  // Address bytes by record type, indexed without a check, so type must be 0 to 9. For types 5 and
  // 6 the address argument carries the record count.
  static const unsigned kWidth[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  std::vector<uint8_t> payload;
  // High byte first: with width 2, 0x1234 is shifted by 8 and then by 0, giving 12 34. Bits above
  // the width are cut off.
  for (unsigned i = kWidth[type]; i-- > 0;) payload.push_back(static_cast<uint8_t>(address >> (8 * i)));
  payload.insert(payload.end(), data.begin(), data.end());
  return SRaw(type, payload);
}

std::vector<uint8_t> Seq(std::size_t n, uint8_t from) {
  std::vector<uint8_t> v(n);
  // Values wrap after 255, so long sequences repeat.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

std::string Join(const std::vector<std::string>& lines, const std::string& eol) {
  std::string s;
  for (const auto& l : lines) s += l + eol;
  return s;
}

::testing::AssertionResult Consistent(const Loaded& l, uint32_t base, uint8_t fill) {
  std::vector<bool> inStored(l.buf.size(), false);
  for (const auto& r : l.r.stored) {
    if (r.first < base || uint64_t{r.last} - base >= l.buf.size())
      return ::testing::AssertionFailure() << "stored range outside the destination: " << Ranges(l.r.stored);
    // The counter has 64 bits so that a range ending at 0xFFFFFFFF still ends the loop.
    for (uint64_t a = r.first; a <= r.last; ++a) inStored[a - base] = true;
  }
  for (std::size_t i = 0; i < l.buf.size(); ++i)
    if (!inStored[i] && l.buf[i] != fill)
      return ::testing::AssertionFailure() << "byte at offset " << i << " written outside the stored ranges";
  // With nothing stored, both markers must be intact. Otherwise start and end must match the first
  // and last range, which also requires stored to be in ascending order.
  if (l.r.stored.empty()) {
    if (l.start != 0xDEADBEEF || l.end != 0xDEADBEEF)
      return ::testing::AssertionFailure() << "start/end changed though nothing was stored";
  } else if (l.start != l.r.stored.front().first || l.end != l.r.stored.back().last) {
    return ::testing::AssertionFailure() << "start/end " << l.start << "/" << l.end << " vs " << Ranges(l.r.stored);
  }
  // Dropped bytes count as seen too, so a file lying wholly outside the destination still has any
  // set.
  const bool seen = !l.r.stored.empty() || !l.r.dropped.empty();
  if (seen != l.r.any) return ::testing::AssertionFailure() << "any = " << l.r.any << " but data seen = " << seen;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameInPieces(ObjTextFormat format, std::string_view text, uint32_t base,
                                        std::size_t capacity) {
  const Loaded whole = format == ObjTextFormat::Hex ? ParseHex(text, base, capacity) : ParseSrec(text, base, capacity);
  for (const std::size_t size : {1, 2, 3, 7, 44, 1000}) {
    Loaded l;
    // The fill must equal the default of ParseHex and ParseSrec, or the buffers would differ in
    // bytes no record touched.
    l.buf.assign(capacity, 0xFF);
    ObjTextReader reader(format, base, l.buf.data(), l.buf.size());
    // After a refused piece feeding stops, and Finish must still report the same error as the
    // single call. An empty text is never fed, so Finish alone has to give its result.
    for (std::size_t at = 0; at < text.size(); at += size)
      if (!reader.Feed(text.substr(at, size))) break;
    l.r = reader.Finish(l.start, l.end);
    if (l.r.ok != whole.r.ok || l.r.line != whole.r.line || l.r.message != whole.r.message ||
        l.r.any != whole.r.any || !(l.r.stored == whole.r.stored) || !(l.r.dropped == whole.r.dropped) ||
        !(l.r.overlapped == whole.r.overlapped) || l.r.endLine != whole.r.endLine ||
        l.r.unreadLine != whole.r.unreadLine || l.r.byteOrderMark != whole.r.byteOrderMark ||
        l.buf != whole.buf || l.start != whole.start || l.end != whole.end)
      return ::testing::AssertionFailure() << "pieces of " << size << " give \"" << l.r.message << "\" line "
                                           << l.r.line << ", one call \"" << whole.r.message << "\" line "
                                           << whole.r.line;
  }
  return ::testing::AssertionSuccess();
}

std::string Ranges(const std::vector<AddressRange>& ranges) {
  std::string s;
  // The longest item, two 8-digit addresses, takes 24 characters and the terminating null.
  char item[40];
  for (const auto& r : ranges) {
    std::snprintf(item, sizeof item, "[0x%X-0x%X] ", r.first, r.last);
    s += item;
  }
  return s.empty() ? "none" : s;
}

}  // namespace vx::test
