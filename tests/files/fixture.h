// Temp folders, fixture files and record builders for the file tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/strf.h"
#include "fake_console.h"

namespace vx::testing {

// Owns one temporary folder for the life of a test. Copying is deleted because two owners would
// remove the same folder.
class TempFolder {
 public:
  TempFolder() {
    // The process id keeps test programs running side by side apart, and the serial number
    // separates folders within one process, as in vx-files-4711-0 and vx-files-4711-1.
    static std::atomic<int> serial{0};
    dir_ = std::filesystem::temp_directory_path() /
           strf("vx-files-%d-%d", static_cast<int>(::getpid()), serial.fetch_add(1));
    std::filesystem::create_directories(dir_);
  }
  ~TempFolder() {
    // With an error code remove_all reports failure instead of throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// Binary mode keeps line ends as given. The unnamed stream closes at the end of the statement, so
// the file is complete on return.
inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An Intel HEX record with its checksum.
inline std::string HexRecord(unsigned type, unsigned offset, const std::vector<uint8_t>& data) {
  // The length has one byte, so data may hold at most 255 bytes.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(offset >> 8),
                                static_cast<uint8_t>(offset), static_cast<uint8_t>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  for (uint8_t b : bytes) {
    sum += b;
    line += strf("%02X", b);
  }
  // The checksum brings the sum of the record's bytes to 0 modulo 256. Type 4 with 08 00 sums to
  // 0x0E and gets F2; the outer mask turns 0x100 into 00.
  return line + strf("%02X", (0x100 - (sum & 0xFF)) & 0xFF) + "\n";
}

// An Intel HEX file of `data` at `address` (one extended linear address record).
inline std::string HexFile(uint32_t address, const std::vector<uint8_t>& data) {
  // 0x1FFFF800 becomes the address record 1F FF and offset F800. The data form one record, so they
  // must not run past a 64 KB boundary.
  return HexRecord(4, 0, {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16)}) +
         HexRecord(0, address & 0xFFFF, data) + HexRecord(1, 0, {});
}

// An S3 record file of `data` at `address`, with its S7 termination.
inline std::string SrecFile(uint32_t address, const std::vector<uint8_t>& data) {
  // The count covers address, data and checksum byte. The checksum is the inverted low byte of the
  // sum, count included: a sum of 0x277 gives 88.
  auto record = [](char type, const std::vector<uint8_t>& payload) {
    unsigned sum = static_cast<unsigned>(payload.size() + 1);
    std::string line = std::string("S") + type + strf("%02X", static_cast<unsigned>(payload.size() + 1));
    for (uint8_t b : payload) {
      sum += b;
      line += strf("%02X", b);
    }
    return line + strf("%02X", ~sum & 0xFF) + "\n";
  };
  std::vector<uint8_t> addr = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                               static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  std::vector<uint8_t> payload = addr;
  payload.insert(payload.end(), data.begin(), data.end());
  return record('3', payload) + record('7', addr);
}

// Values wrap from 0xFF to 0x00 in long runs.
inline std::vector<uint8_t> Counting(std::size_t n, uint8_t from = 1) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(from + i);
  return v;
}

// CRC-16/CCITT-FALSE, bit by bit, as the reference of the image checksum.
inline uint16_t ReferenceCrc(const uint8_t* data, std::size_t size) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Two's complement of the 16-bit byte sum: 1, 2, 3, 4 add up to 10 and give 0xFFF6. A sum of 0
// gives 0x10000, which the cast cuts to 0.
inline uint16_t ReferenceAcc(const uint8_t* data, std::size_t size) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += data[i];
  return static_cast<uint16_t>(0x10000 - (sum & 0xFFFF));
}

}  // namespace vx::testing
