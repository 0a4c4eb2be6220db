#include "files/datafiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "chips/optionbytes.h"
#include "core/strf.h"
#include "files/image.h"
#include "files/objfile.h"
#include "files/views.h"

namespace vx {

namespace {

namespace fs = std::filesystem;


enum class Reader { None, Hex, Srec, Bin, Elf };

// Option-byte files: only the three characters after the point count (".HEXA" is
// Intel HEX), plus the longer S-record names and the ELF ones.
Reader OptionByteReaderOf(const std::string& path) {
  const std::string ext = UpperExtension(path);
  if (IsSrecExtension(ext)) return Reader::Srec;
  if (IsElfExtension(ext)) return Reader::Elf;
  const std::string three = ext.size() > 1 ? ext.substr(1, 3) : std::string();
  if (three == "HEX") return Reader::Hex;
  if (three == "BIN") return Reader::Bin;
  return Reader::None;
}

// OTP files: ".HEX" exactly, the S-record and ELF names, everything else binary.
Reader OtpReaderOf(const std::string& path) {
  const std::string ext = UpperExtension(path);
  if (ext == ".HEX") return Reader::Hex;
  if (IsSrecExtension(ext)) return Reader::Srec;
  if (IsElfExtension(ext)) return Reader::Elf;
  return Reader::Bin;
}

void Refuse(Console& console, const std::string& path, const std::string& problem) {
  const std::string text = console.format(Text::FileNotLoaded, path.c_str(), problem.c_str());
  console.logInfo(text);
  if (console.view) console.view->informationBox(text);
}

std::string Problem(const ObjResult& r) {
  return r.line > 0 ? strf("line %u: %s", r.line, r.message.c_str()) : r.message;
}

// A binary file copied from byte 0; of a longer file the first `capacity` bytes are
// taken and the rest is reported as dropped (offsets counted from the destination).
ObjResult ReadBinaryPrefix(const std::string& path, uint8_t* destination, std::size_t capacity) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec || size <= capacity) {
    uint32_t endOffset = 0;
    return ReadBinary(path, destination, capacity, endOffset);
  }
  ObjResult r;
  std::ifstream in(path, std::ios::binary);
  if (!in || !in.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(capacity))) {
    r.ok = false;
    r.message = "cannot read the file";
    return r;
  }
  r.any = true;
  r.stored.push_back({0, static_cast<uint32_t>(capacity - 1)});
  r.dropped.push_back({static_cast<uint32_t>(capacity), static_cast<uint32_t>(size - 1)});
  return r;
}

// Reads one option-byte or OTP file into `buffer` (already preset); base is the
// address of buffer[0]. The ranges of the result are addresses for every reader.
ObjResult ReadInto(Reader reader, const std::string& path, uint32_t base, uint8_t* buffer, std::size_t capacity) {
  uint32_t start = 0, end = 0;
  switch (reader) {
    case Reader::Hex: return ReadIntelHex(path, base, buffer, capacity, start, end);
    case Reader::Srec: return ReadSRecords(path, base, buffer, capacity, start, end);
    case Reader::Elf: return ReadElf(path, base, buffer, capacity, start, end);
    case Reader::Bin: {
      ObjResult r = ReadBinaryPrefix(path, buffer, capacity);
      for (auto* ranges : {&r.stored, &r.dropped}) {
        for (auto& range : *ranges) {
          range.first += base;
          range.last += base;
        }
      }
      return r;
    }
    case Reader::None: break;
  }
  return {};
}

// What makes an option-byte file unfit although it read cleanly: every byte it leaves
// out stays 0xFF, and 0xFF as the read-out protection value enables the protection.
std::string OptionByteProblem(const ObjResult& result) {
  const uint32_t last = kOptionByteAddress + static_cast<uint32_t>(kOptionByteImageSize) - 1;
  if (result.stored.empty()) {
    std::string problem = strf("it provides no byte of the option-byte area 0x%08X..0x%08X", kOptionByteAddress, last);
    if (!result.dropped.empty()) {
      problem += strf(" (its data begin at 0x%08X)", result.dropped.front().first);
    }
    return problem;
  }
  // Byte 1 is byte 0's complement, which the complement fix writes; byte 0 must come
  // from the file.
  if (result.stored.front().first != kOptionByteAddress) {
    return strf("it does not provide the read-out protection byte (byte 0 at 0x%08X), and the 0xFF left there "
                "would enable read-out protection",
                kOptionByteAddress);
  }
  return {};
}

void ReportDropped(Console& console, const ObjResult& result, const char* what) {
  for (const AddressRange& range : result.dropped) {
    console.logInfo(console.format(Text::DataOutside, range.first, range.last, what));
  }
}

