#include "files/project.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "chips/catalogue.h"
#include "chips/optionbytes.h"
#include "core/intconv.h"
#include "core/settings.h"
#include "core/strf.h"
#include "core/text.h"
#include "files/image.h"
#include "files/objfile.h"
#include "files/views.h"
#include "link/blocks.h"
#include "link/configblock.h"
#include "link/packets.h"

namespace vx {

namespace {

constexpr char kMagic[6] = {'T', 'a', 'r', 's', 'o', 'l'};
constexpr uint8_t kVersion = 0x01;
constexpr std::size_t kModelWidth = 16;
constexpr std::size_t kChipWidth = 20;
constexpr std::size_t kProductWidth = 48;

// Header offsets.
constexpr std::size_t kOffVersion = 6;
constexpr std::size_t kOffFamily = 7;
constexpr std::size_t kOffModel = 8;
constexpr std::size_t kOffChip = 24;
constexpr std::size_t kOffProduct = 44;
constexpr std::size_t kOffCountLimit = 156;
constexpr std::size_t kOffSerialStarts = 244;
constexpr std::size_t kOffDisplayFlags = 256;
constexpr std::size_t kOffFlashBytes = 258;
constexpr std::size_t kOffEepSize = 262;
constexpr std::size_t kOffFlashStart = 280;
constexpr std::size_t kOffEepStart = 284;
constexpr std::size_t kOffSpare = 288;
constexpr std::size_t kOffFlags = 305;
constexpr std::size_t kOffSums = 306;

// Bits of the display-flags byte and of the flags byte.
constexpr uint8_t kDisplayDecimal = 0x01;    // serial numbers shown in decimal
constexpr uint8_t kDisplayBigEndian = 0x04;  // serial numbers big-endian
constexpr uint8_t kFlagOtpSupported = 0x80;
constexpr uint8_t kFlagsProjectFlags = 0x0F;  // the projectFlags of the console

// Largest file a reader needs to look at: a full image, 4096 OTP bytes and the tail.
constexpr std::size_t kMaxProjectFile =
    kProjectHeaderSize + kProjectPadSize + 4 + kProjectConfigSize + 4 + (kMemoryImageSize / 1024) * 1025 + 3 +
    2 + 1 + kOtpImageSize + kOtpImageSize / kProjectRun + 4 + kProjectTailSize;

// The programmer model names by family code. The programmers' own codes are not
// part of this console's documents; add {code, "name"} pairs here when they are.
struct ModelEntry {
  uint8_t code;
  const char* name;
};
constexpr ModelEntry kModelNames[] = {{0, nullptr}};
constexpr const char* kFallbackModel = "VexlonXXX";

void PutTextField(uint8_t* field, std::size_t width, const std::string& utf8, uint8_t mask) {
  std::string bytes = Utf8ToGbk(utf8);
  std::size_t n = bytes.find('\0');
  if (n == std::string::npos) n = bytes.size();
  if (n > width) n = width;
  for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(static_cast<uint8_t>(bytes[i]) ^ mask);
  std::memset(field + n, 0, width - n);
}

// A text byte equal to the mask is stored as zero, like the filler after the text.
// Zeros followed by more text inside the field can only be such bytes, so the text
// runs to the last non-zero byte; a masked byte at the very end stays lost.
std::string GetTextField(const uint8_t* field, std::size_t width, uint8_t mask) {
  std::size_t n = width;
  while (n > 0 && field[n - 1] == 0) --n;
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(field[i] == 0 ? mask : field[i] ^ mask);
  return GbkToUtf8(bytes);
}

void PutTag(uint8_t* p, const char* tag, uint8_t mask) {
  for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(static_cast<uint8_t>(tag[i]) ^ mask);
}

bool TagMatches(const uint8_t* p, const char* tag, uint8_t mask) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] != static_cast<uint8_t>(static_cast<uint8_t>(tag[i]) ^ mask)) return false;
  }
  return true;
}

