// Binary reader.
#include <gtest/gtest.h>

#include "tests/objfile/objtest.h"

namespace vx::test {
namespace {

TEST(BinReader, CopiesTheFile) {
  TempDir dir;
  const auto data = RandomBytes(1000, 1);
  WriteBytes(dir.Path("a.bin"), data);
  // One destination that the file fills exactly and one with room to spare, to show that the exact
  // fit is accepted.
  for (const std::size_t capacity : {std::size_t{1000}, std::size_t{4096}}) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> buf(capacity, 0xFF);
    uint32_t endOffset = 0;
    const ObjResult r = ReadBinary(dir.Path("a.bin"), buf.data(), buf.size(), endOffset);
    ASSERT_TRUE(r.ok) << r.message;
    // The end offset is that of the last byte, not one past it: 1000 bytes end at 999.
    EXPECT_EQ(endOffset, 999u);
    EXPECT_TRUE(r.any);
    EXPECT_EQ(r.stored, (std::vector<AddressRange>{{0, 999}}));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    // With the capacity of 1000 this range is empty and passes by itself; the larger buffer does
    // the real check.
    EXPECT_TRUE(std::all_of(buf.begin() + 1000, buf.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

TEST(BinReader, RefusesWithoutTouchingTheDestination) {
  TempDir dir;
  WriteBytes(dir.Path("big.bin"), RandomBytes(101, 2));
  WriteBytes(dir.Path("empty.bin"), {});
  struct Case {
    std::string file;
    const char* message;
  };
  const Case cases[] = {
      {dir.Path("big.bin"), "file of 101 bytes exceeds the 100 bytes of the destination"},
      {dir.Path("empty.bin"), "file is empty"},
      {dir.Path("missing.bin"), "cannot open: No such file or directory"},
      {dir.dir().string(), "cannot open: is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<uint8_t> buf(100, 0xA5);
    // 77 is an arbitrary mark: a refused read must leave the caller's offset as it was, like the
    // buffer's 0xA5 bytes.
    uint32_t endOffset = 77;
    const ObjResult r = ReadBinary(c.file, buf.data(), buf.size(), endOffset);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(endOffset, 77u);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xA5; }));
  }
}

TEST(FillImage, FillsWholeRows) {
  // The 16 extra bytes stay zero and catch a fill that runs one row too far. 255 is the last row,
  // counted from 0: 256 rows of 16 bytes make 4096.
  std::vector<uint8_t> buf(4096 + 16, 0);
  FillImage(buf.data(), 255, 0xFF);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 4096, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(buf.begin() + 4096, buf.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
}  // namespace vx::test
