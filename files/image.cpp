#include "files/image.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "core/intconv.h"
#include "core/strf.h"
#include "files/objfile.h"
#include "files/views.h"

namespace vx {

namespace {

namespace fs = std::filesystem;


// A file read aside from the image; committed only when it read cleanly. The staging
// area spans the image but is left uninitialised, so only the pages the file reaches
// are ever touched; only its stored ranges hold file bytes, and only those are read.
// A new load whose refusal may erase the image reads straight into it instead
// (bytes == the image's memory as it lies): the readers write nothing but stored
// ranges, and the commit makes every other byte 0xFF.
struct Staged {
  explicit Staged(uint8_t* into)
      : own(into ? nullptr : new uint8_t[kMemoryImageSize]), bytes(into ? into : own.get()) {}
  std::unique_ptr<uint8_t[]> own;
  uint8_t* bytes;
  uint32_t fileStart = 0;
  uint32_t fileEnd = 0;
  uint32_t binOffset = 0;
  bool binary = false;
  ObjResult result;
};

std::string Problem(const ObjResult& r) {
  return r.line > 0 ? strf("line %u: %s", r.line, r.message.c_str()) : r.message;
}

void Refuse(Console& console, const std::string& path, const std::string& problem, bool box = true) {
  const std::string text = console.format(Text::FileNotLoaded, path.c_str(), problem.c_str());
  console.logInfo(text);
  if (box && console.view) console.view->informationBox(text);
}

// The image offsets of first..last that lie inside the image; false when none do.
bool ImageSpan(const Console& console, uint32_t first, uint32_t last, uint32_t& lo, uint32_t& hi) {
  const uint32_t base = console.chip.flashStart;
  const uint32_t top = static_cast<uint32_t>(console.images.memory.size()) - 1;
  if (last < first || last < base) return false;
  lo = first < base ? 0 : first - base;
  hi = std::min(last - base, top);
  return lo <= hi;
}

uint16_t TwosComplement(uint16_t value) { return static_cast<uint16_t>(0x10000u - value); }

// The sums read the image as it lies: regions still erased as a whole are taken as
// runs of their value, without writing them out (a small file on a large chip).
uint16_t CrcOver(const Console& console, uint32_t first, uint32_t last) {
  uint32_t lo = 0, hi = 0;
  if (!ImageSpan(console, first, last, lo, hi)) return 0xFFFF;  // the CRC of no bytes
  uint16_t crc = 0xFFFF;
  console.images.memory.Read(
      lo, hi - lo + 1, [&](const uint8_t* bytes, std::size_t n) { crc = ImageCrcOver(crc, bytes, n); },
      [&](uint8_t value, std::size_t n) { crc = ImageCrcOverRun(crc, value, n); });
  return crc;
}

uint16_t AccOver(const Console& console, uint32_t first, uint32_t last) {
  uint32_t lo = 0, hi = 0;
  if (!ImageSpan(console, first, last, lo, hi)) return 0;
  uint16_t sum = 0;  // wrapping, as ImageSum's
  console.images.memory.Read(
      lo, hi - lo + 1,
      [&](const uint8_t* bytes, std::size_t n) {
        sum = static_cast<uint16_t>(sum + ImageSum(bytes, 0, static_cast<uint32_t>(n - 1)));
      },
      [&](uint8_t value, std::size_t n) { sum = static_cast<uint16_t>(sum + value * (n & 0xFFFF)); });
  return TwosComplement(sum);
}

std::optional<Staged> StageBinary(Console& console, const std::string& path, Staged staged) {
  const uint32_t flashStart = console.chip.flashStart;
  std::optional<std::string> answer;
  if (console.view) answer = console.view->binOffsetDialog(strf("0x%08X", flashStart));
  if (!answer) {
    Refuse(console, path, "no load address was given", false);
    return std::nullopt;
  }
  uint32_t address = 0;
  try {
    address = static_cast<uint32_t>(StrToInt(*answer));
  } catch (const ConversionError&) {
    Refuse(console, path, strf("the load address \"%s\" is no number", answer->c_str()), false);
    throw;
  }
  const std::size_t capacity = kMemoryImageSize;
  const uint32_t offset = address - flashStart;  // wraps for addresses below the image
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (address < flashStart || offset >= capacity || (!ec && size > capacity - offset)) {
    Refuse(console, path,
           ec ? strf("the load address 0x%08X lies outside the image 0x%08X..0x%08X", address, flashStart,
                     static_cast<uint32_t>(flashStart + capacity - 1))
              : strf("%ju bytes from 0x%08X do not fit in the image 0x%08X..0x%08X", size, address, flashStart,
                     static_cast<uint32_t>(flashStart + capacity - 1)));
    return std::nullopt;
  }
  uint32_t endOffset = 0;
  staged.result = ReadBinary(path, staged.bytes + offset, capacity - offset, endOffset);
  if (!staged.result.ok) {
    Refuse(console, path, Problem(staged.result));
    return std::nullopt;
  }
  // The reader counts from its destination; the log and the checks count in addresses.
  for (auto& range : staged.result.stored) {
    range.first += address;
    range.last += address;
  }
  staged.binary = true;
  staged.binOffset = offset;
  staged.fileStart = address;
  staged.fileEnd = address + endOffset;
  return staged;
}

// Reads path into a staging area (into, when given: the erased image). Refusals are
// logged and shown here; nullopt then.
std::optional<Staged> StageFile(Console& console, const std::string& path, uint8_t* into = nullptr) {
  std::optional<Staged> made;
  try {
    made.emplace(into);
  } catch (const std::bad_alloc&) {
    Refuse(console, path, "not enough memory to read it");
    return std::nullopt;
  }
  Staged& staged = *made;
  staged.fileStart = console.values.fileStart;
  staged.fileEnd = console.values.fileEnd;
  staged.binOffset = console.values.binOffset;
  const uint32_t flashStart = console.chip.flashStart;
  switch (ObjectFormatOf(path)) {
    case ObjectFormat::None:
      Refuse(console, path, strf("its extension names no object file format (%s)", kObjectFileExtensions));
      return std::nullopt;
    case ObjectFormat::Hex:
      staged.result = ReadIntelHex(path, flashStart, staged.bytes, kMemoryImageSize,
                                   staged.fileStart, staged.fileEnd);
      break;
    case ObjectFormat::Srec:
      staged.result = ReadSRecords(path, flashStart, staged.bytes, kMemoryImageSize,
                                   staged.fileStart, staged.fileEnd);
      break;
    case ObjectFormat::Elf:
      staged.result = ReadElf(path, flashStart, staged.bytes, kMemoryImageSize, staged.fileStart,
                              staged.fileEnd);
      break;
    case ObjectFormat::Bin:
      return StageBinary(console, path, std::move(staged));
  }
  if (!staged.result.ok) {
    Refuse(console, path, Problem(staged.result));
    return std::nullopt;
  }
  // Like an empty binary file: a "loaded" file that stored nothing would only keep the
  // former file range and checksums under the new name.
  if (staged.result.stored.empty()) {
    const uint32_t top = flashStart + static_cast<uint32_t>(kMemoryImageSize) - 1;
    Refuse(console, path,
           staged.result.dropped.empty()
               ? std::string("it holds no data")
               : strf("none of its data lie in the memory image 0x%08X..0x%08X (the first lie at 0x%08X..0x%08X)",
                      flashStart, top, staged.result.dropped.front().first, staged.result.dropped.front().last));
    return std::nullopt;
  }
  return made;
}

// Data the chip will not receive: stored beyond its flash window, or not stored at all.
// The image begins at the flash start, so stored data lie only above the window.
// Returns whether there were any.
bool ReportOutside(Console& console, const ObjResult& result) {
  const uint32_t start = console.chip.flashStart;
  const uint32_t end = console.chip.flashEnd;
  bool outside = !result.dropped.empty();
  for (const AddressRange& range : result.stored) {
    if (end >= start && range.last <= end) continue;
    outside = true;
    const uint32_t from = (end >= start && range.first <= end) ? end + 1 : range.first;
    console.logInfo(console.format(Text::DataOutsideFlash, from, range.last, start, end));
  }
  for (const AddressRange& range : result.dropped) {
    console.logInfo(console.format(Text::DataOutsideImage, range.first, range.last));
  }
  return outside;
}

// Copies the stored ranges into the image; a fresh image (not laid over) holds 0xFF
// everywhere else.
void CopyStored(Console& console, const Staged& staged, bool fresh) {
  MemoryImage& image = console.images.memory;
  const uint32_t base = console.chip.flashStart;
  if (staged.bytes == image.raw()) {
    std::vector<MemoryImage::Range> written;
    written.reserve(staged.result.stored.size());
    for (const AddressRange& range : staged.result.stored)
      written.push_back({range.first - base, static_cast<std::size_t>(range.last - range.first) + 1});
    image.KeepOnly(written, 0xFF);
    return;
  }
  if (fresh) image.Reset(0xFF);
  for (const AddressRange& range : staged.result.stored) {
    const std::size_t lo = range.first - base;
    const std::size_t n = static_cast<std::size_t>(range.last - range.first) + 1;
    std::copy_n(staged.bytes + lo, n, image.span(lo, n));
  }
}

// Returns whether any data lie outside the chip's flash window or the image.
bool Commit(Console& console, const std::string& path, const Staged& staged, bool fresh) {
  CopyStored(console, staged, fresh);
  console.values.fileStart = staged.fileStart;
  console.values.fileEnd = staged.fileEnd;
  if (staged.binary) console.values.binOffset = staged.binOffset;
  console.values.imageLoaded = true;
  LogSegmentsTaken(console, staged.result);
  LogSkipped(console, path, staged.result);
  WarnOverlaps(console, staged.result);
  const bool outside = ReportOutside(console, staged.result);

  TargetChip& chip = console.chip;
  chip.rangeStart = chip.flashStart;
  chip.rangeEnd = chip.flashEnd;
  ReportImageSums(console, chip.rangeStart, chip.rangeEnd);
  ShowFlashView(console, chip.rangeStart, chip.rangeEnd);
  ShowOtpView(console);
  console.controls.page = Page::ChipSetting;
  console.controlsChanged();
  return outside;
}

void RunLoadCommand(Console& console, bool more) {
  if (!console.chip.chipSelected) {
    if (console.view) console.view->informationBox(console.text(Text::MsgChooseChipFirst));
    return;
  }
  if (!console.view) return;
  const auto choice = console.view->chooseFile(FileDialog::ObjectFileOpen);
  if (!choice) return;
  try {
    LoadObjectFile(console, choice->path, more);
  } catch (const ConversionError& e) {
    console.view->errorBox(e.what());
  }
}

}  // namespace

std::string UpperExtension(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext;
}

bool IsSrecExtension(const std::string& ext) {
  if (ext.size() >= 4 && ext.compare(0, 3, ".S1") == 0 && std::isdigit(static_cast<unsigned char>(ext[3]))) {
    return true;
  }
  return ext == ".SREC" || ext == ".S28" || ext == ".S37" || ext == ".MOT";
}

ObjectFormat ObjectFormatOf(const std::string& path) {
  const std::string ext = UpperExtension(path);
  if (ext == ".HEX") return ObjectFormat::Hex;
  if (IsSrecExtension(ext)) return ObjectFormat::Srec;
  if (ext == ".BIN") return ObjectFormat::Bin;
  if (IsElfExtension(ext)) return ObjectFormat::Elf;
  return ObjectFormat::None;
}

bool IsElfExtension(const std::string& ext) { return ext == ".ELF" || ext == ".AXF" || ext == ".OUT"; }

namespace {

uint64_t BytesIn(const std::vector<AddressRange>& ranges) {
  uint64_t n = 0;
  for (const AddressRange& r : ranges) n += uint64_t{r.last} - r.first + 1;
  return n;
}

// " 0x08000000..0x08000053, 0x08000054..0x0800005E": a linker writes a handful of
// segments; a file with hundreds would flood the log, so the first eight are named.
std::string ListRanges(const std::vector<AddressRange>& ranges) {
  constexpr std::size_t kListed = 8;
  std::string text;
  for (std::size_t i = 0; i < ranges.size() && i < kListed; ++i)
    text += strf("%s 0x%08X..0x%08X", i ? "," : "", ranges[i].first, ranges[i].last);
  if (ranges.size() > kListed) text += strf(", and %zu more", ranges.size() - kListed);
  return text;
}

}  // namespace

void LogSegmentsTaken(Console& console, const ObjResult& result) {
  const auto& segments = result.segments;
  if (segments.empty()) return;
  // The bytes taken: those stored and those outside the destination.
  const uint64_t bytes = BytesIn(result.stored) + BytesIn(result.dropped);
  std::string text = strf("ELF: %zu loadable segment%s taken (%llu bytes), 0x%08X..0x%08X", segments.size(),
                          segments.size() == 1 ? "" : "s", static_cast<unsigned long long>(bytes),
                          segments.front().first, segments.back().last);
  if (segments.size() > 1) text += ":" + ListRanges(segments);
  console.logInfo(text);
  if (!result.uncovered.empty()) {
    const uint64_t left = BytesIn(result.uncovered);
    console.logInfo(strf("ELF: %llu byte%s of the segments lie in no section (ELF headers, linker padding) and "
                         "have not been loaded:",
                         static_cast<unsigned long long>(left), left == 1 ? "" : "s") +
                    ListRanges(result.uncovered));
  }
}

void LogSkipped(Console& console, const std::string& path, const ObjResult& result) {
  if (result.byteOrderMark) {
    console.logInfo(strf("File \"%s\" begins with a UTF-8 byte-order mark, which has been skipped.", path.c_str()));
  }
  if (result.unreadLine != 0) {
    console.logInfo(strf("File \"%s\": line %u and the lines after it follow the end record (line %u) and have not "
                         "been loaded!",
                         path.c_str(), result.unreadLine, result.endLine));
  }
}

void OpenObjectFile(Console& console) { RunLoadCommand(console, false); }

void AddObjectFile(Console& console) { RunLoadCommand(console, true); }

bool LoadObjectFile(Console& console, const std::string& path, bool more, bool* dataOutside, IfRefused ifRefused) {
  if (!console.chip.chipSelected) {
    if (console.view) console.view->informationBox(console.text(Text::MsgChooseChipFirst));
    return false;
  }
  std::optional<Staged> staged;
  if (!more && ifRefused == IfRefused::EraseImage) {
    MemoryImage& image = console.images.memory;
    // Whatever a refused file (or a thrown offset error) left in the image goes.
    struct EraseUnlessTaken {
      MemoryImage& image;
      const std::optional<Staged>& staged;
      ~EraseUnlessTaken() {
        if (!staged) image.Reset(0xFF);
      }
    } guard{image, staged};
    staged = StageFile(console, path, image.raw());
  } else {
    staged = StageFile(console, path);
  }
  if (!staged) return false;
  console.logInfo(console.format(Text::FileLoaded, path.c_str()));
  if (!more) {
    console.images.otp.fill(0xFF);
    console.controls.productNameText = fs::path(path).filename().string();
    console.controls.statusPanel[2] = path;
  }
  console.values.imageFromObjectFile = true;
  const bool outside = Commit(console, path, *staged, !more);
  if (dataOutside) *dataOutside = outside;
  NoteSourceFile(console, path, more);
  return true;
}

bool ReadObjectFile(Console& console, const std::string& path) {
  const auto staged = StageFile(console, path);
  if (!staged) return false;
  Commit(console, path, *staged, false);
  return true;
}

void WarnOverlaps(Console& console, const ObjResult& result) {
  if (result.overlapped.empty()) return;
  const AddressRange& first = result.overlapped.front();
  const std::size_t more = result.overlapped.size() - 1;
  console.logInfo(strf("Data at 0x%08X..0x%08X are given more than once in the file%s; the last value given has "
                       "been kept!",
                       first.first, first.last,
                       more == 0 ? "" : strf(" (and %zu more range%s)", more, more == 1 ? "" : "s").c_str()));
}

void ReportImageSums(Console& console, uint32_t first, uint32_t last) {
  Checksums& sums = console.sums;
  sums.flashCrc = CrcOver(console, first, last);
  sums.flashSum = AccOver(console, first, last);
  sums.fileSum = AccOver(console, console.values.fileStart, console.values.fileEnd);
  LogImageSums(console);
}

void LogImageSums(Console& console) {
  const TargetChip& chip = console.chip;
  const Checksums& sums = console.sums;
  const ConsoleValues& values = console.values;
  if (chip.flashEnd > chip.flashStart) {
    console.logPlain(kSeparator);
    console.logInfo(console.format(Text::TargetFlashStart, chip.flashStart));
    console.logInfo(console.format(Text::TargetFlashEnd, chip.flashEnd));
    if (chip.eepSize > 0) {
      console.logPlain(kSeparator);
      console.logInfo(console.format(Text::TargetEepStart, chip.eepStart));
      console.logInfo(console.format(Text::TargetEepEnd, chip.eepEnd));
    }
  }
  if (values.imageFromObjectFile) {
    console.logPlain(kSeparator);
    console.logInfo(console.format(Text::TargetFileStart, values.fileStart));
    console.logInfo(console.format(Text::TargetFileEnd, values.fileEnd));
  }
  console.logPlain(kSeparator);

  console.logInfo(console.format(Text::MainFlashCrc, sums.flashCrc));
  console.logInfo(console.format(Text::MainFlashSum, sums.flashSum));

  console.controls.statusPanel[0] = console.text(Text::FileChecksumLabel) + strf("0x%04X", sums.fileSum);
  console.controls.statusPanel[1] = console.text(Text::ChipChecksumLabel) + strf("0x%04X", sums.flashSum);
  console.controlsChanged();

  console.logPlain(kSeparator);
}

void SaveMemoryAs(Console& console) {
  if (!console.values.imageLoaded || !console.view) return;
  const auto choice = console.view->chooseFile(FileDialog::MemorySave);
  if (!choice) return;
  SaveMemory(console, choice->path, choice->filterIndex);
}

bool SaveMemory(Console& console, const std::string& path, int filterIndex) {
  if (!console.values.imageLoaded) return false;
  const uint32_t start = console.chip.flashStart;
  const uint32_t end = console.chip.flashEnd;
  auto fail = [&](const std::string& reason) {
    if (console.view) {
      console.view->messageBox(console.format(Text::FileNotWritten, path.c_str(), reason.c_str()));
    }
    return false;
  };
  if (end < start || end - start >= console.images.memory.size()) {
    return fail(strf("the flash window 0x%08X..0x%08X does not lie in the image", start, end));
  }
  const uint8_t* image = console.images.memory.span(0, end - start + 1);
  ObjResult result;
  switch (filterIndex) {
    case 1: result = WriteBinary(path, image, 0, end - start); break;
    case 2: result = WriteIntelHex(path, image, start, start, end); break;
    case 3: result = WriteSRecords(path, image, start, start, end); break;
    default: return fail(strf("no file format has the number %d", filterIndex));
  }
  if (!result.ok) return fail(result.message);
  return true;
}

}  // namespace vx