// Stores n bytes as runs of 1024 masked with the pad and the current key; a fresh
// key follows every whole run. Returns the position after the last byte written.
std::size_t PutRuns(Console& console, uint8_t* out, const uint8_t* pad, const uint8_t* data, std::size_t n) {
  std::size_t p = 0;
  uint8_t key = console.randomByte();
  out[p++] = key;
  for (std::size_t g = 0; g < n; g += kProjectRun) {
    const std::size_t run = n - g < kProjectRun ? n - g : kProjectRun;
    uint8_t* o = out + p;
    const uint8_t* d = data + g;
    for (std::size_t i = 0; i < run; ++i) o[i] = static_cast<uint8_t>(d[i] ^ pad[i] ^ key);
    p += run;
    if (run == kProjectRun) {
      key = console.randomByte();
      out[p++] = key;
    }
  }
  return p;
}

uint32_t ByteSum(const uint8_t* data, std::size_t n) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += data[i];
  return sum;
}

// Reads forward through a file held in memory. Like the reader the files were made
// for, it never fails at the end of the file: a byte missing at the end reads as a
// repeat of the last byte read, and the section tags and the sum then decide. A
// pointer that take() returns holds until the next take().
class Cursor {
 public:
  Cursor(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const uint8_t* take(std::size_t n) {
    const std::size_t at = pos_;
    pos_ += n;
    if (at <= size_ && size_ - at >= n) return data_ + at;
    const std::size_t present = at < size_ ? size_ - at : 0;
    scratch_.assign(n, last());
    if (present > 0) std::memcpy(scratch_.data(), data_ + at, present);
    return scratch_.data();
  }
  // Bytes taken so far, repeats included.
  std::size_t position() const { return pos_; }
  // The 32-bit sum of every byte taken so far, repeats included.
  uint32_t sum() const {
    uint32_t total = 0;
    const std::size_t present = pos_ < size_ ? pos_ : size_;
    for (std::size_t i = 0; i < present; ++i) total += data_[i];
    return total + static_cast<uint32_t>(pos_ - present) * last();
  }

 private:
  uint8_t last() const { return size_ > 0 ? data_[size_ - 1] : 0; }

  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::vector<uint8_t> scratch_;
};

// Bytes that n image or OTP bytes take in the file: the first key, the bytes and a
// key after every whole run.
constexpr std::size_t RunsSize(std::size_t n) { return 1 + n + n / kProjectRun; }

// The inverse of PutRuns for n bytes.
void GetRuns(Cursor& in, const uint8_t* pad, uint8_t* out, std::size_t n) {
  uint8_t key = *in.take(1);
  for (std::size_t g = 0; g < n; g += kProjectRun) {
    const std::size_t run = n - g < kProjectRun ? n - g : kProjectRun;
    const uint8_t* s = in.take(run);
    uint8_t* o = out + g;
    for (std::size_t i = 0; i < run; ++i) o[i] = static_cast<uint8_t>(s[i] ^ pad[i] ^ key);
    if (run == kProjectRun) key = *in.take(1);
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads at most `limit` bytes of a file; false with the reason when it cannot be read.
bool ReadWholeFile(const std::string& path, std::size_t limit, std::vector<uint8_t>& out, std::string& reason) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    reason = std::strerror(errno);
    return false;
  }
  try {
    out.resize(limit);
  } catch (const std::bad_alloc&) {
    reason = "not enough memory to read it";
    return false;
  }
  std::size_t got = std::fread(out.data(), 1, limit, f.get());
  if (std::ferror(f.get())) {
    reason = std::strerror(errno ? errno : EIO);
    return false;
  }
  out.resize(got);
  return true;
}

// A file that could not be read: logged and shown with the reason.
int Unreadable(Console& console, const std::string& name, const std::string& reason) {
  const std::string text = console.format(Text::FileCannotOpen, name.c_str(), reason.c_str());
  console.logInfo(text);
  if (console.view) console.view->errorBox(text);
  return kProjectUnreadable;
}

// Parses, logs what failed, shows the reader's message and, on success, keeps the
// reader's fields. `name` stands for the file.
int TakeOver(Console& console, const std::string& name, const uint8_t* bytes, std::size_t size, ProjectData& data) {
  int result = kProjectUnreadable;
  try {
    result = ParseProject(bytes, size, data);
  } catch (const std::bad_alloc&) {
    return Unreadable(console, name, "not enough memory to read it");
  }
  if (result != kProjectOk) console.logInfo(console.format(Text::ProjectDamaged, name.c_str(), data.problem.c_str()));
  if (console.view) console.view->messageBox(ProjectResultMessage(result, console.language));
  if (result != kProjectOk) return result;

  // The fields the reader itself keeps; the configuration block follows in the load.
  TargetChip& chip = console.chip;
  ConsoleValues& values = console.values;
  Checksums& sums = console.sums;
  chip.familyCode = data.familyCode;
  values.modelName = data.modelName;
  chip.chipName = data.chipName;
  values.productName = data.productName;
  for (std::size_t i = 0; i < 3; ++i) console.settings.serialStart[i + 1] = data.serialStart[i];
  values.displayFlags = data.displayFlags;
  chip.flashSizeKB = static_cast<uint16_t>(data.flashBytes / kBytesPerKB);
  chip.eepSize = data.eepSize;
  chip.flashStart = data.flashStart;
  chip.eepStart = data.eepStart;
  values.projectSpare = data.projectSpare;
  chip.otpSupported = (data.flags & kFlagOtpSupported) != 0;
  values.projectFlags = static_cast<uint8_t>(data.flags & kFlagsProjectFlags);
  sums.flashSum = data.flashSum;
  sums.flashCrc = data.flashCrc;
  sums.otpSum = data.otpSum;
  sums.otpCrc = data.otpCrc;
  sums.obChecksum = data.obChecksum;
  sums.obChecksumInv = data.obChecksumInv;
  if (!data.image.empty()) std::memcpy(console.images.memory.span(0, data.image.size()), data.image.data(), data.image.size());
  return kProjectOk;
}

int ReadProjectInto(Console& console, const std::string& path, ProjectData& data) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(path, kMaxProjectFile, bytes, reason)) return Unreadable(console, path, reason);
  return TakeOver(console, path, bytes.data(), bytes.size(), data);
}

