#include "engine/commands.h"

#include <algorithm>
#include <optional>

#include "chips/optionbytes.h"
#include "core/intconv.h"
#include "core/settings.h"
#include "core/strf.h"
#include "engine/events.h"
#include "engine/supervision.h"
#include "files/objfile.h"
#include "files/views.h"
#include "link/discovery.h"
#include "link/packets.h"

namespace vx {

namespace {

// What a fan-out command does before its checks, after them, and per channel.
struct FanOut {
  bool separator = false;     // the separator line first
  bool showOptionBytes = false;
  bool focus = false;         // focus the tool bar (after page and listing)
  bool needsImage = false;
  bool firstRule = false;     // option-byte checksum, first rule
  bool gather = true;
  bool insertSerial = false;  // with the PC serial-number option on
  bool blockReplies = false;  // its first packet is a block of a transfer (AwaitBlockReply)
  bool eraseBudget = false;
  OpKind opKind = OpKind::Idle;
  std::optional<bool> autoChain;  // none: keep the channel's value
  Text logFormat = Text::StartBlankCheck;  // the start line, %d the channel
  uint16_t (*barMaximum)(const Console&) = nullptr;
  void (*send)(Console&, int) = nullptr;
};

uint16_t FlashKB(const Console& c) { return c.chip.flashSizeKB; }
uint16_t Bar500(const Console&) { return 500; }
uint16_t Bar4(const Console&) { return 4; }
uint16_t EraseBar(const Console& c) { return static_cast<uint16_t>(c.chip.flashSizeKB / 5 + 900); }

void SendBlankCheck(Console& c, int n) { SendCommand(c, n, kCmdChipOp, kOpBlankCheck); }
void SendErase(Console& c, int n) { SendCommand(c, n, kCmdChipOp, kOpErase); }
void SendReadOptionBytes(Console& c, int n) { SendCommand(c, n, kCmdChipOp, kOpReadOptionBytes); }
void SendReadChipId(Console& c, int n) { SendCommand(c, n, kCmdChipOp, kOpReadChipId); }

void ShowChipPage(Console& console) {
  console.controls.page = Page::ChipSetting;
  console.controlsChanged();
}

void FocusToolbar(Console& console) {
  if (console.view) console.view->focusToolbar();
}

CommandResult Refuse(Console& console, CommandStatus status, const char* message) {
  if (console.view) console.view->informationBox(message);
  CommandResult r;
  r.status = status;
  r.message = message;
  return r;
}

CommandResult ConversionFailed(Console& console, const ConversionError& e) {
  if (console.view) console.view->errorBox(e.what());
  CommandResult r;
  r.status = CommandStatus::ConversionError;
  r.message = e.what();
  return r;
}

CommandResult FanOutCommand(Console& console, const FanOut& f) {
  if (f.separator) console.logPlain(kSeparator);
  ShowChipPage(console);
  if (f.showOptionBytes) ShowOptionByteSetting(console);
  if (f.focus) FocusToolbar(console);

  if (!console.chip.chipSelected) return Refuse(console, CommandStatus::NoChip, console.text(Text::MsgChooseChip));
  if (f.needsImage && !console.values.imageLoaded)
    return Refuse(console, CommandStatus::NoImage, console.text(Text::MsgLoadFile));

  if (f.firstRule) ChecksumFirstRule(console);
  if (f.gather) {
    try {
      GatherSettings(console);
    } catch (const ConversionError& e) {
      return ConversionFailed(console, e);
    }
  }
  const bool pcSerial = f.insertSerial && console.controls.pcSerialNumbersOn;
  if (pcSerial && !InsertSerialNumber(console)) {
    CommandResult r;
    r.status = CommandStatus::SerialAddress;
    r.message = console.text(Text::MsgSerialAddress);
    return r;
  }

  CommandResult r;
  uint32_t serialsHandedOut = 0;
  for (int n = 1; n <= 4; ++n) {
    ChannelState& ch = console.channel(n);
    if (ch.busy) continue;
    if (ch.connected) {
      ch.opKind = f.opKind;
      if (f.autoChain) ch.autoChain = *f.autoChain;
      r.started[static_cast<std::size_t>(n - 1)] = true;
      if (pcSerial) {
        AssignChipSerial(console, n, serialsHandedOut++);
      } else if (f.insertSerial) {
        ch.chipSerial = ChipSerial{};  // this chip gets the image as it is
      }
      StartOperation(console, n, console.format(f.logFormat, n),
                     pcSerial ? std::optional<uint32_t>(ch.chipSerial.number) : std::nullopt);
      if (pcSerial) LogChipSerial(console, n);
      ArmChannel(console, n, f.barMaximum(console));
      if (f.blockReplies) AwaitBlockReply(console, n);
      f.send(console, n);
    }
    // The erase budget goes to every channel that was idle here; an unconnected one
    // is not supervised, so the value has no effect there.
    if (f.eraseBudget) AwaitErase(console, n);
  }
  // A number handed out is used up, whether its chip then passes or fails.
  if (serialsHandedOut) AdvanceSerialNumbers(console, serialsHandedOut);
  if (r.count() == 0) return Refuse(console, CommandStatus::NoChannel, console.text(Text::MsgConnect));
  r.status = CommandStatus::Started;
  return r;
}

// Channel 1 must be connected and idle for the channel-1 commands: replies of an
// operation still running there would otherwise be taken for the new one's.
bool ChannelOneReady(const Console& console) {
  const ChannelState& ch = console.channel(1);
  return ch.connected && !ch.busy;
}

CommandResult StartedOnOne() {
  CommandResult r;
  r.status = CommandStatus::Started;
  r.started[0] = true;
  return r;
}

}  // namespace

CommandResult RunDownload(Console& console) {
  FanOut f;
  f.separator = f.showOptionBytes = f.focus = true;
  f.needsImage = true;
  f.firstRule = true;
  f.opKind = OpKind::Download;
  f.blockReplies = true;
  f.logFormat = Text::StartDownload;
  f.barMaximum = FlashKB;
  f.send = SendDownloadStep;
  return FanOutCommand(console, f);
}

CommandResult RunAuto(Console& console) {
  FanOut f;
  f.separator = f.showOptionBytes = f.focus = true;
  f.needsImage = true;
  f.insertSerial = true;
  f.opKind = OpKind::BlankCheck;
  f.autoChain = true;
  f.logFormat = Text::StartBlankCheck;
  f.barMaximum = Bar500;
  f.send = SendBlankCheck;
  return FanOutCommand(console, f);
}

CommandResult RunBlankCheck(Console& console) {
  FanOut f;
  f.opKind = OpKind::BlankCheck;
  f.autoChain = false;
  f.logFormat = Text::StartBlankCheck;
  f.barMaximum = Bar500;
  f.send = SendBlankCheck;
  return FanOutCommand(console, f);
}

CommandResult RunErase(Console& console) {
  FanOut f;
  f.opKind = OpKind::Erase;
  f.autoChain = false;
  f.eraseBudget = true;
  f.logFormat = Text::StartErase;
  f.barMaximum = EraseBar;
  f.send = SendErase;
  return FanOutCommand(console, f);
}

CommandResult RunProgram(Console& console) {
  FanOut f;
  f.needsImage = true;
  f.insertSerial = true;
  f.opKind = OpKind::Program;
  f.autoChain = false;
  f.logFormat = Text::StartProgram;
  f.barMaximum = FlashKB;
  f.send = SendProgramBlock;
  return FanOutCommand(console, f);
}

CommandResult RunVerify(Console& console) {
  FanOut f;
  f.focus = true;
  f.needsImage = true;
  f.opKind = OpKind::Verify;
  f.blockReplies = true;
  f.autoChain = false;
  f.logFormat = Text::StartVerify;
  f.barMaximum = FlashKB;
  f.send = SendReadBlock;
  return FanOutCommand(console, f);
}

CommandResult RunReadOptionBytes(Console& console) {
  FanOut f;
  f.opKind = OpKind::ReadOptionBytes;
  f.logFormat = Text::StartReadOptionBytes;
  f.barMaximum = Bar500;
  f.send = SendReadOptionBytes;
  return FanOutCommand(console, f);
}

CommandResult RunWriteOptionBytes(Console& console) {
  FanOut f;
  f.opKind = OpKind::WriteOptionBytes;
  f.autoChain = false;
  f.logFormat = Text::StartWriteOptionBytes;
  f.barMaximum = Bar500;
  f.send = SendOptionBytes;
  return FanOutCommand(console, f);
}

CommandResult RunWriteOtp(Console& console) {
  FanOut f;
  f.needsImage = true;
  f.opKind = OpKind::ProgramOtp;
  f.autoChain = false;
  f.logFormat = Text::StartWriteOtp;
  f.barMaximum = Bar4;
  f.send = SendOtpProgram;
  return FanOutCommand(console, f);
}

CommandResult RunReadChipId(Console& console) {
  FanOut f;
  f.gather = false;  // the packets carry the previous command's settings
  f.opKind = OpKind::ReadChipId;
  f.logFormat = Text::StartReadChipId;
  f.barMaximum = FlashKB;
  f.send = SendReadChipId;
  return FanOutCommand(console, f);
}

CommandResult RunReadChipMemory(Console& console) {
  ShowChipPage(console);
  if (!console.chip.chipSelected) return Refuse(console, CommandStatus::NoChip, console.text(Text::MsgChooseChip));
  if (!ChannelOneReady(console)) return Refuse(console, CommandStatus::NoChannel, console.text(Text::MsgConnect));

  TargetChip& chip = console.chip;
  chip.flashSizeKB = chip.savedFlashKB;
  chip.flashEnd = chip.flashStart + chip.flashBytes() - 1u;
  chip.rangeStart = chip.flashStart;
  chip.rangeEnd = chip.flashEnd;

  ChannelState& ch = console.channel(1);
  ch.opKind = OpKind::ReadChipMemory;
  ch.autoChain = false;
  StartOperation(console, 1, console.text(Text::StartReadChipMemory));
  ArmChannel(console, 1, chip.flashSizeKB);
  AwaitBlockReply(console, 1);
  SendReadBlock(console, 1);
  return StartedOnOne();
}

CommandResult RunReadOtp(Console& console) {
  if (!console.chip.chipSelected) return Refuse(console, CommandStatus::NoChip, console.text(Text::MsgChooseChip));
  if (!ChannelOneReady(console)) return Refuse(console, CommandStatus::NoChannel, console.text(Text::MsgConnect));

  ChannelState& ch = console.channel(1);
  ch.opKind = OpKind::ReadOtp;
  ch.autoChain = false;
  StartOperation(console, 1, console.text(Text::StartReadOtp));
  ArmChannel(console, 1, console.chip.flashSizeKB);
  SendCommand(console, 1, kCmdReadOtpBlock, BlockArgument(ch.blockPos));
  return StartedOnOne();
}

CommandResult RunReadAddress(Console& console) {
  if (!ChannelOneReady(console)) return Refuse(console, CommandStatus::NoChannel, console.text(Text::MsgConnect));

  ConsoleValues& v = console.values;
  int shownLength = std::clamp<int>(v.readLength, static_cast<int>(kReadLengthRange.minimum),
                                    static_cast<int>(kReadLengthRange.maximum));
  ConsoleView::ReadAddressAnswer answer;
  if (console.view) answer = console.view->readAddressDialog(strf("0x%08X", v.readAddress), shownLength);
  if (!answer.ok) {
    CommandResult r;
    r.status = CommandStatus::Cancelled;
    return r;
  }
  // The dialog is modal but the ports run on: channel 1 may have gone meanwhile.
  if (!ChannelOneReady(console)) return Refuse(console, CommandStatus::NoChannel, console.text(Text::MsgConnect));
  // An address that is no number keeps the previous range, and nothing is read: the
  // operator confirmed a range that was refused, not the previous one.
  try {
    v.readAddress = static_cast<uint32_t>(StrToInt(answer.addressText)) & ~0xFu;
  } catch (const ConversionError& e) {
    return ConversionFailed(console, e);
  }
  // The field pulls its value into 16..4096 when OK takes the focus; a length outside
  // the range is never sent.
  v.readLength =
      static_cast<uint16_t>(ReadSpin(ClampSpinText(answer.lengthText, kReadLengthRange), kReadLengthRange));

  ChannelState& ch = console.channel(1);
  ch.opKind = OpKind::ReadAddress;
  StartOperation(console, 1, "");
  ArmChannel(console, 1, 500);
  ch.gauge.setProgress(250);
  console.gaugeChanged(1);
  SendReadAddress(console, 1);
  return StartedOnOne();
}

namespace {

// Ends every operation under way as failed before reset closes the ports, and paints
// those bars red again once reset has cleared every bar.
void EndOperationsThenReset(Console& console, void (*reset)(Console&)) {
  std::array<bool, 4> ended{};
  for (int n = 1; n <= 4; ++n) {
    ChannelState& ch = console.channel(n);
    if (!ch.busy) continue;
    ended[static_cast<std::size_t>(n - 1)] = true;
    EndOperation(console, n, Ending::Failed, std::nullopt, console.text(Text::CutShort),
                 OperationLine(console, n, ch.opKind,
                               console.format(Text::PortClosedUnderOperation, ch.portName.c_str())));
  }
  reset(console);
  for (int n = 1; n <= 4; ++n)
    if (ended[static_cast<std::size_t>(n - 1)]) EndChannel(console, n, Ending::Failed);
}

}  // namespace

void SearchForProgrammers(Console& console) { EndOperationsThenReset(console, FindProgrammers); }

void RefreshPortList(Console& console) { EndOperationsThenReset(console, RefreshPorts); }

void HandleKey(Console& console, char key) {
  if (key == ' ' || key == '\r') RunAuto(console);
}

namespace {

// The four bytes of a serial number in the byte order the settings choose.
std::array<uint8_t, 4> SerialBytes(const Console& console, uint32_t v) {
  const std::array<uint8_t, 4> little = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                                         static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  if (!console.controls.serialBigEndian) return little;
  return {little[3], little[2], little[1], little[0]};
}

uint16_t SumOf(const std::array<uint8_t, 4>& bytes) {
  return static_cast<uint16_t>(bytes[0] + bytes[1] + bytes[2] + bytes[3]);
}

}  // namespace

bool InsertSerialNumber(Console& console) {
  const TargetChip& chip = console.chip;
  const uint32_t a = console.settings.serialAddress;
  // The four bytes a..a+3 must lie in flashStart..flashEnd (and in the image).
  const uint64_t first = a;
  const uint64_t last = first + 3;
  if (chip.flashEnd < chip.flashStart || first < chip.flashStart || last > chip.flashEnd ||
      last - chip.flashStart >= console.images.memory.size()) {
    if (console.view) console.view->informationBox(console.text(Text::MsgSerialAddress));
    return false;
  }
  const uint32_t offset = a - chip.flashStart;
  const std::array<uint8_t, 4> bytes = SerialBytes(console, console.settings.serialStart[0]);
  std::copy(bytes.begin(), bytes.end(), console.images.memory.span(offset, 4));

  // The checksums over the range, as the loading reports them.
  const uint32_t lo = chip.rangeStart - chip.flashStart;
  uint32_t hi = chip.rangeEnd - chip.flashStart;
  const uint32_t top = static_cast<uint32_t>(console.images.memory.size() - 1);
  if (hi > top) hi = top;
  if (chip.rangeEnd >= chip.rangeStart && chip.rangeStart >= chip.flashStart) {
    const uint8_t* image = console.images.memory.data();
    console.sums.flashCrc = ImageCrc(image, lo, hi);
    console.sums.flashSum = static_cast<uint16_t>(0x10000u - ImageSum(image, lo, hi));
  }

  RefreshFlashRows(console, offset);
  return true;
}

void AssignChipSerial(Console& console, int channel, uint32_t index) {
  const ProgSettings& s = console.settings;
  ChipSerial& serial = console.channel(channel).chipSerial;
  serial.on = true;
  serial.number = s.serialStart[0] + index * s.serialStep;
  serial.offset = s.serialAddress - console.chip.flashStart;
  serial.bytes = SerialBytes(console, serial.number);
}

void LogChipSerial(Console& console, int channel) {
  const ChipSerial& serial = console.channel(channel).chipSerial;
  // The sum is the two's complement of the bytes' sum: this chip's four bytes in
  // place of the image's.
  const uint16_t sum = static_cast<uint16_t>(
      console.sums.flashSum + SumOf(SerialBytes(console, console.settings.serialStart[0])) - SumOf(serial.bytes));
  ChannelEvent e = console.eventOf(channel, EventKind::Stage);
  e.serialNumber = serial.number;
  LogEvent(console, e,
           ChipPrefix(console, channel,
                      console.format(Text::ChipSerialNumber, SerialText(console, serial.number).c_str(),
                                     static_cast<unsigned>(sum))));
}

}  // namespace vx
