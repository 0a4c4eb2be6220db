// The protocol's vocabulary, said once: the framing bytes, the result codes with
// their texts, and the stages a unit running on its own reports, with their texts and
// what each does to the channel's bar. The engine, the programs and the simulator all
// speak through these names; each text stands in exactly one table, reached by its
// code, so that a text catalogue can later give it in another language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/language.h"
#include "core/state.h"
#include "core/texts.h"

namespace vx {

// A frame is its packet between two flags, each flag or escape byte inside sent as the
// escape and a stand-in; the console follows every frame it sends with five fillers.
inline constexpr uint8_t kFrameFlag = 0xC0;
inline constexpr uint8_t kFrameEscape = 0xDB;
inline constexpr uint8_t kEscapedFlag = 0xDC;    // behind kFrameEscape: a flag
inline constexpr uint8_t kEscapedEscape = 0xDD;  // behind kFrameEscape: an escape
inline constexpr uint8_t kFrameFiller = 0xFF;
inline constexpr std::size_t kFrameFillerCount = 5;

// The status byte of a result reply, of the console's own checks and of a unit's
// completion report. Any byte can arrive; these are the ones the console knows, each
// with its row in ResultCodeTable().
enum class ResultCode : uint8_t {
  Ok = 0,
  Done = 6,
  ChipNotResponding = 11,
  WriteProtected = 16,
  ReadProtected = 19,
  NotBlank = 21,              // blank check: the chip holds data
  ReadProtectionNotSet = 30,  // completion report: the chip's read protection was not set
  NoFrame = 32,               // the decoder: no complete frame in the buffer
  CrcMismatch = 35,
  UnknownCommand = 37,
  MalformedFrame = 42,  // a bad escape, fewer than 8 bytes, or less than the reply announces
  FlashError = 44,
  OtpWriteFailed = 45,
  CompareFailed = 49,  // the read-back differs from what the chip was given
  ChipChecksumWrong = 52,
  WrongChipType = 54,
  WrongChipMaker = 56,
  CommandTimedOut = 64,
  CommandFailed = 69,
  SerialWriteFailed = 71,
  OptionByteWriteFailed = 79,
  FlashSizeMismatch = 81,
  AddressOutOfRange = 85,
  InterfaceInitFailed = 96,
  NotErased = 132,
  PortError = 224,  // the port failed under the operation
};

constexpr uint8_t ToByte(ResultCode code) { return static_cast<uint8_t>(code); }

// Codes 0 and 6: the operation succeeded.
constexpr bool IsSuccess(ResultCode code) { return code == ResultCode::Ok || code == ResultCode::Done; }

struct ResultCodeRow {
  ResultCode code;
  std::optional<Text> text;  // none: the code is reported with Text::ResultFallbackFormat
};

// Every code the console knows, in ascending order.
std::span<const ResultCodeRow> ResultCodeTable();

// The code's text in the language, or for a code without one of its own the fallback
// text: the code in decimal behind a literal 0, then in hexadecimal ("0255(0xFF)").
std::string ResultText(ResultCode code, Language language);

// Byte 1 of a status report: the stage a unit running on its own has reached.
enum class Stage : uint8_t {
  Start = 0x10,  // the programming interface is set up
  BlankCheck = 0x20,
  Erase = 0x30,
  ProgramFlash = 0x40,
  ProgramData = 0x50,
  VerifyFlash = 0x70,
  VerifyData = 0x80,
  OptionBytes = 0xA0,
  Completed = 0xF0,  // byte 2 holds the chip's final status
};

constexpr uint8_t ToByte(Stage stage) { return static_cast<uint8_t>(stage); }

// What a stage's report does to the channel's bar.
enum class StageBar : uint8_t {
  Restart,  // 5 of 100, blue again
  Middle,   // 50 of 100
  Figures,  // the report's progress + 2 of its maximum (bytes 3-4, 5-6); its line only at progress 0
  Full,     // full, red for a failed chip
};

struct StageRow {
  Stage stage;
  Text text;                             // behind "Channel N : "
  std::optional<Text> firstChannelText;  // channel 1's own text, if it has one
  StageBar bar;
  GaugeLabel label;  // what the bar names; a failed chip's completion says Failed instead
};

// The stages in the order a unit goes through them.
std::span<const StageRow> StageTable();
// The row of a stage byte; nullptr for a byte that is no stage.
const StageRow* FindStage(uint8_t stage);

// What a completion report adds to the completion text, by the chip's final status.
struct CompletionRow {
  ResultCode status;
  Text text;
  std::optional<Text> firstChannelText;  // channel 1's own text, if it has one
};
std::span<const CompletionRow> CompletionTable();
// Any other status: a failure, its code in hexadecimal (Text::CompletionFailure).

}  // namespace vx