void ApplyConfigBlock(Console& console, const ProjectData& data) {
  const ConfigBlock cfg = LoadBlock<ConfigBlock>(data.config.data());
  const SystemBlock& b = cfg.settings;
  TargetChip& chip = console.chip;
  ProgSettings& s = console.settings;
  Checksums& k = console.sums;
  chip.familyCode = b.familyCode;
  chip.seriesCode = b.seriesCode;
  chip.chipIndex = b.chipIndex;
  s.autoDetect = b.autoDetect;
  chip.flashSizeKB = b.flashSizeKB;
  chip.sectorCount = b.sectorCount;
  chip.sectorSize = b.sectorSize;
  chip.eepSize = b.eepSize;
  // The block keeps only the low half of the OTP address; the header has all of it.
  chip.eepStart = (data.eepStart & 0xFFFF0000u) | b.eepStartLow;
  s.chipOptions = b.chipOptions;
  s.progOptions = b.progOptions;
  s.outputOptions = b.outputOptions;
  s.deviceFlags = b.deviceFlags;
  s.blankOptions = b.blankOptions;
  s.extraOptions = b.extraOptions;
  chip.flashStart = b.flashStart;
  s.powerOnDelay = b.powerOnDelay;
  s.powerOffDelay = b.powerOffDelay;
  s.insertSettle = b.insertSettle;
  s.removeSettle = b.removeSettle;
  k.flashCrc = b.flashCrc;
  k.flashSum = b.flashSum;
  k.otpCrc = b.otpCrc;
  k.otpSum = b.otpSum;
  k.obChecksumInv = b.obChecksumInv;
  k.obChecksum = b.obChecksum;
  s.runShutTime = b.runShutTime;
  s.serialOn = cfg.serialOn;
  s.serialWidth = cfg.serialWidth;
  s.serialStep = cfg.serialStep;
  s.serialAddress = cfg.serialAddress;
  s.serialStart[0] = cfg.serialStart;
  s.countLimitOn = cfg.countLimitOn;
  s.countLimit = cfg.countLimit;
  chip.eepEnd = chip.eepStart + chip.eepSize - 1u;
  chip.flashEnd = chip.flashStart + chip.flashBytes() - 1u;

  // A project of an AT32F415 must send 16 option bytes whatever chip was chosen
  // before: the series decides, as when the chip is chosen in the dialog.
  if (const ChipSeries* series = SeriesOfCode(chip.seriesCode)) TakeSeriesFacts(chip, *series);
}

