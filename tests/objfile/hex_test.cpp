// Intel HEX reader: records, addressing, destination limits and errors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "tests/objfile/objtest.h"

namespace vx::test {
namespace {

// Feeds an Intel HEX reader small texts built from single records and compares the outcome with
// hand-worked address ranges and bytes. Two tables drive two loops: rows that must parse, checked
// by stored, dropped and overlapped ranges, and rows that must be refused at a given line with a
// given message. The remaining tests alter one character at a time in a long record, check that a
// failure keeps the data read before it, and call the file function on real paths. Ranges include
// both end addresses, and a buffer index is the address minus the base passed to the reader.
const std::string kEof = ":00000001FF";

// Expected contents at an absolute address, as the file gives it; the test subtracts the base of
// the case to find the place in the buffer.
struct Bytes {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

struct GoodCase {
  const char* name;
  std::string text;
  // Address that buffer index 0 stands for. With capacity it bounds the destination: base
  // 0x08000000 and capacity 32 accept 0x08000000 to 0x0800001F.
  uint32_t base;
  std::size_t capacity;
  // Ranges are listed in ascending order with neighbours merged, whatever order the records came
  // in, because the test compares the whole vector.
  std::vector<AddressRange> stored;
  std::vector<AddressRange> dropped;
  std::vector<Bytes> expect;
  // Overlapped addresses also stay in stored, since the later bytes replace the earlier ones. The
  // default lets rows without repeats leave the field out.
  std::vector<AddressRange> overlapped = {};  // addresses given twice
};

// The two address modes differ at a 64 KiB edge. After segment record 0x1000 the base is 0x10000,
// so eight bytes at offset 0xFFFC fill 0x1FFFC to 0x1FFFF and then wrap to 0x10000 to 0x10003.
// After a linear record of 0 the same eight bytes run straight on from 0xFFFC to 0x10003. A linear
// address wraps only at 4 GiB: from 0xFFFFFFFC four bytes are stored and the other four land at 0
// to 3, which is outside the destination even though the buffer has room left.
std::vector<GoodCase> GoodCases() {
  // Clipping works by byte, not by record. With base 0x08000000 and capacity 32, sixteen bytes
  // from 0x07FFFFF8 lose their first eight, so the buffer begins with values 8 to 15; twenty-four
  // bytes from 0x08000010 lose the eight from 0x08000020 on. For overlaps, the record at 0x30 with
  // 0x14 bytes reaches 0x43 and so repeats 0x40 to 0x43 of an earlier record, where its bytes 0xD0
  // to 0xD3 win.
  return {
      {"data at 0", Join({HexRecord(0, 0, Seq(16)), kEof}), 0, 64, {{0, 15}}, {}, {{0, Seq(16)}}},
      {"published example record",
       Join({":10010000214601360121470136007EFE09D2190140", kEof}),
       0x100,
       16,
       {{0x100, 0x10F}},
       {},
       {{0x100, {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01}}}},
      {"extended linear address", Join({":020000040800F2", HexRecord(0, 0x0010, Seq(4, 0xA0)), kEof}), 0x08000000,
       0x100, {{0x08000010, 0x08000013}}, {}, {{0x08000010, Seq(4, 0xA0)}}},
      {"extended segment address", Join({HexRecord(2, 0, {0x12, 0x34}), HexRecord(0, 5, Seq(3, 7)), kEof}), 0x12340,
       0x10, {{0x12345, 0x12347}}, {}, {{0x12345, Seq(3, 7)}}},
      {"segment offset wraps inside its segment",
       Join({HexRecord(2, 0, {0x10, 0x00}), HexRecord(0, 0xFFFC, Seq(8, 1)), kEof}),
       0x10000,
       0x10000,
       {{0x10000, 0x10003}, {0x1FFFC, 0x1FFFF}},
       {},
       {{0x1FFFC, Seq(4, 1)}, {0x10000, Seq(4, 5)}}},
      {"linear offset runs on past 64 KiB", Join({HexRecord(4, 0, {0, 0}), HexRecord(0, 0xFFFC, Seq(8, 1)), kEof}),
       0xFFF0, 0x20, {{0xFFFC, 0x10003}}, {}, {{0xFFFC, Seq(8, 1)}}},
      {"linear address wraps at 4 GiB; destination reaching past it",
       Join({HexRecord(4, 0, {0xFF, 0xFF}), HexRecord(0, 0xFFFC, Seq(8, 1)), kEof}),
       0xFFFFFFF0,
       0x20,
       {{0xFFFFFFFC, 0xFFFFFFFF}},
       {{0, 3}},
       {{0xFFFFFFFC, Seq(4, 1)}}},
      {"linear record after a segment record",
       Join({HexRecord(2, 0, {0x10, 0}), HexRecord(4, 0, {0, 2}), HexRecord(0, 0, {9}), kEof}), 0x20000, 4,
       {{0x20000, 0x20000}}, {}, {{0x20000, {9}}}},
      {"start address records are accepted",
       Join({HexRecord(3, 0, {0, 0, 0x12, 0x34}), HexRecord(5, 0, {8, 0, 0, 1}), HexRecord(0, 0, {1, 2}), kEof}), 0,
       2, {{0, 1}}, {}, {{0, {1, 2}}}},
      {"CRLF, blank lines, trailing blanks, lower case",
       "\r\n" + HexRecord(0, 0, {0xAB, 0xCD}) + " \t\r\n\r\n   \r\n:02000200abcd84\r\n" + kEof + "\r\n", 0, 4,
       {{0, 3}}, {}, {{0, {0xAB, 0xCD, 0xAB, 0xCD}}}},
      {"no line end after the end record", HexRecord(0, 0, {1}) + "\n" + kEof, 0, 1, {{0, 0}}, {}, {{0, {1}}}},
      {"lines after the end record are not read", Join({HexRecord(0, 0, {1}), kEof, "not a record"}), 0, 1,
       {{0, 0}}, {}, {{0, {1}}}},
      {"a later record overwrites", Join({HexRecord(0, 0, Seq(8)), HexRecord(0, 4, std::vector<uint8_t>(8, 0xEE)), kEof}),
       0, 16, {{0, 11}}, {}, {{0, Seq(4)}, {4, std::vector<uint8_t>(8, 0xEE)}}, {{4, 7}}},
      {"the same records twice",
       Join({HexRecord(0, 0, Seq(16)), HexRecord(0, 0x10, Seq(16)), HexRecord(0, 0, Seq(16, 0x80)),
             HexRecord(0, 0x10, Seq(16, 0x90)), kEof}),
       0, 0x20, {{0, 0x1F}}, {}, {{0, Seq(32, 0x80)}}, {{0, 0x1F}}},
      {"overlaps met out of address order are merged",
       Join({HexRecord(0, 0x40, Seq(16)), HexRecord(0, 0, Seq(16)), HexRecord(0, 0x48, Seq(4, 0xA0)),
             HexRecord(0, 0x08, Seq(16, 0xB0)), HexRecord(0, 0x30, Seq(0x14, 0xC0)), kEof}),
       0, 0x50, {{0, 0x17}, {0x30, 0x4F}}, {}, {{0x08, Seq(16, 0xB0)}, {0x40, Seq(4, 0xD0)}},
       {{0x08, 0x0F}, {0x40, 0x43}, {0x48, 0x4B}}},
      {"descending records merge into one range",
       Join({HexRecord(0, 0x20, Seq(16)), HexRecord(0, 0x10, Seq(16)), HexRecord(0, 0, Seq(16)), kEof}), 0, 0x30,
       {{0, 0x2F}}, {}, {{0x20, Seq(16)}}},
      {"empty data record", Join({HexRecord(0, 0x10, {}), kEof}), 0, 0x20, {}, {}, {}},
      {"bytes outside the destination are dropped, not stored",
       Join({HexRecord(4, 0, {0x07, 0xFF}), HexRecord(0, 0xFFF8, Seq(16)), HexRecord(4, 0, {0x08, 0x00}),
             HexRecord(0, 0x0010, Seq(24, 0x40)), kEof}),
       0x08000000,
       32,
       {{0x08000000, 0x08000007}, {0x08000010, 0x0800001F}},
       {{0x07FFFFF8, 0x07FFFFFF}, {0x08000020, 0x08000027}},
       {{0x08000000, Seq(8, 8)}, {0x08000010, Seq(16, 0x40)}}},
      {"everything dropped leaves start and end alone", Join({HexRecord(0, 0x100, Seq(4)), kEof}), 0, 0x100, {},
       {{0x100, 0x103}}, {}},
      {"no destination at all", Join({HexRecord(0, 0, Seq(4)), kEof}), 0, 0, {}, {{0, 3}}, {}},
  };
}

TEST(HexReader, ReadsValidFiles) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.name);
    const Loaded l = ParseHex(c.text, c.base, c.capacity);
    EXPECT_TRUE(SameInPieces(ObjTextFormat::Hex, c.text, c.base, c.capacity));
    // A failed ASSERT leaves the whole test, so the rows after it are not run; the trace names the
    // row that stopped it. The EXPECT checks let the loop go on.
    ASSERT_TRUE(l.r.ok) << l.r.message << " (line " << l.r.line << ")";
    EXPECT_EQ(l.r.stored, c.stored) << Ranges(l.r.stored);
    EXPECT_EQ(l.r.dropped, c.dropped) << Ranges(l.r.dropped);
    EXPECT_EQ(l.r.overlapped, c.overlapped) << Ranges(l.r.overlapped);
    EXPECT_TRUE(Consistent(l, c.base));
    // Every expected piece must lie inside the destination, because the iterators below are not
    // range checked. For base 0x10000 the piece at 0x1FFFC starts at index 0xFFFC and ends exactly
    // at the capacity of 0x10000.
    for (const Bytes& b : c.expect)
      EXPECT_EQ(std::vector<uint8_t>(l.buf.begin() + (b.address - c.base),
                                     l.buf.begin() + (b.address - c.base) + static_cast<long>(b.bytes.size())),
                b.bytes)
          << "at 0x" << std::hex << b.address;
  }
}

