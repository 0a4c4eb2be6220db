// Object-file library: binary, Intel HEX and Motorola S-record files, and the two
// image checksums, in nine operations: FillImage, ReadIntelHex, ReadSRecords,
// ReadBinary, ImageSum, ImageCrc, WriteBinary, WriteIntelHex and WriteSRecords;
// beside them ReadElf, which reads ELF executables.
// Every reader and writer reports its outcome, and every reader is told how large
// its destination is.
//
// Principles:
//  - Addresses and offsets are unsigned 32-bit; every end names the last byte.
//  - Readers store the byte of address A at buffer[A - base] only when that lies
//    inside [0, capacity); everything else is counted in `dropped`, never written.
//  - A reader stops at the first bad record and reports its line; what it stored
//    before stays in the buffer, so callers read into a staging copy and commit
//    only on success.
//  - Writers save through WriteFileAtomically, so a failed save of a regular file
//    leaves the previous file intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

struct AddressRange {
  uint32_t first = 0;
  uint32_t last = 0;  // inclusive
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

struct ObjResult {
  bool ok = true;
  std::string message;   // the problem, without file name or line ("checksum 0x12, expected 0x34")
  unsigned line = 0;     // 1-based line of the bad record; 0 when not line-related
  bool any = false;      // at least one data byte was seen
  // Merged address ranges of the data bytes stored, ascending.
  std::vector<AddressRange> stored;
  // Merged address ranges of data bytes outside the destination, not stored.
  std::vector<AddressRange> dropped;
  // ELF only: the address range of each loadable segment taken (its file bytes),
  // ascending, stored or not.
  std::vector<AddressRange> segments;
  // Merged address ranges of stored bytes that records gave more than once; the
  // buffer holds the value given last.
  std::vector<AddressRange> overlapped;
  // ELF only: merged address ranges of file bytes inside the segments that no
  // allocated section covers (linker padding, the file's own headers) and no other
  // segment provides, ascending; not stored and not counted in `dropped`.
  std::vector<AddressRange> uncovered;
  // Intel HEX and S-records: the end record's line (0 when none came), and the
  // first line after it that is not blank (0 when none): it and the rest of the file
  // were not read.
  unsigned endLine = 0;
  unsigned unreadLine = 0;
  // The file began with a UTF-8 byte-order mark, which was skipped.
  bool byteOrderMark = false;
};

// Sets rows 0..lastRow of 16 bytes to fill (0x3FFFF: the 4 MiB main image; 255: 4 KiB).
void FillImage(uint8_t* buffer, uint32_t lastRow, uint8_t fill);

// Intel HEX (record types 00..05). start/end receive the lowest and highest address
// stored (unchanged when nothing was stored).
ObjResult ReadIntelHex(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                       uint32_t& start, uint32_t& end);
// Motorola S-records (S0..S9, 16/24/32-bit addresses, count records).
ObjResult ReadSRecords(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                       uint32_t& start, uint32_t& end);
// Binary: copies the file to destination; endOffset := file size - 1 (counted from
// destination). A file larger than capacity is refused whole (ok = false, nothing stored),
// and so is an empty file (there is no last byte to name). stored := {0, size - 1}.
ObjResult ReadBinary(const std::string& file, uint8_t* destination, std::size_t capacity,
                     uint32_t& endOffset);
// ELF (32-bit little-endian, ARM): the file bytes (p_filesz) of every PT_LOAD segment
// at its physical address p_paddr, so initialised data that runs from RAM but is kept
// in flash lands in flash; what only occupies memory (.bss) is not stored. Where the
// file has section headers, a segment's byte is taken only when an allocated section
// with contents (SHF_ALLOC, not SHT_NOBITS) covers its file offset: the linker's
// padding between sections and the ELF headers it maps into a segment are left out
// (`uncovered`), so the image equals that of the HEX file made from the build. Without
// section headers the segments alone decide, and a segment that maps the ELF headers
// and more is refused (nothing tells its code from the headers and the padding).
// Refused before anything is stored: a file that is no ELF file, 64-bit, big-endian,
// for another machine (named) or truncated, a segment whose bytes lie past the end of
// the file or past 4 GiB, segments whose bytes taken overlap or interleave, a segment
// with file bytes that no section covers, no byte to take. A read error while the
// bytes are copied refuses it with part stored, as the other readers leave a bad
// file's data: callers stage. Reads only the headers and the bytes taken.
// start/end as for ReadIntelHex; `segments` holds each segment from its first to its
// last byte taken.
ObjResult ReadElf(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                  uint32_t& start, uint32_t& end);
// The same over a whole file held in memory.
ObjResult ParseElfImage(const uint8_t* data, std::size_t size, uint32_t baseAddress, uint8_t* buffer,
                        std::size_t capacity, uint32_t& start, uint32_t& end);

// 16-bit wrapping sum of the bytes in startOffset..endOffset (0 for an empty range).
uint16_t ImageSum(const uint8_t* buffer, uint32_t startOffset, uint32_t endOffset);
// CRC-16/CCITT-FALSE over startOffset..endOffset (poly 0x1021, init 0xFFFF); an empty range gives 0xFFFF.
uint16_t ImageCrc(const uint8_t* buffer, uint32_t startOffset, uint32_t endOffset);
// The same CRC taken on from the register crc over n more bytes (ImageCrc is
// ImageCrcOver(0xFFFF, ...) of its range), or over n bytes that all hold value, without
// them: a run of erased flash costs what a few bytes cost.
uint16_t ImageCrcOver(uint16_t crc, const uint8_t* bytes, uint64_t n);
uint16_t ImageCrcOverRun(uint16_t crc, uint8_t value, uint64_t n);

// Writers: ok = false with a message when the file cannot be written, and when the
// range is empty (end before start) or, for HEX and S-records, first lies below base.
ObjResult WriteBinary(const std::string& file, const uint8_t* buffer, uint32_t startOffset,
                      uint32_t endOffset);
// Addresses first..last as Intel HEX (extended linear address records), the byte of
// address A taken from buffer[A - base].
ObjResult WriteIntelHex(const std::string& file, const uint8_t* buffer, uint32_t base, uint32_t first,
                        uint32_t last);
// The same as S-records: S0 header, S3 data, S7 termination.
ObjResult WriteSRecords(const std::string& file, const uint8_t* buffer, uint32_t base, uint32_t first,
                        uint32_t last);

// In-memory forms of the readers and writers: the file functions above read through
// the same parsers (ObjTextReader below) and write through one atomic write. `text` is
// a whole file body (no terminator needed).
//
// Both formats: a line (its line end not counted) of more than 1024 characters, which no
// record needs, is refused as soon as it is seen, so no line is ever held whole. A
// UTF-8 byte-order mark at the start of the file is skipped (byteOrderMark), a UTF-16
// one refuses the file. Lines after the end record are not read; the first of them that
// is not blank is reported (unreadLine), so a second file appended to the first is not
// lost without a word.
//
// Intel HEX addresses: extended linear (04) gives (ULBA * 65536 + offset + i) mod 4 GiB;
// extended segment (02) gives SBA * 16 + ((offset + i) mod 64 KiB), so a record runs on
// linearly in the first case and wraps inside its segment in the second. The start
// records (03, 05) are checked and otherwise ignored.
ObjResult ParseHexText(std::string_view text, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                       uint32_t& start, uint32_t& end);
// S-records: S1/S2/S3 addresses run on linearly (mod 4 GiB). An S5/S6 count record must
// equal the number of data records before it (modulo 2^16 or 2^24, the field's width).
// The file must end with a termination record (S7/S8/S9), or else with a count record
// as its last record (some tools write no termination without a start address).
ObjResult ParseSrecText(std::string_view text, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                        uint32_t& start, uint32_t& end);
// The same parsers fed piece by piece, as the file readers read: pieces may split lines
// anywhere, and the outcome equals that of one call with the whole body.
enum class ObjTextFormat { Hex, Srec };
class ObjTextReader {
 public:
  ObjTextReader(ObjTextFormat format, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity);
  ~ObjTextReader();
  ObjTextReader(const ObjTextReader&) = delete;
  ObjTextReader& operator=(const ObjTextReader&) = delete;
  // False once the rest of the file need not be read: a bad record, or a line that is
  // not blank after the end record.
  bool Feed(std::string_view piece);
  // After the last piece: the outcome, start/end as above.
  ObjResult Finish(uint32_t& start, uint32_t& end);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Text of the files the two writers produce (CRLF line ends, upper-case digits, data
// records of at most 16 bytes that start on 16-byte address boundaries, so none crosses
// a 64 KiB boundary). Require base <= first <= last; otherwise they return "".
std::string FormatHexText(const uint8_t* buffer, uint32_t base, uint32_t first, uint32_t last);
std::string FormatSrecText(const uint8_t* buffer, uint32_t base, uint32_t first, uint32_t last);

// Saves bytes at path; returns an empty string on success, else the reason.
// A regular file (or none yet) is written to a temporary file in the same folder,
// synced, renamed over the target and the folder synced; a failure leaves the old
// file. A symbolic link is followed (the file it names is replaced); an existing
// file's permission bits are kept, and one the caller may not write is refused.
// Any other target (a device, a FIFO, a terminal) is written in place, as a shell's
// ">" does; a regular file reached through /proc (/dev/stdout redirected to a file)
// is appended to, keeping what the stream holds. Temporaries of the same target that a
// killed save left behind are removed; any name the file system takes works.
std::string WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

}  // namespace vx
