// The layouts of what the console and the programmers exchange, described once: the
// packet header, the 64-byte settings block, the 512-byte configuration block, the
// probe's answer and the stand-alone status report.
// Each is a struct of byte fields, in order and without padding, so the compiler
// checks that the fields do not overlap and fill the block; multi-byte fields are
// little-endian whatever the host. The packet writer, the configuration block's
// builder, the project reader and the simulator read and write the blocks through
// these structs (LoadBlock, StoreBlock); the engine's reply handlers and the
// simulator's replies find the header's fields and the payload by the offsets below,
// and the packet sizes (link/packets.h) follow from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vx {

// A little-endian field of the link and the files.
template <class T>
struct LittleEndian {
  uint8_t bytes[sizeof(T)];

  constexpr operator T() const {
    T value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
    return value;
  }
  constexpr LittleEndian& operator=(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }
};
using Le16 = LittleEndian<uint16_t>;
using Le32 = LittleEndian<uint32_t>;

// The first 8 bytes of every packet but the end-of-download one, and of every reply
// (whose bytes 0-5 repeat the command's).
struct PacketHeader {
  uint8_t code;
  Le16 argument;  // a parameter (code 0x93), a block position in KB (BlockArgument, link/packets.h), or a fixed value
  uint8_t familyCode;
  uint8_t seriesCode;
  uint8_t chipIndex;
  Le16 length;  // the bytes between the header and the CRC
};

// The settings block: the target chip and the programming settings, at packet byte 8
// of a command and at byte 4 of the configuration block.
struct SystemBlock {
  uint8_t zero0[3];
  uint8_t familyCode;
  uint8_t seriesCode;
  uint8_t chipIndex;
  uint8_t random6;  // a random byte 0..254, new in every packet, like random10
  uint8_t autoDetect;
  uint8_t zero8[2];
  uint8_t random10[2];
  uint8_t zero12[4];
  // The flash size in bytes as a 32-bit field whose outer bytes stay 0: in between,
  // the size in units of 256 bytes (KB x 4), kept to 16 bits.
  uint8_t zero16;
  Le16 flashSize256;
  uint8_t zero19;
  Le16 flashSizeKB;
  Le16 sectorCount;
  Le16 sectorSize;
  Le16 eepSize;
  uint8_t zero28;
  uint8_t one29;      // always 1
  Le16 eepStartLow;   // the low half of eepStart
  uint8_t chipOptions;  // the settings bytes (core/settings_bits.h)
  uint8_t progOptions;
  uint8_t outputOptions;
  uint8_t deviceFlags;
  uint8_t blankOptions;
  uint8_t extraOptions;
  Le32 flashStart;  // told to the unit of channel 1 only; 0 for the others
  uint8_t powerOnDelay;
  uint8_t powerOffDelay;
  Le16 insertSettle;
  Le16 removeSettle;
  Le16 flashCrc;  // the read-address packet holds its address and length here instead
  Le16 flashSum;
  Le16 otpCrc;
  Le16 otpSum;
  Le16 obChecksumInv;
  Le16 obChecksum;
  uint8_t optionByteCount;
  uint8_t zero61;
  Le16 runShutTime;
};

// The read-address packet's 32-bit address over flashCrc and flashSum and its 16-bit
// length over otpCrc.
inline constexpr std::size_t kReadAddressAt = offsetof(SystemBlock, flashCrc);
inline constexpr std::size_t kReadLengthAt = offsetof(SystemBlock, otpCrc);
static_assert(offsetof(SystemBlock, flashSum) == kReadAddressAt + 2 && kReadLengthAt == kReadAddressAt + 4);

inline constexpr char kConfigMagic[4] = {'Z', 'W', 'L', 'P'};

// The configuration block a unit keeps to program chips on its own; a project file
// holds it as built for channel 1.
struct ConfigBlock {
  char magic[4];  // kConfigMagic
  SystemBlock settings;
  uint8_t serialOn;
  uint8_t serialWidth;  // 4
  Le16 serialStep;
  Le32 serialAddress;  // kNoSerialAddress when serial numbers are off
  Le32 serialStart;    // of this channel
  Le16 flashSum;
  Le16 fileSum;
  uint8_t countLimitOn;
  uint8_t zero85;
  Le32 countLimit;  // kNoCountLimit when there is none
  uint8_t zero90[22];
  uint8_t optionBytes[128];
  uint8_t chipName[16];     // GBK, zero-filled; "?" when empty
  uint8_t productName[48];  // the same
  uint8_t pad[204];         // random bytes 0..254
  Le16 crc;                 // PacketCrc16 of the bytes before it
  Le16 sum;                 // the 16-bit sum of the bytes before it, the CRC included
};

