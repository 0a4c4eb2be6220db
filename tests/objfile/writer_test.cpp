// Writers: exact output, round trips through the readers, atomic replacement.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/objfile/objtest.h"
#include "tests/objfile/size_limit.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// Byte of address A is (A - 0x08000000) & 0xFF.
std::vector<uint8_t> Ramp(std::size_t n) {
  // The cast keeps the low eight bits, so the pattern repeats every 256 bytes: index 0xFFE5 gives
  // 0xE5, the first data byte in both golden texts below.
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

// An unaligned start, a full record, then a new upper half at the 64 KiB boundary.
const char kGoldenHex[] =
    ":020000040800F2\r\n"
    ":0BFFE500E5E6E7E8E9EAEBECEDEEEF03\r\n"
    ":10FFF000F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF89\r\n"
    ":020000040801F1\r\n"
    ":0400000000010203F6\r\n"
    ":00000001FF\r\n";
// The same range as S-records. Each S3 line carries its full 32-bit address, so no extra line
// marks the 64 KiB boundary, yet the data break at the same places: 11 bytes up to 0x0800FFEF, 16
// up to 0x0800FFFF, then 4.
const char kGoldenSrec[] =
    "S00C00005665786C6F6E41525490\r\n"
    "S3100800FFE5E5E6E7E8E9EAEBECEDEEEFF5\r\n"
    "S3150800FFF0F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF7B\r\n"
    "S3090801000000010203E7\r\n"
    "S70500000000FA\r\n";

// The formatters are compared with the golden texts before the files are, so a mismatch in a file
// alone points at the writing and not at the formatting. The last address is inclusive.
TEST(Writers, ExactText) {
  const auto image = Ramp(0x20000);
  EXPECT_EQ(FormatHexText(image.data(), 0x08000000, 0x0800FFE5, 0x08010003), kGoldenHex);
  EXPECT_EQ(FormatSrecText(image.data(), 0x08000000, 0x0800FFE5, 0x08010003), kGoldenSrec);

  TempDir dir;
  ObjResult r = WriteIntelHex(dir.Path("a.hex"), image.data(), 0x08000000, 0x0800FFE5, 0x08010003);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadFile(dir.Path("a.hex")), kGoldenHex);
  r = WriteSRecords(dir.Path("a.srec"), image.data(), 0x08000000, 0x0800FFE5, 0x08010003);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadFile(dir.Path("a.srec")), kGoldenSrec);
  // WriteBinary takes offsets into the buffer instead of addresses, both inclusive: 3 to 0x1FFFF
  // of a 0x20000-byte image leaves out just the first three bytes.
  r = WriteBinary(dir.Path("a.bin"), image.data(), 3, 0x1FFFF);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(ReadBytes(dir.Path("a.bin")), std::vector<uint8_t>(image.begin() + 3, image.end()));
}

TEST(Writers, RoundTripThroughTheReaders) {
  struct Case {
    const char* name;
    uint32_t base;
    uint32_t first;
    uint32_t last;
  };
  const Case cases[] = {
      {"one byte", 0x08000000, 0x08000007, 0x08000007},
      {"one aligned segment", 0x08000000, 0x08000000, 0x0800FFFF},
      {"unaligned, over several segments", 0x08000000, 0x0800000D, 0x08031234},
      {"first above base", 0x08000000, 0x08001001, 0x08001FFE},
      {"top of the address space", 0xFFFF0000, 0xFFFFFFE3, 0xFFFFFFFF},
      {"from address 0", 0, 0, 0x1FFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The difference is widened before 1 is added, so a span of the whole 32-bit space would not
    // wrap to 0. For the top case, 0xFFFFFFFF - 0xFFFF0000 is 0xFFFF, which makes 0x10000 bytes.
    const std::size_t size = static_cast<std::size_t>(c.last - c.base) + 1;
    const auto image = RandomBytes(size, c.first);
    for (const bool hex : {true, false}) {
      SCOPED_TRACE(hex ? "hex" : "srec");
      const std::string text = hex ? FormatHexText(image.data(), c.base, c.first, c.last)
                                   : FormatSrecText(image.data(), c.base, c.first, c.last);
      std::size_t pos = 0;
      while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        // An empty line has to stop the test here, because the next check reads text[nl - 1],
        // which would then lie outside this line.
        ASSERT_GT(nl, pos);
        ASSERT_EQ(text[nl - 1], '\r');
        const std::string line = text.substr(pos, nl - 1 - pos);
        ASSERT_EQ(line.find_first_of("abcdef"), std::string::npos) << line;
        // 43 is the colon plus 21 bytes of two digits (count, two of address, type, 16 of data,
        // checksum). 46 is "S3" plus 22 bytes (count, four of address, 16 of data, checksum).
        ASSERT_LE(line.size(), hex ? 43u : 46u) << line;  // at most 16 data bytes
        pos = nl + 1;
      }
      const Loaded l = hex ? ParseHex(text, c.base, size, 0) : ParseSrec(text, c.base, size, 0);
      ASSERT_TRUE(l.r.ok) << l.r.message << " line " << l.r.line;
      // One range must come back, however many records and 64 KiB segments the text was split
      // into.
      EXPECT_EQ(l.r.stored, (std::vector<AddressRange>{{c.first, c.last}}));
      EXPECT_TRUE(l.r.dropped.empty());
      // Bytes below first are not in the text, so the comparison starts at first's offset into
      // both buffers.
      EXPECT_TRUE(std::equal(image.begin() + (c.first - c.base), image.end(), l.buf.begin() + (c.first - c.base)));
    }
  }
}

