// The tool's allocation functions. Its work is a few large blocks (the 4 MiB images,
// a whole object file read at once) that are written once and read once; fresh pages
// for them cost more than the parsing, so blocks of 1 MiB or more are mapped directly
// and, where the kernel offers them, in huge pages. Blocks from 128 KiB up (the console's
// state above all) are written whole as soon as they are made: they are mapped with
// their pages already in place, one system call instead of a page fault for every
// 4 KiB. Everything else goes to malloc. Sanitizer builds keep their own allocation
// functions.
#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_SANITIZED_ALLOCATION 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VX_SANITIZED_ALLOCATION 1
#endif

#ifndef VX_SANITIZED_ALLOCATION

namespace {

constexpr std::size_t kMediumBlock = std::size_t{128} << 10;
constexpr std::size_t kBigBlock = std::size_t{1} << 20;
constexpr std::size_t kSmallPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr int kSlots = 64;

// The mapped blocks alive now: the tool never holds more than a handful.
struct Mapping {
  std::atomic<void*> start{nullptr};
  std::size_t length = 0;
};
Mapping mappings[kSlots];

// A medium block in small pages, mapped in place.
void* MapPopulated(Mapping& m, std::size_t n) {
  const std::size_t length = (n + kSmallPage - 1) / kSmallPage * kSmallPage;
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) {
    m.start.store(nullptr);
    return nullptr;
  }
  m.length = length;
  m.start.store(p);
  return p;
}

void* MapBlock(std::size_t n) {
  for (Mapping& m : mappings) {
    void* expected = nullptr;
    if (!m.start.compare_exchange_strong(expected, reinterpret_cast<void*>(1))) continue;
    if (n < kBigBlock) return MapPopulated(m, n);
    const std::size_t length = (n + kHugePage - 1) / kHugePage * kHugePage;
    // Huge pages need 2 MiB alignment: map a page more and trim both ends.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
      m.start.store(nullptr);
      return nullptr;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
    const std::size_t head = aligned - base;
    if (head > 0) munmap(raw, head);
    munmap(reinterpret_cast<void*>(aligned + length), kHugePage - head);
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, length, MADV_HUGEPAGE);
    m.length = length;
    m.start.store(p);
    return p;
  }
  return std::malloc(n);  // all slots taken
}

bool UnmapBlock(void* p) {
  for (Mapping& m : mappings) {
    if (m.start.load() != p) continue;
    munmap(p, m.length);
    m.start.store(nullptr);
    return true;
  }
  return false;
}

}  // namespace

void* operator new(std::size_t n) {
  void* p = n >= kMediumBlock ? MapBlock(n) : std::malloc(n == 0 ? 1 : n);
  if (!p) throw std::bad_alloc();
  return p;
}

void operator delete(void* p) noexcept {
  if (p && !UnmapBlock(p)) std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

#endif
