// One simulated programmer unit holding one AT32 chip: bytes from the console go in,
// framed replies and stand-alone status reports come out. No I/O and no clock of its
// own: the caller passes the time in microseconds and writes what the unit hands back,
// so the whole unit is testable without a terminal.
//
// What the unit does, in short:
//  - answers the probe (C0 A3 A5 35 C0) with its identity at bytes 22-72;
//  - answers every command packet with exactly one framed reply carrying a valid
//    packet CRC: a result reply (length field 1, the code in byte 8) or a data reply;
//  - emulates the chip's flash with the geometry of the settings block it is sent,
//    blank check, erase (which lifts read and write protection), block programming
//    (a programmed byte only loses bits, so programming over data fails with code 132),
//    block read-back, option bytes (48 bytes in use), a 12-byte unique ID, OTP data
//    and the address read;
//  - keeps a download (configuration block checked by its CRC and sum, both copies,
//    and the image) and, after the end-of-download packet, programs chips on its own
//    and reports each stage, honouring the count limit and writing serial numbers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "link/blocks.h"
#include "link/packets.h"
#include "link/protocol.h"
#include "core/settings_bits.h"

namespace vx::sim {

inline constexpr const char* kDefaultIdentity = "VexlonMG-4 sim V1.0";
inline constexpr uint32_t kFlashBase = 0x08000000;
inline constexpr std::size_t kMaxFlash = 4u * 1024 * 1024;
inline constexpr std::size_t kOtpBytes = 4096;
inline constexpr std::size_t kOptionBytesInUse = 48;
inline constexpr std::size_t kMaxFrameBody = 16384;
inline constexpr uint32_t kSplitGapUs = 3000;  // between the pieces of a split frame
// After its last stand-alone chip the unit stays this long, so that the console has read
// the completion before the terminal hangs up (a hang-up drops unread input).
inline constexpr uint32_t kHangupDelayUs = 300000;

enum class ChipState { Blank, Programmed, ReadProtected, WriteProtected };

// Commands a fault can be aimed at, by the names --help lists.
enum class Target : uint8_t {
  Any,
  Config,      // 0x53
  Block,       // 0x55
  End,         // 0x8A
  Erase,       // 0x93/3
  Blank,       // 0x93/5
  ReadOb,      // 0x93/0x33
  WriteOb,     // 0x93/0x35
  Uid,         // 0x93/0x3C
  ReadAddr,    // 0x93/0x79
  Program,     // 0x95
  Otp,         // 0x99
  Read,        // 0x9B
  ReadOtp,     // 0x9D
};

std::optional<Target> TargetByName(const std::string& name);
const char* TargetName(Target target);

// Which command packets a fault applies to: the n-th command packet the unit received
// (probes not counted, 1-based), or every one when nth is 0.
struct Selector {
  uint32_t nth = 0;
  bool matches(uint32_t index) const { return nth == 0 || nth == index; }
};

struct Faults {
  bool mute = false;                    // answers nothing, not even the probe
  std::optional<uint32_t> noReplyFrom;  // silent from this command packet on
  std::optional<Selector> badCrc;       // reply CRC wrong
  std::optional<Selector> malformed;    // reply frame with a bad escape
  uint32_t splitPieces = 1;             // every frame written in this many pieces
  bool doubleFrames = false;            // stand-alone reports written two per write
  std::optional<uint32_t> hangupAfter;  // hang up once this many command packets came in
  std::optional<uint32_t> hangupAfterChips;  // hang up after this many stand-alone completions
  std::optional<uint32_t> verifyDiffAddress;  // this chip address reads back different
  struct Result {
    Target target = Target::Any;
    ResultCode code = ResultCode::Ok;
    Selector at;
  };
  std::vector<Result> results;          // answer a command with a chosen code
  struct Short {
    Target target = Target::Any;
    uint16_t length = 0;
  };
  std::vector<Short> shortReplies;      // data replies cut to a length
  // Replies announcing one byte (a result) that carry none: header and CRC only.
  std::vector<Target> noPayload;
  // Line noise once the probe has been answered: random bytes, many of them frame
  // flags, at this many bytes a second (replies still go out, among the noise).
  uint32_t noiseBytesPerSecond = 0;
  struct Status {
    Stage stage = Stage::VerifyFlash;
    ResultCode code = static_cast<ResultCode>(0x21);
    uint32_t chip = 0;   // only the chip-th chip of a stand-alone run (1-based)
    uint32_t every = 0;  // or every every-th chip
  };
  std::optional<Status> status;         // stand-alone chips fail at a stage
  struct ReportAfter {
    Target target = Target::Any;
    Stage stage = Stage::Start;  // any byte: a unit may report a stage the console does not know
  };
  std::vector<ReportAfter> reportsAfter;  // a stand-alone report in the same write as a reply
};

struct UnitConfig {
  int number = 1;  // 1..4, also makes the unique ID
  std::string identity = kDefaultIdentity;
  ChipState chip = ChipState::Blank;
  uint32_t standaloneChips = 0;        // chips a stand-alone run programs after a download
  uint32_t standalonePeriodUs = 1000000;
  Faults faults;
};

// One write the caller makes to the terminal. gapUs: how long to wait after the
// previous write of the unit before making this one (split replies use it).
struct Write {
  std::vector<uint8_t> bytes;
  uint32_t gapUs = 0;
};

// The emulated chip.
struct Chip {
  std::vector<uint8_t> flash = std::vector<uint8_t>(kMaxFlash, 0xFF);
  std::array<uint8_t, kOtpBytes> otp{};
  std::array<uint8_t, kOptionBytesInUse> optionBytes{};
  std::array<uint8_t, 12> uid{};
  bool readProtected = false;
  bool writeProtected = false;

