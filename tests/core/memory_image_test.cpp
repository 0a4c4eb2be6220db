#include "core/memory_image.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace vx {
namespace {

constexpr std::size_t kSize = MemoryImage::kSize;
constexpr std::size_t kRegion = MemoryImage::kRegionSize;

// Every way in, against a plain array doing the same: random resets, writes through
// spans and indices, raw writes followed by KeepOnly, copies, at region edges and
// across them. After each step a random window must read as the array's.
TEST(MemoryImage, ReadsAsAPlainArrayThroughEveryWayIn) {
  std::mt19937 random(20261231);
  MemoryImage image;
  std::vector<uint8_t> model(kSize, 0x00);
  auto offsetNear = [&] {
    // Half the offsets at or next to a region edge, where the bookkeeping can slip.
    const std::size_t region = random() % 64;
    if (random() % 2) return std::min(kSize - 1, region * kRegion + random() % 3 - (region > 0 ? 1 : 0));
    return static_cast<std::size_t>(random() % kSize);
  };
  auto lengthFrom = [&](std::size_t offset) {
    const std::size_t most = kSize - offset;
    const std::size_t pick = random() % 4 == 0 ? random() % (3 * kRegion) : random() % 300;
    return std::min(most, pick);
  };
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    switch (random() % 6) {
      case 0: {
        const uint8_t value = random() % 2 ? 0xFF : static_cast<uint8_t>(random());
        image.Reset(value);
        std::fill(model.begin(), model.end(), value);
        break;
      }
      case 1: {
        const std::size_t offset = offsetNear(), length = lengthFrom(offset);
        uint8_t* p = image.span(offset, length);
        for (std::size_t i = 0; i < length; ++i) p[i] = model[offset + i] = static_cast<uint8_t>(random());
        break;
      }
      case 2: {
        const std::size_t i = offsetNear();
        image[i] = model[i] = static_cast<uint8_t>(random());
        break;
      }
      case 3: {
        // A reader writing straight into the memory, then naming what it wrote.
        const uint8_t value = random() % 2 ? 0xFF : 0x00;
        std::vector<MemoryImage::Range> written;
        std::vector<uint8_t> next(kSize, value);
        std::size_t at = 0;
        for (int n = random() % 5; n > 0 && at < kSize; --n) {
          const std::size_t offset =
              std::min(kSize - 1, at + (random() % 2 ? random() % 40 : random() % kSize / 4));
          const std::size_t length = std::max<std::size_t>(1, lengthFrom(offset));
          for (std::size_t i = 0; i < length; ++i)
            image.raw()[offset + i] = next[offset + i] = static_cast<uint8_t>(random());
          written.push_back({offset, length});
          at = offset + length + 1;
        }
        image.KeepOnly(written, value);
        model = next;
        break;
      }
      case 4: {
        MemoryImage copy(image);
        image = copy;  // the copy's owed regions and written ones both carried over
        if (random() % 8 == 0) {
          ASSERT_TRUE(copy == image);
        }
        break;
      }
      case 5:
        if (random() % 16 == 0) {
          ASSERT_EQ(std::memcmp(image.data(), model.data(), kSize), 0);
        }
        break;
    }
    const std::size_t offset = offsetNear(), length = lengthFrom(offset);
    if (random() % 2) {
      // Read as it lies: in memory, or as runs of one value.
      std::vector<uint8_t> read;
      image.Read(
          offset, length, [&](const uint8_t* bytes, std::size_t n) { read.insert(read.end(), bytes, bytes + n); },
          [&](uint8_t value, std::size_t n) { read.insert(read.end(), n, value); });
      ASSERT_EQ(read.size(), length);
      ASSERT_TRUE(std::equal(read.begin(), read.end(), model.begin() + static_cast<std::ptrdiff_t>(offset)))
          << "read " << offset << "+" << length;
    }
    ASSERT_EQ(std::memcmp(std::as_const(image).span(offset, length), model.data() + offset, length), 0)
        << "window " << offset << "+" << length;
  }
  ASSERT_EQ(std::memcmp(image.data(), model.data(), kSize), 0);
}

std::size_t ResidentPages(const uint8_t* p, std::size_t length) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in(length / page);
  if (mincore(const_cast<uint8_t*>(p), length, in.data()) != 0) return length / page + 1;
  return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; }));
}

// An erased image with a few bytes written in one region, through a span or straight
// into its memory, keeps the other regions' pages untouched; reading the whole image
// writes them out.
TEST(MemoryImage, RegionsNeverReachedAreNeverTouched) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const bool straight : {false, true}) {
    SCOPED_TRACE(straight ? "raw and KeepOnly" : "span");
    MemoryImage image;
    if (straight) {
      std::memset(image.raw() + 100, 0x5A, 4000);
      image.KeepOnly({{100, 4000}}, 0xFF);
    } else {
      image.Reset(0xFF);
      std::memset(image.span(100, 4000), 0x5A, 4000);
    }
    EXPECT_EQ(image[5], 0xFF);
    EXPECT_EQ(image[4099], 0x5A);
    // Reading everything as it lies writes nothing out: one stretch of bytes, one run.
    std::vector<std::size_t> stretches;
    image.Read(
        0, kSize, [&](const uint8_t*, std::size_t n) { stretches.push_back(n); },
        [&](uint8_t value, std::size_t n) { stretches.push_back(value == 0xFF ? n : 0); });
    EXPECT_EQ(stretches, (std::vector<std::size_t>{kRegion, kSize - kRegion}));
    EXPECT_LE(ResidentPages(image.raw() + kRegion, kSize - kRegion), 512 * 4096 / page)
        << "more than a huge page beyond the first region";
    EXPECT_EQ(image.data()[kSize - 1], 0xFF);
    EXPECT_EQ(ResidentPages(image.raw(), kSize), kSize / page);
  }
}

// A pointer run off either end of the image faults instead of reaching a neighbour.
TEST(MemoryImageDeathTest, RunningOffEitherEndFaults) {
  MemoryImage image;
  volatile uint8_t* p = image.raw();
  EXPECT_DEATH(p[kSize] = 1, "");
  EXPECT_DEATH(p[-1] = 1, "");
}

}  // namespace
}  // namespace vx
