#include "engine/supervision.h"

#include "core/strf.h"
#include "engine/chip_records.h"
#include "engine/events.h"
#include "engine/reports.h"

namespace vx {

std::string ProgrammerPrefix(const Console& console, int channel, const std::string& text) {
  return console.format(channel <= 2 ? Text::ProgrammerPrefixWide : Text::ProgrammerPrefix, channel) + text;
}

std::string ChipPrefix(const Console& console, int channel, const std::string& text) {
  return console.format(Text::ChipPrefix, channel) + text;
}

std::string ProgrammerTimeoutText(const Console& console, int channel) {
  return console.format(Text::ProgrammerTimedOut, channel);
}

std::string ChipTimeoutText(const Console& console, int channel) { return console.format(Text::ChipTimedOut, channel); }

namespace {

// The count of the channel's repeated result line, if any came since it was logged.
void LogRepeatCount(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  ch.ticksSinceCount = 0;
  if (ch.resultRepeats == 0) return;
  ChannelEvent e = console.eventOf(channel, ch.repeatKind);
  e.operation = ch.repeatOperation;
  e.command = ch.repeatCommand;
  e.noise = ch.repeatNoise;
  e.code = ch.repeatCode;
  e.repeats = ch.resultRepeats;
  ch.resultRepeats = 0;
  LogEvent(console, e, ch.lastResultText + console.format(Text::RepeatedTimes, e.repeats));
}

// Before a new operation: its result gets a line of its own.
void ForgetResultLine(Console& console, int channel) {
  LogRepeatCount(console, channel);
  console.channel(channel).lastResultText.clear();
}

// Logs a result line unless it repeats the last one within a second (then counts it).
bool LogOrCountResultLine(Console& console, int channel, const std::string& line) {
  ChannelState& ch = console.channel(channel);
  if (line == ch.lastResultText && ch.ticksSinceResult < kTicksRepeatCount) {
    ++ch.resultRepeats;
    ch.ticksSinceResult = 0;
    return false;
  }
  LogRepeatCount(console, channel);
  ch.lastResultText = line;
  ch.ticksSinceResult = 0;
  console.logInfo(line);
  return true;
}

}  // namespace

std::string OperationLine(const Console& console, int channel, OpKind kind, const std::string& text) {
  return kind == OpKind::Download ? ProgrammerPrefix(console, channel, text) : ChipPrefix(console, channel, text);
}

std::string ResultLine(const Console& console, int channel, ResultCode code, OpKind kind) {
  return OperationLine(console, channel, kind, ResultText(code, console.language));
}

bool LogResultLine(Console& console, int channel, ChannelEvent event, const std::string& line) {
  if (!LogOrCountResultLine(console, channel, line)) {
    ChannelState& ch = console.channel(channel);
    ch.repeatKind = event.kind;
    ch.repeatOperation = event.operation;
    ch.repeatCommand = event.command;
    ch.repeatNoise = event.noise;
    ch.repeatCode = event.code;
    return false;
  }
  event.text = line;
  Emit(console, event);
  return true;
}

void StartOperation(Console& console, int channel, const std::string& line, std::optional<uint32_t> serialNumber) {
  ChannelState& ch = console.channel(channel);
  ChannelState::Operation& op = ch.operation;
  op.open = true;
  op.command = RecordCommandName(ch.opKind, ch.autoChain);
  op.serialNumber = serialNumber;
  op.imageCrc = console.sums.flashCrc;
  op.imageSum = console.sums.flashSum;
  ChannelEvent e = console.eventOf(channel, EventKind::Started);
  e.serialNumber = op.serialNumber;
  e.imageCrc = op.imageCrc;
  e.imageSum = op.imageSum;
  if (line.empty()) {
    Emit(console, e);
  } else {
    LogEvent(console, e, line);
  }
}

namespace {

// The Ended event of the channel's operation (taken before EndChannel, which forgets the step).
ChannelEvent EndedEvent(Console& console, int channel, Ending ending, std::optional<ResultCode> code,
                        std::string_view resultText) {
  ChannelState& ch = console.channel(channel);
  ChannelEvent e = console.eventOf(channel, EventKind::Ended);
  e.ending = ending;
  e.code = code;
  e.resultText = resultText;
  e.serialNumber = ch.operation.serialNumber;
  e.imageCrc = ch.operation.imageCrc;
  e.imageSum = ch.operation.imageSum;
  ch.operation.open = false;
  return e;
}

}  // namespace

void EndOperation(Console& console, int channel, Ending ending, std::optional<ResultCode> code,
                  const std::string& resultText, const std::string& line, EndLine lineKind, std::string_view chipId) {
  ChannelState& ch = console.channel(channel);
  ChannelEvent e = EndedEvent(console, channel, ending, code, resultText);
  e.chipId = chipId;
  EndChannel(console, channel, ending);
  e.progress = ch.gauge.progress;
  e.maximum = ch.gauge.maximum;
  if (ending == Ending::Succeeded && e.operation == OpKind::Download) ch.downloadedImage = {*e.imageCrc, *e.imageSum};
  if (!line.empty()) {
    // An operation's result line is never a repetition: arming it forgot the last one.
    if (lineKind == EndLine::Result) {
      LogOrCountResultLine(console, channel, line);
    } else {
      console.logInfo(line);
    }
    e.text = line;
  }
  Emit(console, e);
}

void EndOperationOk(Console& console, int channel, const std::string& line, std::string_view chipId) {
  EndOperation(console, channel, Ending::Succeeded, ResultCode::Ok, ResultText(ResultCode::Ok, console.language), line,
               EndLine::Plain, chipId);
}

void CutShortOperations(Console& console) {
  for (int n = 1; n <= 4; ++n) {
    if (!console.channel(n).operation.open) continue;
    Emit(console, EndedEvent(console, n, Ending::Failed, std::nullopt, console.text(Text::CutShort)));
  }
}

void ArmChannel(Console& console, int channel, uint16_t barMaximum) {
  ChannelState& ch = console.channel(channel);
  ch.transferPhase = 0;
  ch.blockPos = 0;
  ch.rxLength = 0;
  ch.busy = true;
  ch.idleReceiveErrorLogged = false;
  ForgetResultLine(console, channel);
  ch.blockTotal = console.chip.flashBytes();
  ch.timeoutTicks = kTicksReply;
  ch.gauge.setMaximum(barMaximum);
  ch.gauge.setProgress(1);
  ch.gauge.color = GaugeColor::Blue;
  ch.gauge.label = WorkingLabel(ch.opKind);
  console.gaugeChanged(channel);
}

void ReloadTimeout(Console& console, int channel) { console.channel(channel).timeoutTicks = kTicksReply; }

void AwaitBlockReply(Console& console, int channel) { console.channel(channel).timeoutTicks = kTicksBlock; }

void AwaitErase(Console& console, int channel) {
  console.channel(channel).timeoutTicks = static_cast<uint16_t>(console.chip.flashSizeKB / 5 + 1000);
}

void EndChannel(Console& console, int channel, Ending ending) {
  ChannelState& ch = console.channel(channel);
  const bool succeeded = ending == Ending::Succeeded;
  ch.busy = false;
  ch.opKind = OpKind::Idle;
  ch.gauge.color = succeeded ? GaugeColor::Blue : GaugeColor::Red;
  ch.gauge.label = succeeded ? GaugeLabel::Ok : ending == Ending::TimedOut ? GaugeLabel::TimedOut : GaugeLabel::Failed;
  ch.gauge.setProgress(ch.gauge.maximum);
  console.gaugeChanged(channel);
}

void OnTick(Console& console) {
  for (int n = 1; n <= 4; ++n) {
    ChannelState& ch = console.channel(n);
    if (!ch.lastResultText.empty()) {
      if (ch.ticksSinceResult < kTicksRepeatCount) ++ch.ticksSinceResult;
      if (++ch.ticksSinceCount >= kTicksRepeatCount) LogRepeatCount(console, n);
      // Quiet for a second: the same line later is news again.
      if (ch.ticksSinceResult >= kTicksRepeatCount && ch.resultRepeats == 0) ch.lastResultText.clear();
    }
    if (ch.probeTicks) --ch.probeTicks;
    NoiseTick(console, n);
    if (!ch.busy) continue;
    switch (ch.opKind) {
      case OpKind::Erase:
      case OpKind::BlankCheck:
      case OpKind::WriteOptionBytes:
      case OpKind::ReadOptionBytes:
        // One reply at the end only: the bar advances by time.
        if (ch.gauge.progress < ch.gauge.maximum) {
          ch.gauge.setProgress(ch.gauge.progress + 1);
          console.gaugeChanged(n);
        }
        break;
      default:
        break;
    }
    ch.timeoutTicks = static_cast<uint16_t>(ch.timeoutTicks - 1);
    if (ch.timeoutTicks == 0)
      EndOperation(console, n, Ending::TimedOut, std::nullopt, console.text(Text::ResultTimedOut),
                   ch.opKind == OpKind::Download ? ProgrammerTimeoutText(console, n) : ChipTimeoutText(console, n));
  }
}

}  // namespace vx
