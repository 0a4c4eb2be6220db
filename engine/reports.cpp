/*
 * Takes the status reports a unit sends on its own and turns them into gauge changes, chip counts,
 * log lines and events. HandleReportFrame sorts each frame first: a valid one goes on to
 * HandleStatusReport, a bad one is counted, and enough bad ones close together make the channel
 * noisy. While it is noisy, frames are only counted; NoiseTick ends that state after a quiet
 * spell. A completion report also feeds WriteSummaryLog, which saves the log each time enough
 * reports have come in.
 */
#include "engine/reports.h"

#include "core/strf.h"
#include "engine/dispatch.h"
#include "engine/events.h"
#include "engine/logfile.h"
#include "engine/supervision.h"
#include "link/blocks.h"

namespace vx {

namespace {

ChannelEvent NoiseEvent(const Console& console, int channel, NoiseKind noise) {
  ChannelEvent e = console.eventOf(channel, EventKind::Noise);
  e.noise = noise;
  return e;
}

// Counts a frame of the report path that is no status report. Returns true when the
// channel is noisy: it has just become so (and said it), or it was already.
bool NoteBadFrame(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  ++ch.badFrames;
  // Read before the next line sets the gap back to 0; the other way round, every bad frame would
  // seem to follow closely on the last.
  const bool soonAfterTheLast = ch.ticksSinceBadFrame < kNoiseGapTicks;
  ch.ticksSinceBadFrame = 0;
  if (ch.noisy) {
    ++ch.framesIgnored;
    return true;
  }
  // A bad frame that comes kNoiseGapTicks or more after the last one starts a new burst at 1, so
  // sparse errors do not add up to noise.
  ch.badFramesInBurst = soonAfterTheLast && ch.badFramesInBurst < UINT8_MAX ? ch.badFramesInBurst + 1 : 1;
  if (ch.badFramesInBurst < kNoisyBadFrames) return false;
  ch.noisy = true;
  // Starts at 1 because the frame that tips the channel into noise is itself dropped: the caller
  // returns without reporting it.
  ch.framesIgnored = 1;
  // As a result line: the count of a bad frame's line said before comes first.
  LogResultLine(console, channel, NoiseEvent(console, channel, NoiseKind::Noisy),
                ProgrammerPrefix(console, channel,
                                 console.format(Text::PortNoisy, ch.portName.c_str(), kQuietTicks / 100u)));
  return true;
}

}  // namespace

namespace {

const char* OfChannel(const Console& console, int channel, Text text, std::optional<Text> firstChannelText) {
  return console.text(channel == 1 && firstChannelText ? *firstChannelText : text);
}

}  // namespace

std::string StageText(const Console& console, int channel, uint8_t stage) {
  const StageRow* row = FindStage(stage);
  if (!row) return "";
  return console.format(Text::ReportPrefix, channel) + OfChannel(console, channel, row->text, row->firstChannelText);
}

// A status without a row in the table still gets a text, which carries its number.
std::string CompletionResultText(const Console& console, int channel, ResultCode status) {
  for (const CompletionRow& row : CompletionTable())
    if (row.status == status) return OfChannel(console, channel, row.text, row.firstChannelText);
  return console.format(Text::CompletionFailure, ToByte(status));
}

// The order matters: the length is checked before LoadBlock reads a whole StatusReport from the
// packet, and the stage is looked up only once the sum has come to 0. A trailing CRC is allowed
// for in the length but not examined here.
ReportCheck CheckStatusReport(const uint8_t* packet, std::size_t count, ResultCode decodeStatus) {
  if (decodeStatus != ResultCode::Ok) return ReportCheck::Undecoded;
  if (count != kStatusReportSize && count != kStatusReportSize + kCrcSize) return ReportCheck::WrongLength;
  const StatusReport report = LoadBlock<StatusReport>(packet);
  if (ReportSum(report) != 0) return ReportCheck::WrongSum;
  return FindStage(report.stage) ? ReportCheck::Valid : ReportCheck::UnknownStage;
}

void HandleReportFrame(Console& console, int channel, ResultCode decodeStatus) {
  ChannelState& ch = console.channel(channel);
  const ReportCheck check = CheckStatusReport(ch.packet.data(), ch.packetLength, decodeStatus);
  if (check == ReportCheck::Valid) {
    // A valid report does not end the noise, nor does it set back the quiet time. It is counted as
    // ignored, so a completion that arrives now changes neither the gauge nor the OK and NG
    // counts.
    if (ch.noisy) {
      ++ch.framesIgnored;
      return;
    }
    HandleStatusReport(console, channel);
    return;
  }
  if (NoteBadFrame(console, channel)) return;
  switch (check) {
    case ReportCheck::Undecoded: {
      // No operation to end: the idle channel's bar turns red, and the code is said.
      EndChannel(console, channel, Ending::Failed);
      ChannelEvent e = NoiseEvent(console, channel, NoiseKind::BadFrame);
      e.code = decodeStatus;
      LogResultLine(console, channel, e, ResultLine(console, channel, decodeStatus, OpKind::Idle));
      break;
    }
    // The frame is sound but its stage has no row, so HandleStatusReport logs an empty text for it
    // and leaves the bar's figures alone.
    case ReportCheck::UnknownStage:
      HandleStatusReport(console, channel);
      break;
    // A wrong length or sum leaves no line of its own; it shows only through the count in
    // NoteBadFrame.
    default:
      break;
  }
}

void NoiseTick(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  // Each call counts as one tick. The count stops at its maximum, since wrapping to 0 would make
  // an old bad frame look recent.
  if (ch.ticksSinceBadFrame < UINT16_MAX) ++ch.ticksSinceBadFrame;
  if (!ch.noisy || ch.ticksSinceBadFrame < kQuietTicks) return;
  ch.noisy = false;
  ch.badFramesInBurst = 0;
  // A unit that went away while noisy has nothing more to say.
  if (!ch.connected) return;
  ChannelEvent e = NoiseEvent(console, channel, NoiseKind::Quiet);
  e.count = ch.framesIgnored;
  LogResultLine(console, channel, e,
                ProgrammerPrefix(console, channel,
                                 console.format(Text::PortQuiet, ch.portName.c_str(),
                                                static_cast<unsigned long long>(ch.framesIgnored))));
}

// Reads a whole StatusReport from the packet without looking at its length, so callers must have
// passed the frame through CheckStatusReport first.
void HandleStatusReport(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  const StatusReport report = LoadBlock<StatusReport>(ch.packet.data());
  const auto stage = static_cast<Stage>(report.stage);
  const auto status = static_cast<ResultCode>(report.status);
  const uint16_t progress = report.progress;
  const uint16_t maximum = report.maximum;
  std::string text = StageText(console, channel, report.stage);
  ChannelEvent e = console.eventOf(channel, EventKind::Report);
  e.command = "standalone";
  e.stage = stage;
  Gauge& gauge = ch.gauge;
  const StageRow* row = FindStage(report.stage);
  if (!row) {
    // An unknown stage leaves the bar as it is and logs its empty text.
    console.gaugeChanged(channel);
    LogEvent(console, e, text);
    return;
  }
  std::string result;
  switch (row->bar) {
    case StageBar::Restart:
      gauge.setMaximum(100);
      gauge.setProgress(5);
      gauge.color = GaugeColor::Blue;
      gauge.label = row->label;
      break;
    case StageBar::Middle:
      gauge.setMaximum(100);
      gauge.setProgress(50);
      gauge.label = row->label;
      break;
    case StageBar::Figures:
      gauge.label = row->label;
      gauge.setMaximum(maximum);
      // The bar runs two ahead of the report: a progress of 10 sets 12. The event below takes its
      // figures from the gauge, not from the report.
      gauge.setProgress(progress + 2);
      console.gaugeChanged(channel);
      e.progress = gauge.progress;
      e.maximum = gauge.maximum;
      // Only a report with progress 0 writes a log line; later figures go out as events alone,
      // which keeps a long operation from filling the log.
      if (progress == 0) {
        LogEvent(console, e, text);
      } else {
        Emit(console, e);
      }
      return;
    case StageBar::Full: {
      // The completion: the chip is counted OK or NG.
      if (status == ResultCode::Done) {
        ch.passCount += 1;
        console.values.totalOk += 1;
        gauge.label = row->label;
      } else {
        ch.failCount += 1;
        console.values.totalNg += 1;
        gauge.color = GaugeColor::Red;
        gauge.label = GaugeLabel::Failed;
      }
      result = CompletionResultText(console, channel, status);
      text += result;
      // The counts are the completion event's; their line is none of its own.
      console.logInfo(console.format(Text::ReportCounts, channel, ch.passCount, ch.failCount));
      // Comes after the counts were raised, so the totals include this chip. Its completion line
      // is logged only at the end of this method, so when a summary is saved here, that line falls
      // into the next one.
      WriteSummaryLog(console);
      gauge.setProgress(gauge.maximum);
      e.ending = status == ResultCode::Done ? Ending::Succeeded : Ending::Failed;
      e.code = status;
      e.resultText = result;
      e.ok = ch.passCount;
      e.ng = ch.failCount;
      // The image the unit holds: its download of this run, else what the console holds.
      e.imageCrc = ch.downloadedImage ? (*ch.downloadedImage)[0] : console.sums.flashCrc;
      e.imageSum = ch.downloadedImage ? (*ch.downloadedImage)[1] : console.sums.flashSum;
      break;
    }
  }
  console.gaugeChanged(channel);
  e.progress = gauge.progress;
  e.maximum = gauge.maximum;
  LogEvent(console, e, text);
}

void WriteSummaryLog(Console& console) {
  ConsoleValues& v = console.values;
  v.reportsSinceSave += 1;
  console.logPlain(console.format(Text::ReportTotals, v.totalOk, v.totalNg));
  if (v.reportsSinceSave < kReportsPerSummary) return;
  // Set back before the save is tried, so a failed save is not repeated until kReportsPerSummary
  // more reports have come. Its lines are not skipped, because the start of the next summary moves
  // only on success.
  v.reportsSinceSave = 0;
  std::string path = console.values.workDir + LogFileName("\\ZERa_", console.dateText(), console.timeText());
  std::string savedAt;
  std::string reason = SaveLinesSinceLastSummary(console, path, savedAt);
  if (!reason.empty()) console.logInfo(console.format(Text::SummaryUnwritable, path.c_str(), reason.c_str()));
}

}  // namespace vx