TEST(Writers, RefuseBadArguments) {
  TempDir dir;
  const auto image = Ramp(64);
  struct Case {
    const char* name;
    ObjResult r;
    const char* message;
  };
  // The writers run while this table is being built; the loop below just looks at the results they
  // returned.
  const Case cases[] = {
      {"bin end before start", WriteBinary(dir.Path("a.bin"), image.data(), 5, 4), "nothing to save"},
      {"hex last before first", WriteIntelHex(dir.Path("a.hex"), image.data(), 0, 9, 8), "nothing to save"},
      {"srec last before first", WriteSRecords(dir.Path("a.srec"), image.data(), 0, 9, 8), "nothing to save"},
      {"hex below base", WriteIntelHex(dir.Path("a.hex"), image.data(), 0x100, 0xFF, 0x110),
       "address 0x000000FF lies below the buffer base 0x00000100"},
      {"srec below base", WriteSRecords(dir.Path("a.srec"), image.data(), 0x100, 0xFF, 0x110),
       "below the buffer base"},
      {"missing folder", WriteBinary(dir.Path("no/such/a.bin"), image.data(), 0, 63),
       "cannot create a temporary file: No such file or directory"},
      {"target is a folder", WriteBinary(dir.dir().string(), image.data(), 0, 63), "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.r.ok);
    EXPECT_NE(c.r.message.find(c.message), std::string::npos) << c.r.message;
  }
  EXPECT_EQ(FormatHexText(image.data(), 0x100, 0xFF, 0x110), "");
  EXPECT_EQ(FormatSrecText(image.data(), 0, 9, 8), "");
  // A refused call may not leave anything behind, neither a target nor a temporary file.
  EXPECT_TRUE(fs::is_empty(dir.dir()));
}

// A write that fails part-way (here: the file size limit) keeps the old file and
// leaves no temporary file behind. The limit works for root too, unlike file modes.
TEST(Writers, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.Path("image.bin");
  WriteFile(path, "old contents");
  const auto image = RandomBytes(64 * 1024, 5);

  // 64 KiB against a limit of 4096 bytes makes the write fail after it has begun. The error text
  // is returned; an empty string would mean success.
  const std::string error =
      WithFileSizeLimit(4096, [&] { return WriteFileAtomically(path, image.data(), image.size()); });

  EXPECT_NE(error.find("cannot write: File too large"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(path), "old contents");
  // The one entry is the old file; a temporary file left in this folder would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 1);
}

TEST(Writers, ReplaceKeepsModeAndFollowsLinks) {
  TempDir dir;
  const std::string real = dir.Path("real.hex");
  const std::string link = dir.Path("link.hex");
  WriteFile(real, "old");
  // Mode 0640. Replacing a file puts a new one under its name, so the old mode has to be carried
  // over.
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink(real, link);

  ASSERT_EQ(WriteFileAtomically(link, "new contents", 12), "");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(real), "new contents");
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.dir()), fs::directory_iterator()), 2);

  // A link to a file not made yet, relative and through a second link, makes that
  // file, as a shell's ">" does; the links stay.
  fs::create_directory(dir.Path("out"));
  fs::create_symlink("out/first.hex", dir.Path("next.hex"));
  // A relative target counts from the folder of the link that holds it: next.hex leads to
  // out/first.hex, and "second.hex" there means out/second.hex.
  fs::create_symlink("second.hex", dir.Path("out/first.hex"));
  ASSERT_EQ(WriteFileAtomically(dir.Path("next.hex"), "made", 4), "");
  EXPECT_TRUE(fs::is_symlink(dir.Path("next.hex")));
  EXPECT_TRUE(fs::is_symlink(dir.Path("out/first.hex")));
  EXPECT_EQ(ReadFile(dir.Path("out/second.hex")), "made");
  fs::remove_all(dir.Path("out"));
  fs::remove(dir.Path("next.hex"));

  // A null pointer is allowed with length 0 and makes an empty file.
  ASSERT_EQ(WriteFileAtomically(dir.Path("empty.bin"), nullptr, 0), "");
  EXPECT_EQ(fs::file_size(dir.Path("empty.bin")), 0u);
}

}  // namespace
}  // namespace vx::test