  Chip() { otp.fill(0xFF); }
  void resetOptionBytes();
  bool blank(std::size_t size) const;
};

Chip MakeChip(ChipState state, int unitNumber);

// The fields of a settings block the unit uses.
struct Settings {
  uint16_t flashKB = 0;
  uint16_t eepSize = 0;
  uint8_t chipOptions = 0;
  uint8_t progOptions = 0;
  uint8_t blankOptions = 0;
  uint32_t readAddress = 0;
  uint16_t readLength = 0;
  std::size_t flashBytes() const;
};
Settings ParseSettings(const SystemBlock& block);

// The job a download leaves in the unit.
struct Job {
  std::array<uint8_t, kConfigBlockSize> config{};
  Settings settings;
  std::vector<uint8_t> image = std::vector<uint8_t>(kMaxFlash, 0xFF);
  std::array<uint8_t, kOtpPayloadSize> otp{};
  bool hasOtp = false;
  uint32_t blocksReceived = 0;
  bool complete = false;  // the end-of-download packet came
  uint8_t serialOn = 0;
  uint8_t serialWidth = 4;
  uint16_t serialStep = 0;
  uint32_t serialAddress = kNoSerialAddress;
  uint32_t serialNext = 0;
  uint8_t countLimitOn = 0;
  uint32_t countLimit = kNoCountLimit;
};

// Splits the incoming byte stream into frames: bytes before an opening flag are
// skipped, two flags in a row open one frame, a frame that holds only the 0xFF filler
// that follows every frame is taken as the gap it is (so a reader that came in in the
// middle of a frame falls back into step), a bad escape or an oversized body makes the
// frame malformed up to its closing flag.
class FrameReader {
 public:
  struct Frame {
    bool malformed = false;
    std::vector<uint8_t> body;
  };
  // Appends the frames completed by these bytes to out.
  void feed(const uint8_t* data, std::size_t n, std::vector<Frame>& out);
  void reset();
  bool inFrame() const { return inFrame_; }