// A box that a load turns on or off runs what follows its change, as the operator's
// click would.
void SetBox(Console& console, bool& box, bool value, void (*update)(Console&)) {
  if (box == value) return;
  box = value;
  if (update) update(console);
}

void RestoreControls(Console& console) {
  Controls& c = console.controls;
  const ProgSettings& s = console.settings;
  const bool decimal = (console.values.displayFlags & kDisplayDecimal) != 0;

  SetBox(console, c.serialNumbersOn, s.serialOn != 0, UpdateSerialNumberControls);
  c.serialStepText = strf("%d", static_cast<int>(s.serialStep));
  if (c.serialDecimal != decimal) {
    c.serialDecimal = decimal;
    // Re-shows the old field texts, which are replaced below anyway; one that holds
    // no number must not stop the load half-way.
    try {
      ReshowSerialNumbers(console);
    } catch (const ConversionError&) {
    }
  }
  c.serialBigEndian = (s.chipOptions & chip_options::kSerialBigEndian) != 0;
  c.trimHscClock = (s.chipOptions & chip_options::kTrimHscClock) != 0;
  const int voltage = s.progOptions & prog_options::kInterfaceVoltage;
  c.interfaceVoltage = voltage > 1 ? 1 : voltage;  // two items
  c.programOptionBytesOn = (s.progOptions & prog_options::kSkipOptionBytes) == 0;
  c.programOtpOn = (s.progOptions & prog_options::kProgramOtp) != 0;
  c.stopWhenNotBlank = (s.blankOptions & blank_options::kStopWhenNotBlank) != 0;
  SetBox(console, c.chipDetectionOn, s.autoDetect != 0, UpdateChipDetectionControls);
  c.insertSettleMsText = strf("%d", s.insertSettle * 30);
  c.removeSettleMsText = strf("%d", s.removeSettle * 30);
  c.powerOnDelayMsText = strf("%d", s.powerOnDelay * 10);
  c.powerOffDelayMsText = strf("%d", s.powerOffDelay * 10);
  c.runShutMsText = strf("%d", s.runShutTime * 10);
  c.powerOffAfterProgramming = (s.outputOptions & output_options::kPowerStaysOn) == 0;
  const int reset = s.outputOptions & output_options::kResetOutput;
  c.resetOutput = reset > 2 ? 2 : reset;  // three items
  c.runAfterProgramming = (s.outputOptions & output_options::kRunAfterProgramming) != 0;
  c.runThenShut = (s.outputOptions & output_options::kRunThenShut) != 0;
  if (s.countLimit == kNoCountLimit) {
    c.countLimitText = "0";
    SetBox(console, c.countLimitOn, false, UpdateCountLimitControls);
  } else {
    c.countLimitText = strf("%u", s.countLimit);
    SetBox(console, c.countLimitOn, s.countLimit != 0, UpdateCountLimitControls);
  }
  if (s.serialOn != 0) {
    // Serial numbers are unsigned: channel 1 is shown like the other three.
    c.serialStartText[0] = decimal ? strf("%u", s.serialStart[0]) : strf("0x%08X", s.serialStart[0]);
    c.serialAddressText = strf("0x%08X", s.serialAddress);
  } else {
    c.serialStartText[0] = "0x00000000";
    c.serialAddressText = "0x0000FFF0";
  }
  for (std::size_t i = 1; i < 4; ++i) {
    c.serialStartText[i] = decimal ? strf("%u", s.serialStart[i]) : strf("0x%08X", s.serialStart[i]);
  }
  console.controlsChanged();
}