inline constexpr std::size_t kHeaderSize = sizeof(PacketHeader);
inline constexpr std::size_t kSystemBlockSize = sizeof(SystemBlock);
inline constexpr std::size_t kConfigBlockSize = sizeof(ConfigBlock);
static_assert(kHeaderSize == 8 && kSystemBlockSize == 64 && kConfigBlockSize == 512,
              "the fields fill their blocks without gaps");

// A packet is its header, its body (as many bytes as the length field says) and a
// 16-bit CRC. Where the header's fields lie, for code that handles a packet as bytes:
// a reply repeats the command's header up to the length field, and its payload, like
// a command's settings block, follows the header.
inline constexpr std::size_t kArgumentAt = offsetof(PacketHeader, argument);
inline constexpr std::size_t kLengthAt = offsetof(PacketHeader, length);
inline constexpr std::size_t kPayloadAt = kHeaderSize;
static_assert(kArgumentAt == 1 && kLengthAt == 6);
inline constexpr std::size_t kCrcSize = 2;
// Packet sizes before framing, CRC included.
constexpr std::size_t PacketSize(std::size_t body) { return kHeaderSize + body + kCrcSize; }

// The probe's signature, which its answer repeats.
inline constexpr uint8_t kProbeSignature[3] = {0xA3, 0xA5, 0x35};

// The answer to the probe, CRC included; it has no packet header.
struct ProbeAnswer {
  uint8_t signature[3];  // kProbeSignature
  uint8_t present;       // 0: the unit does not take the connection
  uint8_t unitNumber;
  uint8_t zero5[17];
  uint8_t identity[51];  // ASCII, up to the first byte outside 0x20..0x7F
  Le16 crc;              // PacketCrc16 of the bytes before it
};
static_assert(sizeof(ProbeAnswer) == 75 && offsetof(ProbeAnswer, identity) == 22,
              "the fields fill the answer without gaps");

inline constexpr uint8_t kStatusReportLead = 0xA5;

// What a unit programming chips on its own sends at each stage of a chip; it has no
// packet header, and a CRC may follow it (which the console does not check).
struct StatusReport {
  uint8_t lead;    // kStatusReportLead; the console does not look at it
  uint8_t stage;   // a Stage (link/protocol.h)
  uint8_t status;  // a ResultCode: the chip's result in the completion
  Le16 progress;
  Le16 maximum;
  uint8_t check;  // makes the bytes sum to 0 modulo 256 (ReportSum)
};
inline constexpr std::size_t kStatusReportSize = sizeof(StatusReport);
static_assert(kStatusReportSize == 8 && offsetof(StatusReport, check) == 7, "the fields fill the report without gaps");

// A block out of bytes and back; the bytes need no alignment.
template <class Block>
Block LoadBlock(const uint8_t* bytes) {
  static_assert(std::is_trivially_copyable_v<Block> && std::is_standard_layout_v<Block>);
  Block block;
  std::memcpy(&block, bytes, sizeof block);
  return block;
}

template <class Block>
void StoreBlock(uint8_t* bytes, const Block& block) {
  static_assert(std::is_trivially_copyable_v<Block> && std::is_standard_layout_v<Block>);
  std::memcpy(bytes, &block, sizeof block);
}

// The bytes of a block, for its checksums.
template <class Block>
const uint8_t* BytesOf(const Block& block) {
  return reinterpret_cast<const uint8_t*>(&block);
}

// The sum modulo 256 of a status report's bytes: 0 for a sound one.
inline uint8_t ReportSum(const StatusReport& report) {
  uint8_t sum = 0;
  for (std::size_t i = 0; i < sizeof report; ++i) sum = static_cast<uint8_t>(sum + BytesOf(report)[i]);
  return sum;
}

// A little-endian field at a bare offset, for code that handles a packet or a file as
// bytes; the bytes need no alignment.
inline uint16_t GetU16(const uint8_t* p) { return LoadBlock<Le16>(p); }
inline uint32_t GetU32(const uint8_t* p) { return LoadBlock<Le32>(p); }
inline void PutU16(uint8_t* p, uint16_t v) {
  Le16 field;
  field = v;
  StoreBlock(p, field);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  Le32 field;
  field = v;
  StoreBlock(p, field);
}

}  // namespace vx