 private:
  bool inFrame_ = false;
  bool escape_ = false;
  bool bad_ = false;
  std::vector<uint8_t> body_;
};

// A stand-alone status report, its check byte set.
StatusReport MakeStatusReport(Stage stage, ResultCode status, uint16_t progress, uint16_t maximum);

class Unit {
 public:
  explicit Unit(UnitConfig config);

  // Bytes read from the terminal at time nowUs.
  void receive(const uint8_t* data, std::size_t n, uint64_t nowUs);
  // Runs what is due at nowUs (stand-alone reports).
  void advance(uint64_t nowUs);
  // When advance() has something to do next, if ever.
  std::optional<uint64_t> nextDeadline() const;
  // The writes produced so far, in order; taking them empties the queue.
  std::vector<Write> takeWrites();
  // Lines worth telling the user of the simulator (count limit reached, ...).
  std::vector<std::string> takeNotices();
  // The unit wants its port gone (the hang-up fault fired).
  bool hangupRequested() const { return hangup_; }
  // The console closed the port: a frame in progress is lost, stand-alone runs go on.
  void portClosed();

  const Chip& chip() const { return chip_; }
  const Job& job() const { return job_; }
  const UnitConfig& config() const { return config_; }
  uint32_t commandsReceived() const { return commands_; }
  uint32_t standaloneDone() const { return chipsStarted_; }
  uint32_t standalonePassed() const { return chipsPassed_; }

 private:
  void handleFrame(const FrameReader::Frame& frame, uint64_t nowUs);
  void answerProbe();
  void handleCommand(const std::vector<uint8_t>& packet, uint64_t nowUs);
  // Emits a reply: header bytes 0-5 copied from the command, the payload, the CRC.
  void reply(const uint8_t* header, const uint8_t* payload, std::size_t n);
  void replyCode(const uint8_t* header, ResultCode code);
  // Length field 1 and no byte behind it (the no-payload fault).
  void replyWithoutPayload(const uint8_t* header);
  // malform: the reply to a command packet that the malformed fault names.
  void emitFrame(std::vector<uint8_t> packet, bool isReport, bool malform = false);
  void queueBytes(std::vector<uint8_t> bytes);
  ResultCode commandResult(Target target) const;

  ResultCode doBlankCheck();
  ResultCode doErase();
  ResultCode doProgram(uint16_t argument, const uint8_t* data);  // argument: the block position in KB
  ResultCode doWriteOptionBytes(const uint8_t* data);
  ResultCode doOtpProgram(const uint8_t* data, std::size_t n);
  ResultCode doConfig(const std::vector<uint8_t>& packet);

  // Stand-alone run.
  void startRun(uint64_t nowUs);
  void scheduleChip(uint64_t startUs);
  struct Pending {
    uint64_t dueUs;
    StatusReport report;
  };

  UnitConfig config_;
  Chip chip_;
  Settings settings_;  // from the last settings block received
  Job job_;
  FrameReader reader_;
  std::vector<Write> writes_;
  std::vector<std::string> notices_;
  bool hangup_ = false;
  uint32_t commands_ = 0;
  uint32_t currentCommand_ = 0;

  bool running_ = false;
  uint64_t runStartUs_ = 0;
  uint32_t chipsStarted_ = 0;
  uint32_t chipsPassed_ = 0;
  uint32_t completionsSent_ = 0;  // stand-alone completion reports written
  // The noise fault: running once the probe was answered; when the next piece is due.
  bool probeAnswered_ = false;
  uint64_t noiseDueUs_ = 0;
  uint32_t noiseState_ = 0;
  void emitNoise(uint64_t nowUs);
  std::optional<uint64_t> hangupDueUs_;  // hangupAfterChips: when the unit goes
  std::deque<Pending> pending_;
  std::optional<std::vector<uint8_t>> held_;  // a report frame waiting for its pair
};

}  // namespace vx::sim