struct BadCase {
  const char* name;
  std::string text;
  // Lines count from 1. Zero marks an error that belongs to no line, which here is the missing end
  // record.
  unsigned line;
  const char* message;  // expected part of the message
};

// Columns count from 1 with the colon as column 1, so the blank after eight digits is at column
// 10. A record has five bytes besides its data: count, two for the address, type and checksum.
// That is why 600 digits, or 300 bytes, are reported as 295 data bytes. The rows also fix which
// error wins: in the overlong line with a Z, the bad character is reported rather than the byte
// count.
std::vector<BadCase> BadCases() {
  const std::string good = HexRecord(0, 0, Seq(4, 1));
  return {
      {"missing colon", Join({"10010000214601360121470136007EFE09D2190140", kEof}), 1, "does not start with ':'"},
      {"leading blank", Join({" " + good, kEof}), 1, "does not start with ':'"},
      {"non-hex character", Join({good, ":10010000214601360121470136007EFE09D21901G0", kEof}), 2,
       "bad character 'G' at column 42"},
      {"blank inside a record", Join({":04000000 01020304F2", kEof}), 1, "bad character 0x20 at column 10"},
      {"lone CR inside a record", Join({":04000000\r01020304F2", kEof}), 1, "bad character 0x0D at column 10"},
      {"odd number of digits", Join({":0400000001020304F", kEof}), 1, "odd number of hex digits (17)"},
      {"too short for a record", Join({":00000001", kEof}), 1, "record too short (4 bytes, at least 5)"},
      {"byte count larger than the data", Join({HexLine({5, 0, 0, 0, 1, 2, 3, 4}), kEof}), 1,
       "byte count 5 does not match the 4 data bytes"},
      {"byte count smaller than the data", Join({HexLine({3, 0, 0, 0, 1, 2, 3, 4}), kEof}), 1,
       "byte count 3 does not match the 4 data bytes"},
      {"line far longer than any record", Join({":" + std::string(600, '0'), kEof}), 1,
       "byte count 0 does not match the 295 data bytes"},
      {"bad character in an overlong line", Join({":" + std::string(600, '0') + "Z0", kEof}), 1,
       "bad character 'Z' at column 602"},
      {"checksum", Join({":10010000214601360121470136007EFE09D2190141", kEof}), 1, "checksum 0x41, expected 0x40"},
      {"unknown record type", Join({HexRecord(6, 0, {}), kEof}), 1, "unknown record type 06"},
      {"end record with data", Join({HexRecord(1, 0, {0})}), 1, "record type 01 must hold 0 data bytes, not 1"},
      {"segment record size", Join({HexRecord(2, 0, {1}), kEof}), 1, "record type 02 must hold 2 data bytes, not 1"},
      {"start segment record size", Join({HexRecord(3, 0, {1, 2}), kEof}), 1,
       "record type 03 must hold 4 data bytes, not 2"},
      {"linear record size", Join({HexRecord(4, 0, {1, 2, 3}), kEof}), 1,
       "record type 04 must hold 2 data bytes, not 3"},
      {"start linear record size", Join({HexRecord(5, 0, {1}), kEof}), 1,
       "record type 05 must hold 4 data bytes, not 1"},
      {"no end record", Join({good}), 0, "no end record"},
      {"empty file", "", 0, "no end record"},
      {"only blank lines", "\r\n \n\t\n", 0, "no end record"},
      {"line numbers count blank lines", Join({good, "", "  ", "garbage", kEof}, "\r\n"), 4,
       "does not start with ':'"},
  };
}

