// The console's shared records: four channels, the target chip, the programming
// settings, the console-wide values and the data images. One instance of each lives
// in Console for the whole run; tests make their own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/memory_image.h"
#include "core/ng_alarm.h"
#include "core/op_kind.h"
#include "core/records.h"
#include "core/settings_bits.h"

namespace vx {

constexpr std::size_t kRxBufferSize = 15360;
constexpr std::size_t kPacketSize = 16384;
constexpr std::size_t kFrameSize = 16384;
constexpr std::size_t kMemoryImageSize = MemoryImage::kSize;
constexpr std::size_t kOtpImageSize = 4096;
constexpr std::size_t kOptionByteImageSize = 128;
constexpr uint32_t kDefaultFlashStart = 0x08000000;

enum class GaugeColor : uint8_t { Blue, Red };

// What a channel's bar says beside its figure: the step the channel works on, then
// how it ended, so that a working, a finished and a failed channel differ at a glance.
enum class GaugeLabel : uint8_t {
  None,  // nothing since start-up or the last search: the figure alone
  // working
  Starting,  // a unit on its own: its programming interface
  BlankCheck,
  Erase,
  Program,
  Verify,
  OptionBytes,
  ReadOptionBytes,
  ChipId,
  Otp,
  ReadOtp,
  ReadMemory,
  ReadAddress,
  Download,
  // ended
  Ok,
  Failed,
  TimedOut,
  Disconnected,
};

inline bool Working(GaugeLabel label) { return label >= GaugeLabel::Starting && label < GaugeLabel::Ok; }

// The step an operation kind shows while it works.
inline GaugeLabel WorkingLabel(OpKind opKind) {
  switch (opKind) {
    case OpKind::Download: return GaugeLabel::Download;
    case OpKind::Erase: return GaugeLabel::Erase;
    case OpKind::BlankCheck: return GaugeLabel::BlankCheck;
    case OpKind::Program: return GaugeLabel::Program;
    case OpKind::Verify: return GaugeLabel::Verify;
    case OpKind::ReadChipMemory: return GaugeLabel::ReadMemory;
    case OpKind::WriteOptionBytes: return GaugeLabel::OptionBytes;
    case OpKind::ReadOptionBytes: return GaugeLabel::ReadOptionBytes;
    case OpKind::ReadChipId: return GaugeLabel::ChipId;
    case OpKind::ProgramOtp: return GaugeLabel::Otp;
    case OpKind::ReadOtp: return GaugeLabel::ReadOtp;
    case OpKind::ReadAddress: return GaugeLabel::ReadAddress;
    default: return GaugeLabel::None;
  }
}

// A channel's progress bar as the engine sees it; the window mirrors it.
struct Gauge {
  uint16_t progress = 0;
  uint16_t maximum = 100;
  GaugeColor color = GaugeColor::Blue;
  GaugeLabel label = GaugeLabel::None;
  bool enabled = false;

  void setProgress(int value) {
    if (value < 0) value = 0;
    if (value > maximum) value = maximum;
    progress = static_cast<uint16_t>(value);
  }
  void setMaximum(uint16_t value) {
    maximum = value;
    if (progress > maximum) progress = maximum;
  }
};

class SerialPort;

// The PC serial number of the chip a channel programs: the bytes that stand in for the
// shared image's at the serial-number address in the channel's program blocks and in
// its verify (the shared image holds the first started channel's number). Set by the
// Program and Auto commands, kept for a Verify of the same chip until the next one.
struct ChipSerial {
  bool on = false;
  uint32_t number = 0;
  std::size_t offset = 0;  // image offset of bytes[0]
  std::array<uint8_t, 4> bytes{};

