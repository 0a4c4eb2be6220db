#include "engine/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/strf.h"
#include "engine/chip_records.h"
#include "engine/otp.h"
#include "engine/reports.h"
#include "engine/supervision.h"
#include "files/image.h"
#include "files/views.h"
#include "link/codec.h"
#include "link/packets.h"

namespace vx {

namespace {

constexpr std::size_t kBlockBytes = 4096;
constexpr std::size_t kChipIdBytes = 12;

void Log(Console& console, int channel, const std::string& text) { console.logInfo(ChipPrefix(channel, text)); }

void SetProgress(Console& console, int channel, int value) {
  console.channel(channel).gauge.setProgress(value);
  console.gaugeChanged(channel);
}

const uint8_t* Payload(const ChannelState& ch) { return ch.packet.data() + 8; }

// Image offset of the block at blockPos, and how many of its bytes the image holds.
std::size_t BlockOffset(const ChannelState& ch) { return static_cast<std::size_t>(ch.blockPos) * 1024; }
std::size_t BlockBytesInImage(const Console& console, const ChannelState& ch) {
  std::size_t offset = BlockOffset(ch);
  std::size_t size = console.images.memory.size();
  return offset >= size ? 0 : std::min(kBlockBytes, size - offset);
}

}  // namespace

std::size_t PayloadLength(const ChannelState& channel) {
  if (channel.packetLength < 10 || GetU16(channel.packet.data() + 6) == 1) return 0;
  return channel.packetLength - 10;
}

void FailOperation(Console& console, int channel, ResultCode code, uint8_t kind) {
  SetOutcome(console, channel, code, ResultText(code));
  EndChannel(console, channel, 1);
  ReportResult(console, channel, code, kind);
}

bool AcceptDataReply(Console& console, int channel, bool accepted, ResultCode code, uint8_t kind,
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
  const uint8_t kind = ch.opKind;
  uint32_t count = 0;
  const ResultCode status = DecodeFrame(ch.rxBuffer.data(), ch.rxLength, ch.packet.data(), ch.packet.size(), count);
  ch.packetLength = status == ResultCode::Ok ? count : 0;
  void (*handler)(Console&, int, ResultCode) = nullptr;
  switch (kind) {
    case Download: handler = HandleDownloadStep; break;
    case Erase: handler = HandleEraseResult; break;
    case BlankCheck: handler = HandleBlankCheckResult; break;
    case Program: handler = HandleProgramStep; break;
    case Verify: handler = HandleVerifyStep; break;
    case ReadChipMemory: handler = HandleReadMemoryStep; break;
    case WriteOptionBytes: handler = HandleOptionByteResult; break;
    case ReadOptionBytes: handler = HandleOptionByteReadBack; break;
    case ReadChipId: handler = HandleChipId; break;
    case ProgramOtp: handler = HandleOtpProgramResult; break;
    case ReadOtp: handler = HandleOtpReadResult; break;
    case ReadAddress: handler = HandleAddressListing; break;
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
    FailOperation(console, channel, code, Download);
    return;
  }
  if (ch.transferPhase == 0) {
    ch.transferPhase = 1;
    ch.blockPos = 0;
    ch.timeoutTicks = kTicksBlock;
    SendDownloadStep(console, channel);
  } else {
    ch.blockPos = static_cast<uint16_t>(ch.blockPos + 4);
    if (ch.blockPos < ch.blockTotal) {
      ch.timeoutTicks = kTicksBlock;
      SendDownloadStep(console, channel);
    } else {
      EndChannel(console, channel, 0);
      console.logInfo(strf("编程器%d : 下载操作成功!", channel));
      SendEndDownload(console, channel);
    }
  }
  SetProgress(console, channel, ch.blockPos + 1);
}

void StartErasing(Console& console, int channel) {
  console.channel(channel).opKind = Erase;
  ArmChannel(console, channel, 500);
  SendCommand(console, channel, kCmdChipOp, kOpErase);
}

void StartProgramming(Console& console, int channel) {
  Log(console, channel, "开始芯片编程...");
  console.channel(channel).opKind = Program;
  ArmChannel(console, channel, console.chip.flashSizeKB);
  SendProgramBlock(console, channel);
}

void FinishChain(Console& console) {
  console.values.onlineCount += 1;
  console.controls.statusPanel[3] = strf("联机计数器：%u", console.values.onlineCount);
  console.controlsChanged();
}

void HandleEraseResult(Console& console, int channel, ResultCode code) {
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, Erase);
    return;
  }
  Log(console, channel, "擦除芯片操作成功!");
  if (console.channel(channel).autoChain == 0) {
    EndChannel(console, channel, 0);
  } else {
    StartProgramming(console, channel);
  }
}

