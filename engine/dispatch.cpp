#include "engine/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/strf.h"
#include "engine/events.h"
#include "engine/otp.h"
#include "engine/reports.h"
#include "engine/supervision.h"
#include "files/image.h"
#include "files/views.h"
#include "link/codec.h"
#include "link/packets.h"

namespace vx {

namespace {

constexpr std::size_t kChipIdBytes = 12;

// A step of the operation: a step's result with the reply's code, or the step the
// chain goes on with (operation), as a line behind the chip prefix.
void LogStage(Console& console, int channel, Text text, std::optional<ResultCode> code = std::nullopt,
              std::optional<OpKind> operation = std::nullopt) {
  ChannelEvent e = console.eventOf(channel, EventKind::Stage);
  e.code = code;
  if (operation) e.operation = *operation;
  LogEvent(console, e, ChipPrefix(console, channel, console.text(text)));
}

// The end of an operation by a success line behind the chip prefix.
void Succeed(Console& console, int channel, Text text) {
  EndOperationOk(console, channel, ChipPrefix(console, channel, console.text(text)));
}

void SetProgress(Console& console, int channel, int value) {
  console.channel(channel).gauge.setProgress(value);
  console.gaugeChanged(channel);
}

// The bar of a block transfer counts KB: the block's position, plus one.
int BlockFigure(const ChannelState& ch) { return static_cast<int>(ch.blockPos / kBytesPerKB) + 1; }

const uint8_t* Payload(const ChannelState& ch) { return ch.packet.data() + kPayloadAt; }

// How many bytes of the block at blockPos the image holds.
std::size_t BlockBytesInImage(const Console& console, const ChannelState& ch) {
  const std::size_t offset = ch.blockPos;
  std::size_t size = console.images.memory.size();
  return offset >= size ? 0 : std::min(kDataBlockSize, size - offset);
}

}  // namespace

std::size_t PayloadLength(const ChannelState& channel) {
  constexpr std::size_t kBare = PacketSize(0);  // header and CRC
  if (channel.packetLength < kBare || GetU16(channel.packet.data() + kLengthAt) == 1) return 0;
  return channel.packetLength - kBare;
}

void FailOperation(Console& console, int channel, ResultCode code, OpKind kind) {
  EndOperation(console, channel, Ending::Failed, code, ResultText(code, console.language),
               ResultLine(console, channel, code, kind), EndLine::Result);
}

bool AcceptDataReply(Console& console, int channel, bool accepted, ResultCode code, OpKind kind,
                     std::size_t minimumPayload) {
  if (!accepted) {
    FailOperation(console, channel, code, kind);
    return false;
  }
  if (PayloadLength(console.channel(channel)) < minimumPayload) {
    FailOperation(console, channel, ResultCode::MalformedFrame, kind);
    return false;
  }
  return true;
}

void DispatchReply(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  const OpKind kind = ch.opKind;
  uint32_t count = 0;
  const ResultCode status = DecodeFrame(ch.rxBuffer.data(), ch.rxLength, ch.packet.data(), ch.packet.size(), count);
  ch.packetLength = status == ResultCode::Ok ? count : 0;
  void (*handler)(Console&, int, ResultCode) = nullptr;
  switch (kind) {
    case OpKind::Download: handler = HandleDownloadStep; break;
    case OpKind::Erase: handler = HandleEraseResult; break;
    case OpKind::BlankCheck: handler = HandleBlankCheckResult; break;
    case OpKind::Program: handler = HandleProgramStep; break;
    case OpKind::Verify: handler = HandleVerifyStep; break;
    case OpKind::ReadChipMemory: handler = HandleReadMemoryStep; break;
    case OpKind::WriteOptionBytes: handler = HandleOptionByteResult; break;
    case OpKind::ReadOptionBytes: handler = HandleOptionByteReadBack; break;
    case OpKind::ReadChipId: handler = HandleChipId; break;
    case OpKind::ProgramOtp: handler = HandleOtpProgramResult; break;
    case OpKind::ReadOtp: handler = HandleOtpReadResult; break;
    case OpKind::ReadAddress: handler = HandleAddressListing; break;
    default:
      // Idle: the unit's own stage reports, or noise.
      HandleReportFrame(console, channel, status);
      return;
  }
  if (status != ResultCode::Ok) {
    FailOperation(console, channel, status, kind);
    return;
  }
  handler(console, channel, CheckReply(ch.packet.data(), count));
}

void HandleDownloadStep(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, OpKind::Download);
    return;
  }
  if (ch.transferPhase == 0) {
    ch.transferPhase = 1;
    ch.blockPos = 0;
    AwaitBlockReply(console, channel);
    SendDownloadStep(console, channel);
  } else {
    ch.blockPos += kDataBlockSize;
    if (ch.blockPos < ch.blockTotal) {
      AwaitBlockReply(console, channel);
      SendDownloadStep(console, channel);
    } else {
      EndOperationOk(console, channel, console.format(Text::DownloadDone, channel));
      SendEndDownload(console, channel);
    }
  }
  SetProgress(console, channel, BlockFigure(ch));
}