// The load command's steps after a successful read.
void FinishLoad(Console& console, const ProjectData& data) {
  TargetChip& chip = console.chip;
  console.values.imageFromObjectFile = false;
  ApplyConfigBlock(console, data);
  console.values.fileStart = chip.flashStart;
  console.values.fileEnd = chip.flashEnd;
  chip.chipSelected = true;

  SetChipNameText(console, chip.chipName);
  console.controls.productNameText = console.values.productName;
  console.controls.statusPanel[2] = console.values.productName;

  std::memcpy(console.images.optionBytes.data(), data.config.data() + offsetof(ConfigBlock, optionBytes),
              kOptionByteImageSize);
  // OTP data belong in the OTP image; the flash image stays as the file holds it.
  if (!data.otp.empty()) std::memcpy(console.images.otp.data(), data.otp.data(), data.otp.size());

  ReportImageSums(console, chip.flashStart, chip.flashEnd);
  ShowFlashView(console, chip.flashStart, chip.flashEnd);
  ShowOtpView(console);
  console.controls.page = Page::ChipSetting;

  RestoreControls(console);
  ShowOptionByteSetting(console);
  console.values.imageLoaded = true;
}

}  // namespace

std::string ProjectResultMessage(int result, Language language) {
  switch (result) {
    case kProjectOk:
      return TextIn(language, Text::MsgProjectOk);
    case kProjectNotProject:
      return TextIn(language, Text::MsgProjectNotProject);
    case kProjectUnreadable:
      return "";
    default:
      return TextIn(language, Text::MsgProjectCorrupted);
  }
}

std::string ProgrammerModelName(uint8_t familyCode) {
  for (const ModelEntry& e : kModelNames) {
    if (e.name != nullptr && e.code == familyCode) return e.name;
  }
  return kFallbackModel;
}

std::size_t ProjectFileSize(uint32_t flashKB, uint32_t otpBytes) {
  std::size_t size = kProjectHeaderSize + kProjectPadSize + 4 + kProjectConfigSize + 4 +
                     static_cast<std::size_t>(flashKB) * (kProjectRun + 1) + 3 + 2 + 4 + kProjectTailSize;
  if (otpBytes > 0) size += RunsSize(otpBytes);
  return size;
}

