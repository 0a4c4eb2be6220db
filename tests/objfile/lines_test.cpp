// What the HEX and S-record readers do with lines as such: the longest line they take,
// a byte-order mark, and what follows the end record.
#include <gtest/gtest.h>

#include "tests/objfile/objtest.h"

namespace vx::test {
namespace {

struct Format {
  const char* name;
  ObjTextFormat format;
  std::string good;     // a data record: 4 bytes at 0
  std::string longest;  // a record of the greatest byte count
  std::string end;
};

const Format kFormats[] = {
    {"HEX", ObjTextFormat::Hex, HexRecord(0, 0, Seq(4, 1)), HexRecord(0, 0, Seq(255)), ":00000001FF"},
    {"S-records", ObjTextFormat::Srec, SRecord(1, 0, Seq(4, 1)), SRecord(1, 0, Seq(252)), "S9030000FC"},
};

struct Case {
  const char* name;
  std::string text;
  unsigned line;    // of the refusal; 0 when the file reads
  const char* message;
  unsigned endLine, unreadLine;
  bool byteOrderMark = false;
};

std::vector<Case> Cases(const Format& f) {
  // The longest record padded with blanks and CR to the longest line taken.
  const std::string full = f.longest + std::string(1024 - 1 - f.longest.size(), ' ') + "\r";
  const char* overlong = "line longer than any record: more than 1024 characters";
  return {
      {"the longest record, blanks up to 1024 characters", Join({full, f.end}), 0, "", 2, 0},
      {"one blank more", Join({f.good, full.substr(0, 1023) + " \r", f.end}), 2, overlong, 0, 0},
      {"no line end after the first line", f.good + "\n" + std::string(5000, '0'), 2, overlong, 0, 0},
      {"a sparse file's zeros", std::string(4096, '\0'), 1, overlong, 0, 0},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + Join({f.good, f.end}), 0, "", 2, 0, true},
      {"byte-order mark alone on the first line", "\xEF\xBB\xBF\r\n" + Join({f.good, f.end}, "\r\n"), 0, "", 3, 0,
       true},
      {"byte-order mark inside the file", Join({f.good, "\xEF\xBB\xBF" + f.end}), 2, "record does not start with",
       0, 0},
      {"UTF-16 byte-order mark", "\xFF\xFE" + Join({f.good, f.end}), 1, "UTF-16 byte-order mark (FF FE)", 0, 0},
      {"a second file after the end record", Join({f.good, f.end, f.good, f.end}), 0, "", 2, 3},
      {"blank lines after the end record", Join({f.good, f.end, "", " \t\r"}), 0, "", 2, 0},
      {"something after the end record", Join({f.good, f.end, "", "\x1A"}), 0, "", 2, 4},
      {"an overlong line after the end record", Join({f.good, f.end, std::string(3000, 'x')}), 0, "", 2, 3},
      {"after an end record with no line end", f.good + "\n" + f.end, 0, "", 2, 0},
  };
}

TEST(TextLines, LongLinesByteOrderMarksAndWhatFollowsTheEnd) {
  for (const Format& f : kFormats) {
    for (const Case& c : Cases(f)) {
      SCOPED_TRACE(std::string(f.name) + ": " + c.name);
      const Loaded l = f.format == ObjTextFormat::Hex ? ParseHex(c.text, 0, 256) : ParseSrec(c.text, 0, 256);
      EXPECT_TRUE(SameInPieces(f.format, c.text, 0, 256));
      EXPECT_TRUE(Consistent(l, 0));
      EXPECT_EQ(l.r.ok, c.line == 0) << l.r.message;
      EXPECT_EQ(l.r.line, c.line);
      EXPECT_NE(l.r.message.find(c.message), std::string::npos) << l.r.message;
      EXPECT_EQ(l.r.endLine, c.endLine);
      EXPECT_EQ(l.r.unreadLine, c.unreadLine);
      EXPECT_EQ(l.r.byteOrderMark, c.byteOrderMark);
      if (c.line == 0) {
        EXPECT_FALSE(l.r.stored.empty());
      }
    }
  }
}

}  // namespace
}  // namespace vx::test