void HandleBlankCheckResult(Console& console, int channel, ResultCode code) {
  const bool chained = console.channel(channel).autoChain != 0;
  if (IsSuccess(code)) {
    Log(console, channel, "当前芯片为空!");
    if (chained) {
      StartProgramming(console, channel);
    } else {
      EndChannel(console, channel, 0);
    }
  } else if (code == ResultCode::NotBlank) {
    Log(console, channel, "当前芯片不为空!");
    if (chained) {
      Log(console, channel, "芯片擦除......");
      StartErasing(console, channel);
    } else {
      SetOutcome(console, channel, ResultCode::NotBlank, "当前芯片不为空!");
      EndChannel(console, channel, 1);
    }
  } else if ((code == ResultCode::WriteProtected || code == ResultCode::ReadProtected) && chained) {
    Log(console, channel, "芯片已保护，擦除芯片...");
    StartErasing(console, channel);
  } else {
    FailOperation(console, channel, code, BlankCheck);
  }
}

void HandleProgramStep(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, Program);
    return;
  }
  ch.blockPos = static_cast<uint16_t>(ch.blockPos + 4);
  ch.timeoutTicks = kTicksReply;
  SetProgress(console, channel, ch.blockPos + 1);
  if (ch.blockPos < ch.blockTotal) {
    SendProgramBlock(console, channel);
    return;
  }
  Log(console, channel, "编程操作成功!");
  if (ch.autoChain == 0) {
    EndChannel(console, channel, 0);
    return;
  }
  Log(console, channel, "开始数据校验......");
  ch.opKind = Verify;
  ArmChannel(console, channel, static_cast<uint16_t>(console.chip.flashSizeKB * 2));
  ch.timeoutTicks = kTicksBlock;
  SendReadBlock(console, channel);
}