TEST(HexReader, RefusesBadRecords) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    const Loaded l = ParseHex(c.text, 0, 16);
    EXPECT_TRUE(SameInPieces(ObjTextFormat::Hex, c.text, 0, 16));
    EXPECT_FALSE(l.r.ok);
    EXPECT_EQ(l.r.line, c.line);
    // Only a part of the message has to match, so the reader may add text around it, but changing
    // the quoted wording breaks these rows.
    EXPECT_NE(l.r.message.find(c.message), std::string::npos) << "message: " << l.r.message;
    EXPECT_TRUE(Consistent(l, 0));
  }
}

// Digits are decoded sixteen at a time and the rest one pair at a time: every character
// in every digit position of a 32-byte record, against what a digit must mean.
TEST(HexReader, EveryCharacterInEveryPositionOfALongRecord) {
  const std::string good = HexRecord(0, 0, Seq(32, 0xC3));
  // The record is 37 bytes long: count, two address bytes, type, 32 data bytes and checksum, hence
  // 74 digits. The fixed positions used below depend on this layout.
  ASSERT_EQ(good.size(), 1u + 74u);  // ':' and the digits
  const std::string hexDigits = "0123456789ABCDEFabcdef";
  // Index 0 is the colon, so index and digit number agree.
  for (std::size_t at = 1; at <= 74; ++at) {
    // Starting at 1 leaves out the null character, which strchr would also match through the
    // terminator of its string.
    for (unsigned ch = 1; ch < 256; ++ch) {
      const char c = static_cast<char>(ch);
      if (std::strchr("\n\r\t\v\f ", c)) continue;  // line ends and trailing blanks have their own rules
      std::string text = good;
      // Both sides go through unsigned char because toupper is undefined for negative values,
      // which characters from 0x80 up become where char is signed.
      if (std::toupper(static_cast<unsigned char>(text[at])) == std::toupper(static_cast<unsigned char>(c)) &&
          text[at] != c) {
        text[at] = c;  // the same digit in the other case
        const Loaded l = ParseHex(Join({text, kEof}), 0, 32);
        ASSERT_TRUE(l.r.ok) << at << " " << c << ": " << l.r.message;
        ASSERT_EQ(l.buf, Seq(32, 0xC3)) << at << " " << c;
        continue;
      }
      // Writing the same character back leaves a valid record, so there is no error to expect.
      if (text[at] == c) continue;
      text[at] = c;
      const Loaded l = ParseHex(Join({text, kEof}), 0, 32);
      ASSERT_FALSE(l.r.ok) << at << " " << c;
      if (hexDigits.find(c) == std::string::npos) {
        // The index counts from 0 and the column from 1: a bad first digit, at index 1, is
        // reported at column 2.
        ASSERT_NE(l.r.message.find("at column " + std::to_string(at + 1)), std::string::npos) << l.r.message;
        // Calling rfind with position 0 matches only at the start, so the message has to begin
        // with these words.
        ASSERT_EQ(l.r.message.rfind("bad character", 0), 0u) << l.r.message;
      } else if (at >= 9 && at <= 72) {
        // Digits 1 to 8 are the header, 9 to 72 the data and 73 to 74 the checksum. Replacing one
        // data digit changes the sum by 1 to 15, or by 16 times that, which is never a multiple of
        // 256, so the checksum has to catch it. For a wrong hex digit elsewhere only the refusal
        // is checked, because a changed count, for one, can fail for another reason first.
        ASSERT_EQ(l.r.message.rfind("checksum", 0), 0u) << at << " " << c << ": " << l.r.message;
      }
    }
  }
}