void StartErasing(Console& console, int channel) {
  console.channel(channel).opKind = OpKind::Erase;
  ArmChannel(console, channel, 500);
  SendCommand(console, channel, kCmdChipOp, kOpErase);
}

void StartProgramming(Console& console, int channel) {
  LogStage(console, channel, Text::StepProgram, std::nullopt, OpKind::Program);
  console.channel(channel).opKind = OpKind::Program;
  ArmChannel(console, channel, console.chip.flashSizeKB);
  SendProgramBlock(console, channel);
}

void FinishChain(Console& console) {
  console.values.onlineCount += 1;
  console.controls.statusPanel[3] = console.text(Text::OnlineCountLabel) + std::to_string(console.values.onlineCount);
  console.controlsChanged();
}

void HandleEraseResult(Console& console, int channel, ResultCode code) {
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, OpKind::Erase);
    return;
  }
  if (!console.channel(channel).autoChain) {
    Succeed(console, channel, Text::EraseDone);
  } else {
    LogStage(console, channel, Text::EraseDone, code);
    StartProgramming(console, channel);
  }
}

void HandleBlankCheckResult(Console& console, int channel, ResultCode code) {
  const bool chained = console.channel(channel).autoChain;
  if (IsSuccess(code)) {
    if (chained) {
      LogStage(console, channel, Text::ChipBlank, code);
      StartProgramming(console, channel);
    } else {
      Succeed(console, channel, Text::ChipBlank);
    }
  } else if (code == ResultCode::NotBlank) {
    if (chained) {
      LogStage(console, channel, Text::ChipNotBlank, code);
      LogStage(console, channel, Text::StepErase, std::nullopt, OpKind::Erase);
      StartErasing(console, channel);
    } else {
      EndOperation(console, channel, Ending::Failed, ResultCode::NotBlank, console.text(Text::ChipNotBlank),
                   ChipPrefix(console, channel, console.text(Text::ChipNotBlank)));
    }
  } else if ((code == ResultCode::WriteProtected || code == ResultCode::ReadProtected) && chained) {
    LogStage(console, channel, Text::StepEraseProtected, code);
    StartErasing(console, channel);
  } else {
    FailOperation(console, channel, code, OpKind::BlankCheck);
  }
}

void HandleProgramStep(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, OpKind::Program);
    return;
  }
  ch.blockPos += kDataBlockSize;
  ReloadTimeout(console, channel);  // each acknowledged block: the full budget for the next
  SetProgress(console, channel, BlockFigure(ch));
  if (ch.blockPos < ch.blockTotal) {
    SendProgramBlock(console, channel);
    return;
  }
  if (!ch.autoChain) {
    Succeed(console, channel, Text::ProgramDone);
    return;
  }
  LogStage(console, channel, Text::ProgramDone, code);
  LogStage(console, channel, Text::StepVerify, std::nullopt, OpKind::Verify);
  ch.opKind = OpKind::Verify;
  ArmChannel(console, channel, static_cast<uint16_t>(console.chip.flashSizeKB * 2));
  AwaitBlockReply(console, channel);
  SendReadBlock(console, channel);
}

