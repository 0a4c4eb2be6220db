#include "engine/supervision.h"

#include "core/strf.h"
#include "engine/chip_records.h"
#include "engine/reports.h"

namespace vx {

std::string ProgrammerPrefix(int channel, const std::string& text) {
  // Channels 1 and 2 carry two blanks before the colon, 3 and 4 one.
  return strf(channel <= 2 ? "编程器%d  ：" : "编程器%d ：", channel) + text;
}

std::string ChipPrefix(int channel, const std::string& text) { return strf("芯片%d ：", channel) + text; }

std::string ProgrammerTimeoutText(int channel) { return strf("编程器 %d ：操作超时！", channel); }

std::string ChipTimeoutText(int channel) { return strf("芯片 %d ：操作超时！", channel); }

namespace {

// The count of the channel's repeated result line, if any came since it was logged.
void LogRepeatCount(Console& console, ChannelState& ch) {
  ch.ticksSinceCount = 0;
  if (ch.resultRepeats == 0) return;
  const uint32_t n = ch.resultRepeats;
  ch.resultRepeats = 0;
  console.logInfo(ch.lastResultText + strf(" (repeated %u times)", n));
}

// Before a new operation: its result gets a line of its own.
void ForgetResultLine(Console& console, ChannelState& ch) {
  LogRepeatCount(console, ch);
  ch.lastResultText.clear();
}

}  // namespace

bool LogResultLine(Console& console, int channel, const std::string& line) {
  ChannelState& ch = console.channel(channel);
  if (line == ch.lastResultText && ch.ticksSinceResult < kTicksRepeatCount) {
    ++ch.resultRepeats;
    ch.ticksSinceResult = 0;
    return false;
  }
  LogRepeatCount(console, ch);
  ch.lastResultText = line;
  ch.ticksSinceResult = 0;
  console.logInfo(line);
  return true;
}

void ReportResult(Console& console, int channel, ResultCode code, uint8_t kind) {
  std::string text = ResultText(code);
  if (IsSuccess(code) && console.view) console.view->beep();
  LogResultLine(console, channel, kind == Download ? ProgrammerPrefix(channel, text) : ChipPrefix(channel, text));
}

void ArmChannel(Console& console, int channel, uint16_t barMaximum) {
  ChannelState& ch = console.channel(channel);
  // Out of idle a new operation starts; a chain step re-arms a busy channel.
  if (!ch.busy) OpenRecord(console, channel);
  ch.transferPhase = 0;
  ch.blockPos = 0;
  ch.rxLength = 0;
  ch.busy = 1;
  ch.idleReceiveErrorLogged = 0;
  ForgetResultLine(console, ch);
  ch.blockTotal = console.chip.flashSizeKB;
  ch.timeoutTicks = kTicksReply;
  ch.gauge.setMaximum(barMaximum);
  ch.gauge.setProgress(1);
  ch.gauge.color = GaugeColor::Blue;
  ch.gauge.label = WorkingLabel(ch.opKind);
  console.gaugeChanged(channel);
}

void EndChannel(Console& console, int channel, uint8_t failed) {
  ChannelState& ch = console.channel(channel);
  // A bad frame on an idle channel only turns its bar red: no operation ended.
  if (ch.busy) {
    ch.endings += 1;
    ch.lastEnding = failed ? Ending::Failed : Ending::Succeeded;
  }
  ch.busy = 0;
  ch.opKind = Idle;
  ch.gauge.color = failed ? GaugeColor::Red : GaugeColor::Blue;
  ch.gauge.label = failed ? GaugeLabel::Failed : GaugeLabel::Ok;
  ch.gauge.setProgress(ch.gauge.maximum);
  console.gaugeChanged(channel);
  CloseRecord(console, channel, failed);
}

void OnTick(Console& console) {
  for (int n = 1; n <= 4; ++n) {
    ChannelState& ch = console.channel(n);
    if (!ch.lastResultText.empty()) {
      if (ch.ticksSinceResult < kTicksRepeatCount) ++ch.ticksSinceResult;
      if (++ch.ticksSinceCount >= kTicksRepeatCount) LogRepeatCount(console, ch);
      // Quiet for a second: the same line later is news again.
      if (ch.ticksSinceResult >= kTicksRepeatCount && ch.resultRepeats == 0) ch.lastResultText.clear();
    }
    if (ch.probeTicks) --ch.probeTicks;
    NoiseTick(console, n);
    if (!ch.busy) continue;
    switch (ch.opKind) {
      case Erase:
      case BlankCheck:
      case WriteOptionBytes:
      case ReadOptionBytes:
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
    if (ch.timeoutTicks == 0) {
      SetTimedOut(console, n, "操作超时！");
      console.logInfo(ch.opKind == Download ? ProgrammerTimeoutText(n) : ChipTimeoutText(n));
      EndChannel(console, n, 1);
      ch.lastEnding = Ending::TimedOut;
      ch.gauge.label = GaugeLabel::TimedOut;
      console.gaugeChanged(n);
    }
  }
}

}  // namespace vx