TEST(HexReader, StopsAtFirstBadRecordKeepingWhatCameBefore) {
  // The second record sums to 0x22 before its checksum, so 0xDE would be right and the 00 given is
  // wrong. The third record is valid and shows that reading does not resume after the error.
  const std::string text = Join({HexRecord(0, 0, Seq(4, 1)), ":040004000506070800",
                                 HexRecord(0, 8, Seq(4, 9)), kEof});
  const Loaded l = ParseHex(text, 0, 16);
  EXPECT_FALSE(l.r.ok);
  EXPECT_EQ(l.r.line, 2u);
  // Neither the four bytes of the bad record, at 4 to 7, nor the good ones at 8 to 11 may appear.
  EXPECT_EQ(l.r.stored, (std::vector<AddressRange>{{0, 3}}));
  EXPECT_EQ(l.start, 0u);
  EXPECT_EQ(l.end, 3u);
  EXPECT_TRUE(Consistent(l, 0));
}

TEST(HexReader, FileFunctionReportsOpenFailures) {
  TempDir dir;
  std::vector<uint8_t> buf(16);
  uint32_t start = 0, end = 0;
  ObjResult r = ReadIntelHex(dir.Path("missing.hex"), 0, buf.data(), buf.size(), start, end);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("cannot open"), std::string::npos) << r.message;
  r = ReadIntelHex(dir.Path(""), 0, buf.data(), buf.size(), start, end);
  EXPECT_FALSE(r.ok);
  // This failure must mention a directory, which keeps it distinct from the missing file above.
  EXPECT_NE(r.message.find("directory"), std::string::npos) << r.message;
}

TEST(HexReader, FileFunctionReadsTheFile) {
  TempDir dir;
  // The linear record sets the upper half to 0x0800, so offset 0x10 becomes 0x08000010, which is
  // index 0x10 in a buffer based at 0x08000000.
  WriteFile(dir.Path("a.hex"), Join({":020000040800F2", HexRecord(0, 0x10, Seq(4, 1)), kEof}, "\r\n"));
  std::vector<uint8_t> buf(64, 0xFF);
  uint32_t start = 0, end = 0;
  const ObjResult r = ReadIntelHex(dir.Path("a.hex"), 0x08000000, buf.data(), buf.size(), start, end);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(start, 0x08000010u);
  // The end is the address of the last byte stored, not one past it.
  EXPECT_EQ(end, 0x08000013u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 0x10, buf.begin() + 0x14), Seq(4, 1));
}

}  // namespace
}  // namespace vx::test