  // Puts the chip's bytes over `data`, which holds image offsets at..at+n-1.
  void overlay(std::size_t at, uint8_t* data, std::size_t n) const {
    if (!on) return;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (offset + i >= at && offset + i - at < n) data[offset + i - at] = bytes[i];
  }
  bool within(std::size_t at, std::size_t n) const { return on && offset < at + n && offset + bytes.size() > at; }
};

struct ChannelState {
  bool connected = false;
  bool probeAnswered = false;  // a reply shaped as the probe's answer came back, accepted or not
  // The search: ticks left for the probe's answer. Once it is over (answered, or out of
  // time), what a channel that is still not connected receives is dropped: counted,
  // and said once.
  uint16_t probeTicks = 0;
  bool probeRefusalLogged = false;  // "未找到设备!" was said in this search
  bool dropLogged = false;
  uint64_t droppedBytes = 0;  // since the search, while not connected
  bool busy = false;
  OpKind opKind = OpKind::Download;  // until the first accepted probe reply sets Idle
  bool autoChain = false;  // the operation is a step of the automatic chain
  uint8_t transferPhase = 0;
  // A block transfer: the image offset of the block under way and the bytes to
  // transfer, both in bytes (the packets and the bar count KB).
  uint32_t blockPos = 0;
  uint32_t blockTotal = 0;
  uint16_t timeoutTicks = 0;
  uint16_t rxLength = 0;
  std::array<uint8_t, kRxBufferSize> rxBuffer{};
  std::array<uint8_t, kPacketSize> packet{};
  std::array<uint8_t, kFrameSize> frame{};
  uint32_t packetLength = 0;  // bytes decoded into packet by the last DecodeFrame
  std::string portName;
  SerialPort* port = nullptr;
  Gauge gauge;
  uint32_t passCount = 0;
  uint32_t failCount = 0;
  NgRun ngRun;  // its NG chips in a row, and whether they raised the alarm
  // A receive error on the idle channel was logged; the next operation clears it.
  bool idleReceiveErrorLogged = false;
  // The operation a command started on the channel, from its Started event to its
  // Ended one: what the channel's events say about it meanwhile.
  struct Operation {
    bool open = false;
    const char* command = "";  // as the records name it: "auto", "program", ...
    std::optional<uint32_t> serialNumber;
    uint16_t imageCrc = 0, imageSum = 0;
  } operation;
  // The image the unit's last good download gave it (CRC, sum): what its completion
  // reports are about.
  std::optional<std::array<uint16_t, 2>> downloadedImage;
  // The channel's last result line, and how often it came again since it was logged
  // (each time within a second of the one before): logged as one line with the count,
  // whose event is of the kind, operation and command of the lines it counts (the
  // count may go out after a new operation has started).
  std::string lastResultText;
  uint32_t resultRepeats = 0;
  EventKind repeatKind = EventKind::Noise;
  OpKind repeatOperation = OpKind::Idle;
  const char* repeatCommand = "";
  NoiseKind repeatNoise = NoiseKind::None;
  std::optional<ResultCode> repeatCode;
  uint16_t ticksSinceResult = 0;  // since the line last came
  uint16_t ticksSinceCount = 0;   // since it or its count was last logged
  std::string identity;  // what the unit answered the probe with
  // Line noise on the idle channel (engine/reports.h): frames that were no status
  // report, how many came in a row (each soon after the one before), how long ago the
  // last came; while noisy nothing it sends is counted.
  uint64_t badFrames = 0;  // since start-up
  uint8_t badFramesInBurst = 0;
  uint16_t ticksSinceBadFrame = UINT16_MAX;
  bool noisy = false;
  uint64_t framesIgnored = 0;  // while noisy
  // The record of the open operation: its Started event fills it, its Ended event
  // completes and submits it (engine/chip_records.h).
  ChipRecord record;
  int64_t recordStartMs = 0;
  int64_t standaloneStartMs = -1;  // first stage report of the chip the unit programs on its own
  // What the unit's last good download gave it (chip, file), for the records of the
  // chips it then programs on its own, whatever the console loads meanwhile; their image
  // is the completion report's (downloadedImage).
  std::optional<ChipRecord> downloaded;
  ChipSerial chipSerial;
};

inline constexpr uint32_t kBytesPerKB = 1024;

struct TargetChip {
  uint8_t familyCode = 0x3B;
  uint8_t seriesCode = 0;
  uint8_t chipIndex = 0;
  std::string chipName;
  bool chipSelected = false;
  uint16_t flashSizeKB = 128;
  uint32_t flashBytes() const { return uint32_t{flashSizeKB} * kBytesPerKB; }
  uint16_t savedFlashKB = 0;
  uint16_t sectorSize = 1024;
  uint16_t sectorCount = 128;
  uint16_t eepSize = 0;
  uint32_t flashStart = kDefaultFlashStart;
  uint32_t flashEnd = 0;
  uint32_t eepStart = 0x08080000;
  uint32_t eepEnd = 0x08080FFF;
  uint32_t rangeStart = 0;
  uint32_t rangeEnd = 0;
  uint8_t optionByteCount = 0;
  bool otpSupported = false;
  bool hasEopb0 = false;
  bool hasHid = false;
  bool hasBankKey = false;
};

struct ProgSettings {
  uint8_t chipOptions = chip_options::kAtStartUp;
  uint8_t progOptions = 0;
  uint8_t outputOptions = 0;
  uint8_t deviceFlags = device_flags::kSetForEveryChip;
  uint8_t blankOptions = 0;
  uint8_t extraOptions = 0;
  uint8_t autoDetect = 0;
  uint8_t powerOnDelay = 0;
  uint8_t powerOffDelay = 0;
  uint16_t runShutTime = 0;
  uint16_t insertSettle = 0;
  uint16_t removeSettle = 0;
  uint8_t serialOn = 0;
  uint8_t serialWidth = 0;
  uint16_t serialStep = 0;
  uint32_t serialAddress = 0x08001FF0;
  std::array<uint32_t, 4> serialStart{};
  uint8_t countLimitOn = 0;
  uint32_t countLimit = 0;
  bool programOptionBytes = true;  // the console's chain writes the option bytes after verifying
};

struct Checksums {
  uint16_t flashCrc = 0;
  uint16_t flashSum = 0;
  uint16_t otpCrc = 0;
  uint16_t otpSum = 0;
  uint16_t obChecksum = 0;
  uint16_t obChecksumInv = 0;
  uint16_t fileSum = 0;
};

struct ConsoleValues {
  bool imageLoaded = false;
  bool imageFromObjectFile = false;
  uint32_t fileStart = 0;
  uint32_t fileEnd = 0;
  uint32_t binOffset = 0;
  uint32_t readAddress = 0;
  uint16_t readLength = 0;
  std::string workDir;
  std::string modelName;
  std::string productName;
  uint8_t displayFlags = 0;
  uint8_t projectFlags = 0;
  uint32_t projectSpare = 0;
  uint32_t totalOk = 0;
  uint32_t totalNg = 0;
  uint32_t reportsSinceSave = 0;
  // Where the next summary file starts: a position in the log store, or (without
  // one) a line number of the run.
  uint64_t summaryStoreFrom = 0;
  uint64_t summaryLineFrom = 0;
  uint32_t onlineCount = 0;
  // What the image came from, for the records: file name(s) and SHA-256 digest(s).
  std::string sourceFile;
  std::string sourceSha256;
  // What the last port listing reported about refused ports (each said once while it lasts).
  std::vector<std::string> refusedPortTexts;
};

struct Images {
  MemoryImage memory;  // zeros at the start
  std::array<uint8_t, kOtpImageSize> otp{};
  std::array<uint8_t, kOptionByteImageSize> optionBytes = [] {
    std::array<uint8_t, kOptionByteImageSize> a{};
    a.fill(0xFF);
    return a;
  }();
};

}  // namespace vx
