// File side of the object-file library: one read per file, one atomic write per save.
#include "files/objfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/strf.h"
#include "files/objfile_io.h"

namespace vx {

std::string ErrnoText(int e) { return e ? std::strerror(e) : "unknown error"; }

ObjResult Failed(std::string message) {
  ObjResult r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

// Read size for text files: small enough to stay in cache and to reuse the same
// memory, where one buffer for a whole 12 MB file costs more in page faults than the
// parse itself.
constexpr std::size_t kPiece = std::size_t{64} << 10;

File OpenForReading(const std::string& path, std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    error = "cannot open: is a directory";
    return nullptr;
  }
  errno = 0;
  File f(std::fopen(path.c_str(), "rbe"));  // e: not inherited by a program started meanwhile
  if (!f) error = "cannot open: " + ErrnoText(errno);
  return f;
}

std::string ReadAll(std::FILE* f, std::size_t limit, std::vector<char>& data) {
  data.clear();
  std::size_t n;
  do {
    const std::size_t at = data.size();
    data.resize(at + kPiece);
    n = std::fread(data.data() + at, 1, kPiece, f);
    data.resize(at + n);
  } while (n == kPiece && data.size() <= limit);
  if (std::ferror(f)) return "read error: " + ErrnoText(errno);
  return {};
}

namespace {

namespace fs = std::filesystem;

ObjResult Written(const std::string& error) { return error.empty() ? ObjResult{} : Failed(error); }

ObjResult ReadText(ObjTextFormat format, const std::string& file, uint32_t baseAddress, uint8_t* buffer,
                   std::size_t capacity, uint32_t& start, uint32_t& end) {
  std::string error;
  File f = OpenForReading(file, error);
  if (!f) return Failed(error);
  ObjTextReader reader(format, baseAddress, buffer, capacity);
  const std::unique_ptr<char[]> piece(new char[kPiece]);
  for (;;) {
    const std::size_t n = std::fread(piece.get(), 1, kPiece, f.get());
    if (n > 0 && !reader.Feed(std::string_view(piece.get(), n))) break;
    if (n < kPiece) {
      if (std::ferror(f.get())) {
        const int e = errno;
        ObjResult r = reader.Finish(start, end);
        r.ok = false;
        r.line = 0;
        r.message = "read error: " + ErrnoText(e);
        return r;
      }
      break;
    }
  }
  return reader.Finish(start, end);
}

}  // namespace

ObjResult ReadIntelHex(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                       uint32_t& start, uint32_t& end) {
  return Guarded([&] { return ReadText(ObjTextFormat::Hex, file, baseAddress, buffer, capacity, start, end); });
}

ObjResult ReadSRecords(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                       uint32_t& start, uint32_t& end) {
  return Guarded([&] { return ReadText(ObjTextFormat::Srec, file, baseAddress, buffer, capacity, start, end); });
}

namespace {

ObjResult CopyBinary(const std::string& file, uint8_t* destination, std::size_t capacity, uint32_t& endOffset) {
  std::string error;
  File f = OpenForReading(file, error);
  if (!f) return Failed(error);
  std::error_code ec;
  const uintmax_t known = fs::file_size(file, ec);
  std::size_t size = 0;
  if (!ec) {
    if (known > capacity) return Failed(strf("file of %ju bytes exceeds the %zu bytes of the destination", known, capacity));
    if (known == 0) return Failed("file is empty");
    size = std::fread(destination, 1, static_cast<std::size_t>(known), f.get());
    if (size != known) return Failed(std::ferror(f.get()) ? "read error: " + ErrnoText(errno) : "file shrank while reading");
    if (std::fgetc(f.get()) != EOF) return Failed("file grew while reading");
  } else {
    // Not a regular file: stage it, so a refused file still leaves the destination untouched.
    std::vector<char> data;
    error = ReadAll(f.get(), capacity, data);
    if (!error.empty()) return Failed(error);
    size = data.size();
    if (size > capacity) return Failed(strf("file of %zu or more bytes exceeds the %zu bytes of the destination", size, capacity));
    if (size == 0) return Failed("file is empty");
    std::memcpy(destination, data.data(), size);
  }
  ObjResult r;
  r.any = true;
  r.stored.push_back({0, static_cast<uint32_t>(size - 1)});
  endOffset = static_cast<uint32_t>(size - 1);
  return r;
}

}  // namespace

ObjResult ReadBinary(const std::string& file, uint8_t* destination, std::size_t capacity,
                     uint32_t& endOffset) {
  return Guarded([&] { return CopyBinary(file, destination, capacity, endOffset); });
}

ObjResult WriteBinary(const std::string& file, const uint8_t* buffer, uint32_t startOffset,
                      uint32_t endOffset) {
  if (endOffset < startOffset) return Failed("nothing to save: end before start");
  return Written(WriteFileAtomically(file, buffer + startOffset, static_cast<std::size_t>(endOffset) - startOffset + 1));
}

ObjResult WriteIntelHex(const std::string& file, const uint8_t* buffer, uint32_t base, uint32_t first,
                        uint32_t last) {
  if (last < first) return Failed("nothing to save: last address before first");
  if (first < base) return Failed(strf("address 0x%08X lies below the buffer base 0x%08X", first, base));
  const std::string text = FormatHexText(buffer, base, first, last);
  return Written(WriteFileAtomically(file, text.data(), text.size()));
}

ObjResult WriteSRecords(const std::string& file, const uint8_t* buffer, uint32_t base, uint32_t first,
                        uint32_t last) {
  if (last < first) return Failed("nothing to save: last address before first");
  if (first < base) return Failed(strf("address 0x%08X lies below the buffer base 0x%08X", first, base));
  const std::string text = FormatSrecText(buffer, base, first, last);
  return Written(WriteFileAtomically(file, text.data(), text.size()));
}

}  // namespace vx