void HandleVerifyStep(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!AcceptDataReply(console, channel, code == ResultCode::Ok, code, Verify, kBlockBytes)) return;
  const std::size_t base = BlockOffset(ch);
  const std::size_t inImage = BlockBytesInImage(console, ch);
  const uint8_t* chipBytes = Payload(ch);
  // What this chip was given: the image, with its own serial number where it has one.
  const uint8_t* given = console.images.memory.span(base, inImage);
  std::array<uint8_t, kBlockBytes> withSerial;
  if (ch.chipSerial.within(base, inImage)) {
    std::copy_n(given, inImage, withSerial.begin());
    ch.chipSerial.overlay(base, withSerial.data(), inImage);
    given = withSerial.data();
  }
  // Nearly every block matches: one comparison finds that, the walk below the first difference.
  bool differs = false;
  bool aborted = false;
  const bool same = std::memcmp(chipBytes, given, inImage) == 0;
  for (std::size_t row = 0; row < kBlockBytes / 16 && !same && !differs; ++row) {
    for (std::size_t i = row * 16; i < row * 16 + 16 && i < inImage; ++i) {
      uint8_t expected = given[i];
      if (chipBytes[i] == expected) continue;
      differs = true;
      uint32_t address = console.chip.flashStart + static_cast<uint32_t>(base + i);
      std::string text = strf("Chip %d ：Buffer Address 0x%08X = 0x%02X, Chip = 0x%02X", channel, address,
                              expected, chipBytes[i]);
      CompareAnswer answer = console.view ? console.view->compareDialog(text) : CompareAnswer::Abort;
      if (answer == CompareAnswer::Abort) {
        aborted = true;
        break;
      }
    }
    if (aborted) break;
  }
  if (differs) {
    SetOutcome(console, channel, ResultCode::CompareFailed, ResultText(ResultCode::CompareFailed));
    EndChannel(console, channel, ToByte(ResultCode::CompareFailed));
    ReportResult(console, channel, ResultCode::CompareFailed, Verify);
    return;
  }
  ch.blockPos = static_cast<uint16_t>(ch.blockPos + 4);
  SetProgress(console, channel, ch.blockPos + 1);
  if (ch.blockPos < ch.blockTotal) {
    ch.timeoutTicks = kTicksBlock;
    SendReadBlock(console, channel);
    return;
  }
  ch.blockPos = 0;
  Log(console, channel, "Flash数据校验成功!");
  if (ch.autoChain == 0) {
    EndChannel(console, channel, 0);
  } else if (console.settings.programOptionBytes) {
    Log(console, channel, "写Option Byte......");
    ch.opKind = WriteOptionBytes;
    ArmChannel(console, channel, 500);
    SendOptionBytes(console, channel);
  } else {
    FinishChain(console);
    EndChannel(console, channel, 0);
  }
}

void HandleReadMemoryStep(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!AcceptDataReply(console, channel, code == ResultCode::Ok, code, ReadChipMemory, kBlockBytes)) return;
  const std::size_t inImage = BlockBytesInImage(console, ch);
  std::copy_n(Payload(ch), inImage, console.images.memory.span(BlockOffset(ch), inImage));
  ch.blockPos = static_cast<uint16_t>(ch.blockPos + 4);
  SetProgress(console, channel, ch.blockPos + 1);
  if (ch.blockPos < ch.blockTotal) {
    ch.timeoutTicks = kTicksBlock;
    SendReadBlock(console, channel);
    return;
  }
  console.logInfo("芯片 ：Main Flash读取成功!");
  EndChannel(console, channel, 0);
  console.values.imageLoaded = 1;
  ShowFlashView(console, console.chip.rangeStart, console.chip.rangeEnd);
  ReportImageSums(console, console.chip.rangeStart, console.chip.rangeEnd);
}

void HandleOptionByteResult(Console& console, int channel, ResultCode code) {
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, WriteOptionBytes);
    return;
  }
  Log(console, channel, "写Option Byte操作成功!");
  if (console.channel(channel).autoChain) FinishChain(console);
  EndChannel(console, channel, 0);
}

void HandleOptionByteReadBack(Console& console, int channel, ResultCode code) {
  // A unit may answer with code 6 and no values; those it did not send show as "--".
  const std::size_t needed = code == ResultCode::Done ? 0 : 48;
  if (!AcceptDataReply(console, channel, IsSuccess(code), code, ReadOptionBytes, needed)) return;
  EndChannel(console, channel, 0);
  ShowOptionByteReadBack(console, channel);
}

void HandleChipId(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!AcceptDataReply(console, channel, code == ResultCode::Ok, code, ReadChipId, kChipIdBytes)) return;
  std::string uid;
  for (std::size_t i = 0; i < kChipIdBytes; ++i) uid += strf("%02X ", Payload(ch)[i]);
  Log(console, channel, "UID=" + uid);
  for (std::size_t i = 0; i < kChipIdBytes; ++i) ch.record.chipUid += strf("%02X", Payload(ch)[i]);
  EndChannel(console, channel, 0);
}

void HandleAddressListing(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, ReadAddress);
    return;
  }
  EndChannel(console, channel, 0);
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
