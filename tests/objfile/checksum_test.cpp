// Image checksums against plain bit-by-bit references.
#include <gtest/gtest.h>

#include "tests/objfile/objtest.h"

namespace vx::test {
namespace {

uint16_t ReferenceCrc(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

uint16_t ReferenceSum(const uint8_t* p, std::size_t n) {
  unsigned s = 0;
  for (std::size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint16_t>(s);
}

TEST(Checksum, KnownValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(ImageCrc(digits, 0, 8), 0x29B1);
  EXPECT_EQ(ImageSum(digits, 0, 8), 0x01DD);
  EXPECT_EQ(ImageCrc(digits, 0, 0), ReferenceCrc(digits, 1));
  EXPECT_EQ(ImageSum(digits, 3, 3), '4');
}

TEST(Checksum, EmptyRange) {
  const uint8_t b[2] = {1, 2};
  EXPECT_EQ(ImageCrc(b, 1, 0), 0xFFFF);
  EXPECT_EQ(ImageSum(b, 1, 0), 0);
}

// Every start alignment and every tail length of the eight-byte steps and of the
// 64-byte folding steps, on both sides of where folding takes over.
TEST(Checksum, MatchesReferenceForAllOffsetsAndLengths) {
  const auto data = RandomBytes(2100, 3);
  for (uint32_t start = 0; start < 17; ++start)
    for (uint32_t len = 1; len <= 2070; len += (len < 300 ? 1 : 97)) {
      SCOPED_TRACE(testing::Message() << "start " << start << " length " << len);
      ASSERT_EQ(ImageCrc(data.data(), start, start + len - 1), ReferenceCrc(data.data() + start, len));
      ASSERT_EQ(ImageSum(data.data(), start, start + len - 1), ReferenceSum(data.data() + start, len));
    }
}

// The CRC taken on from any register: over bytes in pieces, and over runs of one value
// given only by value and length, as if their bytes were there.
TEST(Checksum, TakenOnOverPiecesAndOverRunsOfOneValue) {
  const auto data = RandomBytes(70000, 5);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{128}, std::size_t{4097},
                                std::size_t{69999}}) {
    const uint16_t first = ImageCrcOver(0xFFFF, data.data(), cut);
    EXPECT_EQ(ImageCrcOver(first, data.data() + cut, data.size() - cut), ReferenceCrc(data.data(), data.size())) << cut;
  }
  const struct {
    uint8_t value;
    std::size_t length;
  } runs[] = {{0xFF, 0}, {0xFF, 1}, {0x00, 2}, {0xC3, 3}, {0xFF, 255}, {0x5A, 4096}, {0xFF, 65535}, {0xFF, 65536},
              {0x00, 960 * 1024}, {0xFF, (4u << 20) - 3}};
  for (const auto& run : runs) {
    SCOPED_TRACE(testing::Message() << run.length << " bytes of " << int{run.value});
    const std::vector<uint8_t> prefix = {0x12, 0x34, run.value};
    std::vector<uint8_t> whole(prefix);
    whole.resize(prefix.size() + run.length, run.value);
    const uint16_t before = ImageCrcOver(0xFFFF, prefix.data(), prefix.size());
    EXPECT_EQ(ImageCrcOverRun(before, run.value, run.length), ReferenceCrc(whole.data(), whole.size()));
  }
}

// All 0xFF for 4 MiB: the largest lane values, the sum wrapping many times.
TEST(Checksum, WholeImageOfErasedBytes) {
  const std::vector<uint8_t> image(4u << 20, 0xFF);
  EXPECT_EQ(ImageSum(image.data(), 0, static_cast<uint32_t>(image.size() - 1)),
            static_cast<uint16_t>(0xFFull * image.size()));
  EXPECT_EQ(ImageCrc(image.data(), 0, static_cast<uint32_t>(image.size() - 1)),
            ReferenceCrc(image.data(), image.size()));
  const auto random = RandomBytes(4u << 20, 4);
  EXPECT_EQ(ImageSum(random.data(), 5, static_cast<uint32_t>(random.size() - 1)),
            ReferenceSum(random.data() + 5, random.size() - 5));
  EXPECT_EQ(ImageCrc(random.data(), 5, static_cast<uint32_t>(random.size() - 1)),
            ReferenceCrc(random.data() + 5, random.size() - 5));
}

}  // namespace
}  // namespace vx::test
