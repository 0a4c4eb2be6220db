// S-record reader: record types, address widths, count records and errors.
#include <gtest/gtest.h>

#include "tests/objfile/objtest.h"

namespace vx::test {
namespace {

// End record with address 0: the bytes 03 00 00 sum to 3, and the complement of 3 ends in FC.
const std::string kS9 = "S9030000FC";

// A text that must parse. Ranges are absolute addresses with the last one included, not offsets
// into the buffer. The bytes from `at` on are compared with the buffer, so that stretch must lie
// inside base and capacity.
struct GoodCase {
  const char* name;
  std::string text;
  uint32_t base;
  std::size_t capacity;
  std::vector<AddressRange> stored;
  std::vector<AddressRange> dropped;
  uint32_t at;  // first address of `bytes`
  std::vector<uint8_t> bytes;
  // The default lets rows without repeated addresses leave this out, and still checks that no
  // overlap is reported for them.
  std::vector<AddressRange> overlapped = {};  // addresses given twice
};

// The last row shows how a record is split at the destination's edges. Base 0x08000000 with
// capacity 0x14 ends at 0x08000013. The first record puts 1 to 8 at 0x07FFFFFC, so 1 to 4 are
// dropped and 5 to 8 land at the base, hence Seq(4, 5). The second starts at 0x08000010: four
// bytes fit and four are dropped.
std::vector<GoodCase> GoodCases() {
  // An address width limits only where a record starts: S1 data from 0xFFFC runs on to 0x10003.
  // Only the 32-bit address space wraps, so S3 data from 0xFFFFFFFC continues at 0, which lies
  // below that row's base and is dropped. In the overwriting row the records cover 0x100-0x107 and
  // 0x106-0x109; the two shared addresses are reported as overlapped and hold the later record's
  // E0 and E1.
  return {
      {"S1 with 16-bit address", Join({SRecord(1, 0x1234, Seq(4, 1)), kS9}), 0x1230, 16, {{0x1234, 0x1237}}, {},
       0x1234, Seq(4, 1)},
      {"S2 with 24-bit address", Join({SRecord(2, 0x123456, Seq(4, 1)), SRecord(8, 0, {})}), 0x123450, 16,
       {{0x123456, 0x123459}}, {}, 0x123456, Seq(4, 1)},
      {"S3 with 32-bit address", Join({SRecord(3, 0x08000000, Seq(16)), SRecord(7, 0x08000000, {})}), 0x08000000,
       16, {{0x08000000, 0x0800000F}}, {}, 0x08000000, Seq(16)},
      {"published example record", Join({"S1137AF00A0A0D0000000000000000000000000061", kS9}), 0x7AF0, 16,
       {{0x7AF0, 0x7AFF}}, {}, 0x7AF0, {0x0A, 0x0A, 0x0D, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"header record", Join({SRecord(0, 0, {'H', 'D', 'R'}), SRecord(1, 0, {7}), kS9}), 0, 1, {{0, 0}}, {}, 0, {7}},
      {"S5 counts the data records",
       Join({SRecord(0, 0, {'x'}), SRecord(1, 0, {1}), SRecord(1, 1, {2}), SRecord(1, 2, {3}), SRecord(5, 3, {}),
             kS9}),
       0, 3, {{0, 2}}, {}, 0, {1, 2, 3}},
      {"S6 counts the data records", Join({SRecord(3, 0, {1}), SRecord(3, 1, {2}), SRecord(6, 2, {}), kS9}), 0, 2,
       {{0, 1}}, {}, 0, {1, 2}},
      {"a count record as the last record ends the file", Join({SRecord(3, 0, {1}), SRecord(5, 1, {})}), 0, 1,
       {{0, 0}}, {}, 0, {1}},
      {"S1 data runs on past 0xFFFF", Join({SRecord(1, 0xFFFC, Seq(8, 1)), kS9}), 0xFFF0, 0x20, {{0xFFFC, 0x10003}},
       {}, 0xFFFC, Seq(8, 1)},
      {"S3 data wraps at 4 GiB", Join({SRecord(3, 0xFFFFFFFC, Seq(8, 1)), kS9}), 0xFFFFFFF0, 0x20,
       {{0xFFFFFFFC, 0xFFFFFFFF}}, {{0, 3}}, 0xFFFFFFFC, Seq(4, 1)},
      {"CRLF, blank lines, trailing blanks, lower case",
       "\r\n" + SRecord(1, 0, {0xAB}) + "  \r\n\t\r\nS1050001abcd81\r\n" + kS9 + "\r\n", 0, 3, {{0, 2}}, {}, 0,
       {0xAB, 0xAB, 0xCD}},
      {"a later record overwrites", Join({SRecord(3, 0x100, Seq(8)), SRecord(3, 0x106, Seq(4, 0xE0)), kS9}), 0x100,
       16, {{0x100, 0x109}}, {}, 0x104, {4, 5, 0xE0, 0xE1, 0xE2, 0xE3}, {{0x106, 0x107}}},
      {"lines after the termination record are not read", Join({SRecord(1, 0, {1}), kS9, "junk"}), 0, 1, {{0, 0}},
       {}, 0, {1}},
      {"bytes outside the destination are dropped",
       Join({SRecord(3, 0x07FFFFFC, Seq(8, 1)), SRecord(3, 0x08000010, Seq(8, 9)), kS9}), 0x08000000, 0x14,
       {{0x08000000, 0x08000003}, {0x08000010, 0x08000013}}, {{0x07FFFFFC, 0x07FFFFFF}, {0x08000014, 0x08000017}},
       0x08000000, Seq(4, 5)},
  };
}

TEST(SrecReader, ReadsValidFiles) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.name);
    const Loaded l = ParseSrec(c.text, c.base, c.capacity);
    EXPECT_TRUE(SameInPieces(ObjTextFormat::Srec, c.text, c.base, c.capacity));
    // ASSERT leaves the whole test, so a refused text also ends the run over the rows after it.
    ASSERT_TRUE(l.r.ok) << l.r.message << " (line " << l.r.line << ")";
    EXPECT_EQ(l.r.stored, c.stored) << Ranges(l.r.stored);
    EXPECT_EQ(l.r.dropped, c.dropped) << Ranges(l.r.dropped);
    EXPECT_EQ(l.r.overlapped, c.overlapped) << Ranges(l.r.overlapped);
    EXPECT_TRUE(Consistent(l, c.base));
    // Turns the absolute address into a buffer offset: at 0x1234 with base 0x1230 the comparison
    // starts at offset 4.
    const auto from = l.buf.begin() + (c.at - c.base);
    EXPECT_EQ(std::vector<uint8_t>(from, from + static_cast<long>(c.bytes.size())), c.bytes);
  }
}