std::vector<uint8_t> BuildProject(Console& console, std::string* problem) {
  const TargetChip& chip = console.chip;
  const ProgSettings& s = console.settings;
  const ConsoleValues& values = console.values;
  const Checksums& k = console.sums;
  const uint32_t flashKB = chip.flashSizeKB;
  const std::size_t flashBytes = chip.flashBytes();
  const uint16_t otpBytes = chip.otpSupported ? chip.eepSize : 0;
  // The sections are read from the images: a chip with more memory than they hold
  // would be written from past their ends. (No reader would take such a file either.)
  if (flashBytes > kMemoryImageSize || chip.eepSize > kOtpImageSize) {
    if (problem) {
      *problem = strf("the chip's memory (%zu flash bytes, %u OTP bytes) is larger than the console's images (%zu, %zu)",
                      flashBytes, static_cast<unsigned>(chip.eepSize), kMemoryImageSize, kOtpImageSize);
    }
    return {};
  }

  std::vector<uint8_t> file(ProjectFileSize(flashKB, otpBytes), 0);
  uint8_t* h = file.data();

  uint8_t* pad = h + kProjectHeaderSize;
  for (std::size_t i = 0; i < kProjectPadSize; ++i) pad[i] = console.randomByte();

  std::memcpy(h, kMagic, sizeof kMagic);
  h[kOffVersion] = kVersion;
  h[kOffFamily] = chip.familyCode;
  PutTextField(h + kOffModel, kModelWidth, ProgrammerModelName(chip.familyCode), kProjectNameMask);
  PutTextField(h + kOffChip, kChipWidth, console.controls.chipNameText, kProjectNameMask);
  PutTextField(h + kOffProduct, kProductWidth, console.controls.productNameText, kProjectNameMask);
  PutU32(h + kOffCountLimit, s.countLimit);
  for (std::size_t i = 0; i < 3; ++i) PutU32(h + kOffSerialStarts + 4 * i, s.serialStart[i + 1]);
  h[kOffDisplayFlags] = values.displayFlags;
  PutU32(h + kOffFlashBytes, static_cast<uint32_t>(flashBytes));
  PutU16(h + kOffEepSize, chip.eepSize);
  PutU32(h + kOffFlashStart, chip.flashStart);
  PutU32(h + kOffEepStart, chip.eepStart);
  PutU32(h + kOffSpare, values.projectSpare);
  h[kOffFlags] =
      static_cast<uint8_t>((chip.otpSupported ? kFlagOtpSupported : 0) | (values.projectFlags & kFlagsProjectFlags));
  const uint16_t sums[6] = {k.flashSum, k.flashCrc, k.otpSum, k.otpCrc, k.obChecksum, k.obChecksumInv};
  for (std::size_t i = 0; i < 6; ++i) PutU32(h + kOffSums + 4 * i, sums[i]);

  std::size_t p = kProjectHeaderSize + kProjectPadSize;
  PutTag(h + p, "CFG", kProjectCfgMask);
  p += 3;
  const uint8_t key = console.randomByte();
  h[p++] = key;
  {
    std::array<uint8_t, kProjectConfigSize> config{};  // bytes after the block: zero
    StoreBlock(config.data(), MakeConfigBlock(console, 1));
    for (std::size_t i = 0; i < kProjectConfigSize; ++i) h[p + i] = static_cast<uint8_t>(config[i] ^ pad[i] ^ key);
    p += kProjectConfigSize;
  }

  PutTag(h + p, "MFM", kProjectMfmMask);
  p += 3;
  p += PutRuns(console, h + p, pad, console.images.memory.span(0, flashBytes), flashBytes);

  PutTag(h + p, "EEP", kProjectEepMask);
  p += 3;
  PutU16(h + p, otpBytes);
  p += 2;
  if (otpBytes > 0) p += PutRuns(console, h + p, pad, console.images.otp.data(), otpBytes);

  PutU32(h + p, ByteSum(h, p));
  p += 4;
  for (std::size_t i = 0; i < kProjectTailSize; ++i) h[p + i] = console.randomByte();
  return file;
}

namespace {

// The result of a file that failed, with what failed in `out.problem`.
int Damaged(ProjectData& out, int result, std::string problem) {
  out.problem = std::move(problem);
  return result;
}

// A short file names where it ends: what the reader found missing follows from that.
std::string WithLength(std::string problem, const Cursor& in, std::size_t size) {
  if (size < in.position()) {
    problem += strf("; the file ends after %zu bytes, %zu were read up to the sum", size, in.position());
  }
  return problem;
}

}  // namespace

