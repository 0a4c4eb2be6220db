// The memory image: 4 MiB from the chip's flash start. A chip uses a part of it (a
// 64 KB chip a sixty-fourth), so a value that stands for every byte (the erased 0xFF
// before a load) is not written out over all of it at once: the image is cut into 64
// regions of 64 KiB, and a region whose bytes are still owed is written out when it is
// first reached. The pages of a region never reached are never touched.
//
// Every access that names no range (data(), begin(), a comparison) writes out the
// whole image first, so a plain pointer always sees the true bytes; a copy keeps what
// is owed owed. Reading may write: the image is for one thread at a time, like the
// rest of the console. A pointer is good until the next Reset or KeepOnly.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vx {

class MemoryImage {
 public:
  static constexpr std::size_t kSize = 4u * 1024 * 1024;
  static constexpr std::size_t kRegionSize = kSize / 64;

  // Every byte 0x00.
  MemoryImage();
  MemoryImage(const MemoryImage& other);
  MemoryImage& operator=(const MemoryImage& other);
  ~MemoryImage();

  static constexpr std::size_t size() { return kSize; }

  // The whole image.
  uint8_t* data() { return span(0, kSize); }
  const uint8_t* data() const { return span(0, kSize); }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + kSize; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + kSize; }

  uint8_t& operator[](std::size_t i) { return *span(i, 1); }
  const uint8_t& operator[](std::size_t i) const { return *span(i, 1); }

  // The bytes offset..offset+length-1 (offset + length <= size()); the rest of the
  // image is left as it is.
  uint8_t* span(std::size_t offset, std::size_t length) {
    Settle(offset, length);
    return bytes_ + offset;
  }
  const uint8_t* span(std::size_t offset, std::size_t length) const {
    Settle(offset, length);
    return bytes_ + offset;
  }

  // Reads offset..offset+length-1 (offset + length <= size()) in address order
  // without writing out what is owed: bytes(pointer, count) for each stretch whose
  // bytes lie in memory, run(value, count) for each stretch of regions still owed,
  // all of whose bytes are value. For readers that take a run of one value whole (a
  // checksum over erased flash).
  template <class Bytes, class Run>
  void Read(std::size_t offset, std::size_t length, Bytes&& bytes, Run&& run) const {
    assert(offset <= kSize && length <= kSize - offset);
    const std::size_t end = offset + length;
    for (std::size_t at = offset; at < end;) {
      const bool owed = IsOwed(at / kRegionSize);
      std::size_t stop = at;
      do {
        stop = std::min(end, (stop / kRegionSize + 1) * kRegionSize);
      } while (stop < end && IsOwed(stop / kRegionSize) == owed);
      if (owed) {
        run(owedValue_, stop - at);
      } else {
        bytes(static_cast<const uint8_t*>(bytes_ + at), stop - at);
      }
      at = stop;
    }
  }

  // Every byte becomes value (each region when it is first reached).
  void Reset(uint8_t value);

  // For a reader that writes straight into the image: the memory as it lies, with
  // bytes still owed not written out. Follow the writes with KeepOnly.
  uint8_t* raw() { return bytes_; }
  struct Range {
    std::size_t offset;
    std::size_t length;
  };
  // After writes through raw(): the bytes of `written` (ascending, disjoint) are kept
  // as they lie, and every other byte becomes value.
  void KeepOnly(const std::vector<Range>& written, uint8_t value);

  friend bool operator==(const MemoryImage& a, const MemoryImage& b);

 private:
  static uint64_t RegionsOf(std::size_t offset, std::size_t length) {
    if (length == 0) return 0;
    // (Clamped: a range past the end, which the callers rule out, must not shift by 64.)
    const std::size_t first = std::min<std::size_t>(offset / kRegionSize, 63);
    const std::size_t last = std::min<std::size_t>((offset + length - 1) / kRegionSize, 63);
    const uint64_t upToLast = last == 63 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1;
    return upToLast & ~((uint64_t{1} << first) - 1);
  }
  bool IsOwed(std::size_t region) const { return (owed_ >> region) & 1; }
  void Settle(std::size_t offset, std::size_t length) const {
    assert(offset <= kSize && length <= kSize - offset);
    const uint64_t owed = owed_ & RegionsOf(offset, length);
    if (owed != 0) WriteOut(owed);
  }
  void WriteOut(uint64_t regions) const;

  void* reserved_ = nullptr;  // the address space the image lies in
  uint8_t* bytes_;
  // Regions whose bytes are all owedValue_ but not yet written out (bit r: region r).
  mutable uint64_t owed_ = 0;
  uint8_t owedValue_ = 0;
};

}  // namespace vx