void HandleVerifyStep(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!AcceptDataReply(console, channel, code == ResultCode::Ok, code, OpKind::Verify, kDataBlockSize)) return;
  const std::size_t base = ch.blockPos;
  const std::size_t inImage = BlockBytesInImage(console, ch);
  const uint8_t* chipBytes = Payload(ch);
  // What this chip was given: the image, with its own serial number where it has one.
  const uint8_t* given = console.images.memory.span(base, inImage);
  std::array<uint8_t, kDataBlockSize> withSerial;
  if (ch.chipSerial.within(base, inImage)) {
    std::copy_n(given, inImage, withSerial.begin());
    ch.chipSerial.overlay(base, withSerial.data(), inImage);
    given = withSerial.data();
  }
  // Nearly every block matches: one comparison finds that, the walk below the first difference.
  bool differs = false;
  bool aborted = false;
  const bool same = std::memcmp(chipBytes, given, inImage) == 0;
  for (std::size_t row = 0; row < kDataBlockSize / 16 && !same && !differs; ++row) {
    for (std::size_t i = row * 16; i < row * 16 + 16 && i < inImage; ++i) {
      uint8_t expected = given[i];
      if (chipBytes[i] == expected) continue;
      differs = true;
      uint32_t address = console.chip.flashStart + static_cast<uint32_t>(base + i);
      std::string text = console.format(Text::VerifyDifference, channel, address, expected, chipBytes[i]);
      CompareAnswer answer = console.view ? console.view->compareDialog(text) : CompareAnswer::Abort;
      if (answer == CompareAnswer::Abort) {
        aborted = true;
        break;
      }
    }
    if (aborted) break;
  }
  if (differs) {
    FailOperation(console, channel, ResultCode::CompareFailed, OpKind::Verify);
    return;
  }
  ch.blockPos += kDataBlockSize;
  SetProgress(console, channel, BlockFigure(ch));
  if (ch.blockPos < ch.blockTotal) {
    AwaitBlockReply(console, channel);
    SendReadBlock(console, channel);
    return;
  }
  ch.blockPos = 0;
  if (!ch.autoChain) {
    Succeed(console, channel, Text::VerifyDone);
  } else if (console.settings.programOptionBytes) {
    LogStage(console, channel, Text::VerifyDone, code);
    LogStage(console, channel, Text::StepWriteOptionBytes, std::nullopt, OpKind::WriteOptionBytes);
    ch.opKind = OpKind::WriteOptionBytes;
    ArmChannel(console, channel, 500);
    SendOptionBytes(console, channel);
  } else {
    FinishChain(console);
    Succeed(console, channel, Text::VerifyDone);
  }
}

void HandleReadMemoryStep(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!AcceptDataReply(console, channel, code == ResultCode::Ok, code, OpKind::ReadChipMemory, kDataBlockSize)) return;
  const std::size_t inImage = BlockBytesInImage(console, ch);
  std::copy_n(Payload(ch), inImage, console.images.memory.span(ch.blockPos, inImage));
  ch.blockPos += kDataBlockSize;
  SetProgress(console, channel, BlockFigure(ch));
  if (ch.blockPos < ch.blockTotal) {
    AwaitBlockReply(console, channel);
    SendReadBlock(console, channel);
    return;
  }
  EndOperationOk(console, channel, console.text(Text::ReadChipMemoryDone));
  console.values.imageLoaded = true;
  ShowFlashView(console, console.chip.rangeStart, console.chip.rangeEnd);
  ReportImageSums(console, console.chip.rangeStart, console.chip.rangeEnd);
}

void HandleOptionByteResult(Console& console, int channel, ResultCode code) {
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, OpKind::WriteOptionBytes);
    return;
  }
  if (console.channel(channel).autoChain) FinishChain(console);
  Succeed(console, channel, Text::WriteOptionBytesDone);
}

void HandleOptionByteReadBack(Console& console, int channel, ResultCode code) {
  // A unit may answer with code 6 and no values; those it did not send show as "--".
  const std::size_t needed = code == ResultCode::Done ? 0 : 48;
  if (!AcceptDataReply(console, channel, IsSuccess(code), code, OpKind::ReadOptionBytes, needed)) return;
  // The values read follow as a listing of their own.
  EndOperationOk(console, channel, "");
  ShowOptionByteReadBack(console, channel);
}

void HandleChipId(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!AcceptDataReply(console, channel, code == ResultCode::Ok, code, OpKind::ReadChipId, kChipIdBytes)) return;
  std::string uid;
  for (std::size_t i = 0; i < kChipIdBytes; ++i) uid += strf("%02X ", Payload(ch)[i]);
  std::string chipId;
  for (std::size_t i = 0; i < kChipIdBytes; ++i) chipId += strf("%02X", Payload(ch)[i]);
  EndOperationOk(console, channel, ChipPrefix(console, channel, "UID=" + uid), chipId);
}

void HandleAddressListing(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, OpKind::ReadAddress);
    return;
  }
  EndOperationOk(console, channel, "");
  const std::size_t received = PayloadLength(ch);
  const std::size_t rows = console.values.readLength / 16 + 1;
  // Only bytes of this reply are listed; a short reply ends the listing early.
  for (std::size_t r = 0; r < rows && r * 16 < received; ++r) {
    std::string line = strf("0x%08X : ", static_cast<uint32_t>(console.values.readAddress + 16 * r));
    for (std::size_t i = r * 16; i < r * 16 + 16 && i < received; ++i) line += strf("%02X ", Payload(ch)[i]);
    console.logPlain(line);
  }
}

}  // namespace vx