bool WriteFailed(Console& console, const std::string& path, const std::string& reason) {
  if (console.view) {
    console.view->messageBox(console.format(Text::FileNotWritten, path.c_str(), reason.c_str()));
  }
  return false;
}

}  // namespace

bool ReadOptionByteFile(Console& console, const std::string& path, bool* dataOutside) {
  const Reader reader = OptionByteReaderOf(path);
  if (reader == Reader::None) {
    Refuse(console, path, strf("its extension names no option-byte file format (%s)", kObjectFileExtensions));
    return false;
  }
  std::array<uint8_t, kOptionByteImageSize> staged;
  staged.fill(0xFF);
  const ObjResult result = ReadInto(reader, path, kOptionByteAddress, staged.data(), staged.size());
  if (!result.ok) {
    Refuse(console, path, Problem(result));
    return false;
  }
  if (const std::string problem = OptionByteProblem(result); !problem.empty()) {
    Refuse(console, path, problem);
    return false;
  }
  console.images.optionBytes = staged;
  LogSegmentsTaken(console, result);
  LogSkipped(console, path, result);
  WarnOverlaps(console, result);
  ReportDropped(console, result, "option bytes");
  if (dataOutside) *dataOutside = !result.dropped.empty();
  FixComplements(console);
  ShowOptionByteSetting(console);
  return true;
}

bool ReadOtpFile(Console& console, const std::string& path) {
  const Reader reader = OtpReaderOf(path);
  std::array<uint8_t, kOtpImageSize> staged;
  staged.fill(0xFF);
  const ObjResult result = ReadInto(reader, path, 0, staged.data(), staged.size());
  if (!result.ok) {
    Refuse(console, path, Problem(result));
    return false;
  }
  console.images.otp = staged;
  WarnOverlaps(console, result);
  // Like the object file's "has been loaded" line, the load line stands only for a
  // file that was taken; a refused one has its own line instead.
  console.logPlain(console.format(Text::OtpFileLoading, path.c_str(), console.dateText().c_str(),
                                  console.timeText().c_str()));
  LogSegmentsTaken(console, result);
  LogSkipped(console, path, result);
  ReportDropped(console, result, "OTP data image");
  ShowOtpData(console);
  return true;
}

bool SaveOptionBytes(Console& console, const std::string& path, int filterIndex) {
  ChecksumSecondRule(console);
  const uint8_t* image = console.images.optionBytes.data();
  const uint32_t last = kOptionByteAddress + static_cast<uint32_t>(kOptionByteImageSize) - 1;
  ObjResult result;
  switch (filterIndex) {
    case 1: result = WriteBinary(path, image, 0, kOptionByteImageSize - 1); break;
    case 2: result = WriteIntelHex(path, image, kOptionByteAddress, kOptionByteAddress, last); break;
    case 3: result = WriteSRecords(path, image, kOptionByteAddress, kOptionByteAddress, last); break;
    default: return WriteFailed(console, path, strf("no file format has the number %d", filterIndex));
  }
  if (!result.ok) return WriteFailed(console, path, result.message);
  return true;
}

bool SaveOtpData(Console& console, const std::string& path) {
  const uint32_t size = std::min<uint32_t>(console.chip.eepSize, kOtpImageSize);
  if (size == 0) {
    if (console.view) console.view->informationBox(console.text(Text::NoOtpArea));
    return false;
  }
  const ObjResult result = WriteBinary(path, console.images.otp.data(), 0, size - 1);
  if (!result.ok) return WriteFailed(console, path, result.message);
  return true;
}

void OpenOptionByteFile(Console& console) {
  if (!console.chip.chipSelected) {
    if (console.view) console.view->informationBox(console.text(Text::MsgChooseChipFirst));
    return;
  }
  if (!console.view) return;
  const auto choice = console.view->chooseFile(FileDialog::ObjectFileOpen);
  if (choice) ReadOptionByteFile(console, choice->path);
}

void SaveOptionBytesAs(Console& console) {
  if (!console.view) return;
  const auto choice = console.view->chooseFile(FileDialog::MemorySave);
  if (choice) SaveOptionBytes(console, choice->path, choice->filterIndex);
}

void OpenOtpFile(Console& console) {
  if (!console.chip.chipSelected) {
    if (console.view) console.view->informationBox(console.text(Text::MsgChooseChipFirst));
    return;
  }
  if (!console.view) return;
  const auto choice = console.view->chooseFile(FileDialog::OtpOpen);
  if (choice) ReadOtpFile(console, choice->path);
}

void SaveOtpDataAs(Console& console) {
  if (!console.view) return;
  // Asking for a name first would only lead to "nothing written".
  if (console.chip.eepSize == 0) {
    SaveOtpData(console, std::string());
    return;
  }
  const auto choice = console.view->chooseFile(FileDialog::MemorySave);
  if (choice) SaveOtpData(console, choice->path);
}

}  // namespace vx