int ParseProject(const uint8_t* data, std::size_t size, ProjectData& out) {
  out.problem.clear();
  Cursor in(data, size);
  const uint8_t* h = in.take(kProjectHeaderSize);
  if (std::memcmp(h, kMagic, sizeof kMagic) != 0) {
    return Damaged(out, kProjectNotProject, "its first six bytes are not \"Tarsol\"");
  }
  out.version = h[kOffVersion];
  out.familyCode = h[kOffFamily];
  out.modelName = GetTextField(h + kOffModel, kModelWidth, kProjectNameMask);
  out.chipName = GetTextField(h + kOffChip, kChipWidth, kProjectNameMask);
  out.productName = GetTextField(h + kOffProduct, kProductWidth, kProjectNameMask);
  out.countLimit = GetU32(h + kOffCountLimit);
  for (std::size_t i = 0; i < 3; ++i) out.serialStart[i] = GetU32(h + kOffSerialStarts + 4 * i);
  out.displayFlags = h[kOffDisplayFlags];
  out.flashBytes = GetU32(h + kOffFlashBytes);
  out.eepSize = GetU16(h + kOffEepSize);
  out.flashStart = GetU32(h + kOffFlashStart);
  out.eepStart = GetU32(h + kOffEepStart);
  out.projectSpare = GetU32(h + kOffSpare);
  out.flags = h[kOffFlags];
  uint16_t* sums[6] = {&out.flashSum, &out.flashCrc, &out.otpSum, &out.otpCrc, &out.obChecksum, &out.obChecksumInv};
  for (std::size_t i = 0; i < 6; ++i) *sums[i] = static_cast<uint16_t>(GetU32(h + kOffSums + 4 * i));
  // The image holds 4 MiB and the OTP image 4096 bytes; a file announcing more
  // cannot be taken over.
  if (out.flashBytes > kMemoryImageSize) {
    return Damaged(out, kProjectCorrupted,
                   strf("the header announces %u flash bytes, more than the %zu of the image", out.flashBytes,
                        kMemoryImageSize));
  }
  if (out.eepSize > kOtpImageSize) {
    return Damaged(out, kProjectCorrupted,
                   strf("the header announces %u OTP bytes, more than the %zu of the OTP image",
                        static_cast<unsigned>(out.eepSize), kOtpImageSize));
  }

  std::array<uint8_t, kProjectPadSize> padBytes;
  std::memcpy(padBytes.data(), in.take(kProjectPadSize), kProjectPadSize);
  const uint8_t* pad = padBytes.data();
  int mark = kProjectOk;
  std::string missing;
  auto noTag = [&](int result, const char* tag, std::size_t at) {
    mark = result;
    missing += strf("%ssection \"%s\" missing (no tag at offset %zu)", missing.empty() ? "" : "; ", tag, at);
  };

  if (TagMatches(in.take(3), "CFG", kProjectCfgMask)) {
    const uint8_t key = *in.take(1);
    const uint8_t* c = in.take(kProjectConfigSize);
    for (std::size_t i = 0; i < kProjectConfigSize; ++i) out.config[i] = static_cast<uint8_t>(c[i] ^ pad[i] ^ key);
  } else {
    noTag(kProjectNoCfg, "CFG", in.position() - 3);
  }

  if (TagMatches(in.take(3), "MFM", kProjectMfmMask)) {
    const std::size_t n = (out.flashBytes / kBytesPerKB) * kBytesPerKB;  // at most the 4 MiB checked above
    out.image.assign(n, 0);
    GetRuns(in, pad, out.image.data(), n);
  } else {
    noTag(kProjectNoMfm, "MFM", in.position() - 3);
  }

  if (TagMatches(in.take(3), "EEP", kProjectEepMask)) {
    const uint16_t n = GetU16(in.take(2));
    if (n > kOtpImageSize) {
      return Damaged(out, kProjectCorrupted,
                     strf("the OTP section holds %u bytes, more than the %zu of the OTP image",
                          static_cast<unsigned>(n), kOtpImageSize));
    }
    out.otp.assign(n, 0);
    if (n > 0) GetRuns(in, pad, out.otp.data(), n);
  } else {
    noTag(kProjectNoEep, "EEP", in.position() - 3);
  }

  const uint32_t running = in.sum();
  const uint32_t stored = GetU32(in.take(4));
  if (mark != kProjectOk) return Damaged(out, mark, WithLength(missing, in, size));
  if (stored != running) {
    return Damaged(out, kProjectCorrupted,
                   WithLength(strf("stored sum 0x%08X, computed 0x%08X", stored, running), in, size));
  }

  // A sound sum over unsound contents: the block must describe what the file
  // carries, or the window would later cover bytes the file never held.
  const SystemBlock block = LoadBlock<ConfigBlock>(out.config.data()).settings;
  const uint16_t blockFlashKB = block.flashSizeKB;
  const uint16_t blockEepSize = block.eepSize;
  if (blockFlashKB == 0 || static_cast<uint32_t>(blockFlashKB) * kBytesPerKB != out.flashBytes) {
    return Damaged(out, kProjectCorrupted,
                   strf("the configuration block's flash size of %u KB disagrees with the header's %u bytes",
                        static_cast<unsigned>(blockFlashKB), out.flashBytes));
  }
  if (blockEepSize > kOtpImageSize) {
    return Damaged(out, kProjectCorrupted,
                   strf("the configuration block's OTP size of %u bytes exceeds the %zu of the OTP image",
                        static_cast<unsigned>(blockEepSize), kOtpImageSize));
  }
  return kProjectOk;
}