// A text that must be refused. line counts from 1, and 0 means the error belongs to no single
// line, as when the text ends without an end record. message is only a part of the expected
// wording.
struct BadCase {
  const char* name;
  std::string text;
  unsigned line;
  const char* message;
};

// Most rows break one rule and keep the rest valid, so that the intended check is the one that
// answers. SRaw computes a correct checksum for payloads of the wrong width, which SRecord cannot
// produce. In the row with byte count 0x14 the checksum is 60 instead of 61 to match the raised
// count, leaving only 20 against 19 bytes as the error.
std::vector<BadCase> BadCases() {
  const std::string good = SRecord(1, 0, Seq(4, 1));
  // Columns count from 1 with the 'S' included, so the 'g' before the last digit of a 42-character
  // record is at 41. In the long line, 600 digits make 300 bytes: the count byte 00 and 299 after
  // it. A count record ends the file only when it is the last record; with data after it, an end
  // record is needed again.
  return {
      {"missing S", Join({"X1137AF00A0A0D0000000000000000000000000061", kS9}), 1, "does not start with 'S'"},
      {"S alone", Join({"S", kS9}), 1, "record too short"},
      {"reserved S4", Join({SRaw(4, {0, 0}), kS9}), 1, "unknown record type S4"},
      {"type is no digit", Join({"SX030000FC", kS9}), 1, "unknown record type SX"},
      {"non-hex character", Join({good, "S1137AF00A0A0D00000000000000000000000000g1", kS9}), 2,
       "bad character 'g' at column 41"},
      {"odd number of digits", Join({"S1137AF00A0A0D000000000000000000000000006", kS9}), 1,
       "odd number of hex digits (39)"},
      {"no checksum", Join({"S103", kS9}), 1, "record too short (1 bytes, at least 2)"},
      {"byte count larger than the record", Join({"S1147AF00A0A0D0000000000000000000000000060", kS9}), 1,
       "byte count 20 does not match the 19 bytes after it"},
      {"line far longer than any record", Join({"S1" + std::string(600, '0'), kS9}), 1,
       "byte count 0 does not match the 299 bytes after it"},
      {"checksum", Join({"S1137AF00A0A0D0000000000000000000000000062", kS9}), 1, "checksum 0x62, expected 0x61"},
      {"S1 with a 1-byte address", Join({SRaw(1, {0x12}), kS9}), 1, "S1 record too short for its 2-byte address"},
      {"S2 with a 2-byte address", Join({SRaw(2, {0x12, 0x34}), kS9}), 1, "S2 record too short for its 3-byte address"},
      {"S3 with a 3-byte address", Join({SRaw(3, {1, 2, 3}), kS9}), 1, "S3 record too short for its 4-byte address"},
      {"S0 without its address", Join({SRaw(0, {0}), kS9}), 1, "S0 record too short for its 2-byte address"},
      {"S9 with data", Join({good, SRaw(9, {0, 0, 1})}), 2, "S9 record must hold only a 2-byte field, not 3 bytes"},
      {"S8 short", Join({good, SRaw(8, {0, 0})}), 2, "S8 record must hold only a 3-byte field, not 2 bytes"},
      {"S7 short", Join({good, SRaw(7, {0, 0, 0})}), 2, "S7 record must hold only a 4-byte field, not 3 bytes"},
      {"S5 with a 3-byte field", Join({good, SRaw(5, {0, 0, 1}), kS9}), 2,
       "S5 record must hold only a 2-byte field, not 3 bytes"},
      {"S5 count too high", Join({good, good, SRecord(5, 3, {}), kS9}), 3, "count record says 3 data records, found 2"},
      {"S5 count too low", Join({good, good, SRecord(5, 1, {}), kS9}), 3, "count record says 1 data records, found 2"},
      {"S6 count wrong", Join({good, SRecord(6, 0, {}), kS9}), 2, "count record says 0 data records, found 1"},
      {"headers are not counted", Join({SRecord(0, 0, {'h'}), good, SRecord(5, 2, {}), kS9}), 3,
       "count record says 2 data records, found 1"},
      {"no termination record", Join({SRecord(0, 0, {'h'}), good}), 0, "no end record"},
      {"bad record after a count record", Join({good, SRecord(5, 1, {}), "junk"}), 3, "does not start with 'S'"},
      {"data after the last count record", Join({good, SRecord(5, 1, {}), good}), 0, "no end record"},
      {"empty file", "", 0, "no end record"},
      {"line numbers count blank lines", Join({good, "", " ", "S1", kS9}, "\r\n"), 4, "record too short"},
  };
}

