#include "core/memory_image.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

namespace vx {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kReserved = MemoryImage::kSize + 2 * kHugePage;

// Fresh anonymous pages read as zeros until they are written: the zero image is free.
// A load writes its regions at once and in order, so where the kernel offers huge
// pages (2 MiB, which need that alignment) one fault serves 32 regions. The address
// space around the image stays inaccessible: a pointer run off either end faults at
// once instead of reading or writing a neighbour.
uint8_t* MapImage(void*& reserved) {
  reserved = mmap(nullptr, kReserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) throw std::bad_alloc();
  const auto base = reinterpret_cast<std::uintptr_t>(reserved);
  auto* image = reinterpret_cast<uint8_t*>((base + kHugePage) & ~(kHugePage - 1));
  if (mprotect(image, MemoryImage::kSize, PROT_READ | PROT_WRITE) != 0) {
    munmap(reserved, kReserved);
    throw std::bad_alloc();
  }
  madvise(image, MemoryImage::kSize, MADV_HUGEPAGE);
  return image;
}

}  // namespace

MemoryImage::MemoryImage() : bytes_(MapImage(reserved_)) {}

MemoryImage::MemoryImage(const MemoryImage& other) : bytes_(MapImage(reserved_)) { *this = other; }

MemoryImage& MemoryImage::operator=(const MemoryImage& other) {
  if (this == &other) return *this;
  owed_ = other.owed_;
  owedValue_ = other.owedValue_;
  for (std::size_t r = 0; r < 64; ++r) {
    if (!(owed_ & (uint64_t{1} << r)))
      std::memcpy(bytes_ + r * kRegionSize, other.bytes_ + r * kRegionSize, kRegionSize);
  }
  return *this;
}

MemoryImage::~MemoryImage() { munmap(reserved_, kReserved); }

void MemoryImage::Reset(uint8_t value) {
  owed_ = ~uint64_t{0};
  owedValue_ = value;
}

void MemoryImage::KeepOnly(const std::vector<Range>& written, uint8_t value) {
  uint64_t touched = 0;
  for (const Range& r : written) touched |= RegionsOf(r.offset, r.length);
  // Within a touched region every byte outside the ranges is written now; the other
  // regions are owed.
  auto fill = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      const std::size_t region = from / kRegionSize;
      const std::size_t stop = std::min(to, (region + 1) * kRegionSize);
      if (touched & (uint64_t{1} << region)) std::memset(bytes_ + from, value, stop - from);
      from = stop;
    }
  };
  std::size_t at = 0;
  for (const Range& r : written) {
    assert(r.offset >= at && r.length <= kSize - r.offset);
    fill(at, r.offset);
    at = r.offset + r.length;
  }
  fill(at, kSize);
  owed_ = ~touched;
  owedValue_ = value;
}

void MemoryImage::WriteOut(uint64_t regions) const {
  for (std::size_t r = 0; r < 64; ++r) {
    if (regions & (uint64_t{1} << r)) std::memset(bytes_ + r * kRegionSize, owedValue_, kRegionSize);
  }
  owed_ &= ~regions;
}

bool operator==(const MemoryImage& a, const MemoryImage& b) {
  return std::memcmp(a.data(), b.data(), MemoryImage::kSize) == 0;
}

}  // namespace vx