bool WriteProject(Console& console, const std::string& path) {
  std::string reason;
  const std::vector<uint8_t> file = BuildProject(console, &reason);
  if (!file.empty()) reason = WriteFileAtomically(path, file.data(), file.size());
  if (!reason.empty()) {
    const std::string text = console.format(Text::FileCannotCreate, path.c_str(), reason.c_str());
    console.logInfo(text);
    if (console.view) console.view->errorBox(text);
    return false;
  }
  const std::string text = console.format(Text::ProjectCreated, path.c_str());
  console.logInfo(text);
  if (console.view) console.view->messageBox(text);
  return true;
}

int ReadProject(Console& console, const std::string& path) {
  ProjectData data;
  return ReadProjectInto(console, path, data);
}

int LoadProject(Console& console, const std::string& path) {
  console.logInfo(console.format(Text::ProjectLoading, path.c_str(), console.dateText().c_str()));
  ProjectData data;
  const int result = ReadProjectInto(console, path, data);
  if (result == kProjectOk) {
    FinishLoad(console, data);
    NoteSourceFile(console, path, false);
  }
  return result;
}

int LoadProjectBytes(Console& console, const std::string& name, const uint8_t* bytes, std::size_t size) {
  console.logInfo(console.format(Text::ProjectLoading, name.c_str(), console.dateText().c_str()));
  ProjectData data;
  const int result = TakeOver(console, name, bytes, size, data);
  if (result == kProjectOk) FinishLoad(console, data);
  return result;
}

bool SaveProject(Console& console, const std::string& path) {
  if (!console.chip.chipSelected) {
    if (console.view) console.view->informationBox(console.text(Text::MsgNoChipForProject));
    return false;
  }
  if (!console.values.imageLoaded) {
    if (console.view) console.view->informationBox(console.text(Text::MsgNoImageForProject));
    return false;
  }
  console.values.displayFlags = static_cast<uint8_t>((console.controls.serialDecimal ? kDisplayDecimal : 0) +
                                                     (console.controls.serialBigEndian ? kDisplayBigEndian : 0));
  ChecksumFirstRule(console);
  try {
    GatherSettings(console);
  } catch (const ConversionError& e) {
    if (console.view) console.view->errorBox(e.what());
    return false;
  }
  return WriteProject(console, path);
}

void SaveProjectAs(Console& console) {
  if (!console.chip.chipSelected) {
    if (console.view) console.view->informationBox(console.text(Text::MsgNoChipForProject));
    return;
  }
  if (!console.values.imageLoaded) {
    if (console.view) console.view->informationBox(console.text(Text::MsgNoImageForProject));
    return;
  }
  if (!console.view) return;
  const std::optional<FileChoice> choice = console.view->chooseFile(FileDialog::ProjectSave);
  if (!choice) return;
  SaveProject(console, choice->path);
}

void OpenProject(Console& console) {
  if (!console.view) return;
  const std::optional<FileChoice> choice = console.view->chooseFile(FileDialog::ProjectOpen);
  if (!choice) return;
  LoadProject(console, choice->path);
}

}  // namespace vx