TEST(SrecReader, RefusesBadRecords) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.name);
    // The destination covers 0 to 15, so the four bytes of a good record at address 0 are stored
    // rather than dropped.
    const Loaded l = ParseSrec(c.text, 0, 16);
    EXPECT_TRUE(SameInPieces(ObjTextFormat::Srec, c.text, 0, 16));
    EXPECT_FALSE(l.r.ok);
    EXPECT_EQ(l.r.line, c.line);
    EXPECT_NE(l.r.message.find(c.message), std::string::npos) << "message: " << l.r.message;
    // Holds after a refusal as well: whatever was stored before the bad line must agree with the
    // reported ranges.
    EXPECT_TRUE(Consistent(l, 0));
  }
}

// The count field is as wide as the record allows; past that it holds the count's low bits.
TEST(SrecReader, CountRecordHoldsTheLowBitsOfLargeCounts) {
  std::vector<std::string> lines;
  // Each record writes one byte to address 0, so a destination of one byte is enough. The last
  // index is 0x10001, whose low byte 1 is what remains in the buffer.
  for (unsigned i = 0; i < 0x10002; ++i) lines.push_back(SRecord(1, 0, {static_cast<uint8_t>(i)}));
  // 0x10002 records do not fit the 2-byte field of S5, which keeps 0x0002. The 3-byte field of S6
  // below holds the full number, and both must be accepted in the same file.
  lines.push_back(SRecord(5, 2, {}));
  lines.push_back(SRecord(6, 0x10002, {}));
  lines.push_back(kS9);
  const Loaded l = ParseSrec(Join(lines), 0, 1);
  ASSERT_TRUE(l.r.ok) << l.r.message << " (line " << l.r.line << ")";
  EXPECT_EQ(l.buf[0], 1u);  // the last record's byte
}

TEST(SrecReader, FileFunctionReadsTheFile) {
  TempDir dir;
  WriteFile(dir.Path("a.s19"), Join({SRecord(0, 0, {'h'}), SRecord(1, 0x10, Seq(4, 1)), kS9}, "\r\n"));
  std::vector<uint8_t> buf(32, 0xFF);
  uint32_t start = 0, end = 0;
  ObjResult r = ReadSRecords(dir.Path("a.s19"), 0, buf.data(), buf.size(), start, end);
  ASSERT_TRUE(r.ok) << r.message;
  // Both addresses are inclusive: four bytes from 0x10 end at 0x13, not 0x14.
  EXPECT_EQ(start, 0x10u);
  EXPECT_EQ(end, 0x13u);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 0x10, buf.begin() + 0x14), Seq(4, 1));
  // A file that does not exist comes back as a failed result with a message, not as an exception.
  r = ReadSRecords(dir.Path("none.s19"), 0, buf.data(), buf.size(), start, end);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("cannot open"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace vx::test
