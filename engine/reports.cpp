#include "engine/reports.h"

#include "core/strf.h"
#include "engine/chip_records.h"
#include "engine/dispatch.h"
#include "engine/logfile.h"
#include "engine/supervision.h"
#include "link/codec.h"
#include "link/packets.h"

namespace vx {

namespace {

// Counts a frame of the report path that is no status report. Returns true when the
// channel is noisy: it has just become so (and said it), or it was already.
bool NoteBadFrame(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  ++ch.badFrames;
  const bool soonAfterTheLast = ch.ticksSinceBadFrame < kNoiseGapTicks;
  ch.ticksSinceBadFrame = 0;
  if (ch.noisy) {
    ++ch.framesIgnored;
    return true;
  }
  ch.badFramesInBurst = soonAfterTheLast && ch.badFramesInBurst < UINT8_MAX ? ch.badFramesInBurst + 1 : 1;
  if (ch.badFramesInBurst < kNoisyBadFrames) return false;
  ch.noisy = true;
  ch.framesIgnored = 1;
  // As a result line: the count of a bad frame's line said before comes first.
  LogResultLine(console, channel, ProgrammerPrefix(channel, "串口 " + ch.portName + strf(
                                                 " 线路噪声，停止计数 (noisy: nothing it sends is counted until it has "
                                                 "been quiet for %u s)",
                                                 kQuietTicks / 100u)));
  return true;
}

}  // namespace

std::string StageText(int channel, uint8_t stage) {
  const char* what = nullptr;
  switch (stage) {
    case 0x10:
      // Channel 1 names the first stage differently.
      what = channel == 1 ? "Initial Programming Interface ...." : "Start Auto-Programming....";
      break;
    case 0x20: what = "Chip Blank Checking...."; break;
    case 0x30: what = "Do Chip Erasing...."; break;
    case 0x40: what = "Do Main Flash Programming...."; break;
    case 0x50: what = "Do EEP Data Programming...."; break;
    case 0x70: what = "Do Main Flash Verification...."; break;
    case 0x80: what = "Do EEP Data Verification...."; break;
    case 0xA0: what = "Do Chip Option Byte Programming...."; break;
    case 0xF0: what = "Progrmming Completed : "; break;
    default: return "";
  }
  return strf("Channel %d : ", channel) + what;
}

std::string CompletionResultText(int channel, ResultCode status) {
  if (status == ResultCode::Done) return channel == 1 ? "Successed !" : "Successed!";
  if (status == ResultCode::ReadProtectionNotSet) return "Error：芯片未设定读保护！";
  return strf("Failed : Error=0x%02X!", ToByte(status));
}

namespace {

// The step a unit on its own reports with a stage that moves the bar to the middle.
GaugeLabel StageLabel(uint8_t stage) {
  switch (stage) {
    case 0x20: return GaugeLabel::BlankCheck;
    case 0x30: return GaugeLabel::Erase;
    case 0x70:
    case 0x80: return GaugeLabel::Verify;
    case 0xA0: return GaugeLabel::OptionBytes;
    default: return GaugeLabel::None;
  }
}

}  // namespace

ReportCheck CheckStatusReport(const uint8_t* packet, std::size_t count, ResultCode decodeStatus) {
  if (decodeStatus != ResultCode::Ok) return ReportCheck::Undecoded;
  if (count != 8 && count != 10) return ReportCheck::WrongLength;
  uint8_t sum = 0;
  for (int i = 0; i < 8; ++i) sum = static_cast<uint8_t>(sum + packet[i]);
  if (sum != 0) return ReportCheck::WrongSum;
  switch (packet[1]) {
    case 0x10: case 0x20: case 0x30: case 0x40: case 0x50: case 0x70: case 0x80: case 0xA0: case 0xF0:
      break;
    default:
      return ReportCheck::UnknownStage;
  }
  return ReportCheck::Valid;
}

void HandleReportFrame(Console& console, int channel, ResultCode decodeStatus) {
  ChannelState& ch = console.channel(channel);
  const ReportCheck check = CheckStatusReport(ch.packet.data(), ch.packetLength, decodeStatus);
  if (check == ReportCheck::Valid) {
    if (ch.noisy) {
      ++ch.framesIgnored;
      return;
    }
    HandleStatusReport(console, channel);
    return;
  }
  if (NoteBadFrame(console, channel)) return;
  switch (check) {
    case ReportCheck::Undecoded:
      FailOperation(console, channel, decodeStatus, ch.opKind);
      break;
    case ReportCheck::UnknownStage:
      HandleStatusReport(console, channel);
      break;
    default:
      break;
  }
}

void NoiseTick(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  if (ch.ticksSinceBadFrame < UINT16_MAX) ++ch.ticksSinceBadFrame;
  if (!ch.noisy || ch.ticksSinceBadFrame < kQuietTicks) return;
  ch.noisy = false;
  ch.badFramesInBurst = 0;
  // A unit that went away while noisy has nothing more to say.
  if (!ch.connected) return;
  LogResultLine(console, channel, ProgrammerPrefix(channel, "串口 " + ch.portName +
                                                strf(" 线路恢复，重新计数 (quiet again; %llu frames ignored)",
                                                     static_cast<unsigned long long>(ch.framesIgnored))));
}

void HandleStatusReport(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  const uint8_t* p = ch.packet.data();
  uint8_t sum = 0;
  for (int i = 0; i < 8; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  if (sum != 0) return;
  const uint8_t stage = p[1];
  const auto status = static_cast<ResultCode>(p[2]);
  const uint16_t progress = GetU16(p + 3);
  const uint16_t maximum = GetU16(p + 5);
  std::string text = StageText(channel, stage);
  RecordStandaloneStage(console, channel, stage, status, stage == 0xF0 ? CompletionResultText(channel, status) : "");
  Gauge& gauge = ch.gauge;
  switch (stage) {
    case 0x10:
      gauge.setMaximum(100);
      gauge.setProgress(5);
      gauge.color = GaugeColor::Blue;
      gauge.label = GaugeLabel::Starting;
      break;
    case 0x20:
    case 0x30:
    case 0x70:
    case 0x80:
    case 0xA0:
      gauge.setMaximum(100);
      gauge.setProgress(50);
      gauge.label = StageLabel(stage);
      break;
    case 0x40:
    case 0x50:
      gauge.label = GaugeLabel::Program;
      gauge.setMaximum(maximum);
      gauge.setProgress(progress + 2);
      console.gaugeChanged(channel);
      if (progress == 0) console.logInfo(text);
      return;
    case 0xF0: {
      if (status == ResultCode::Done) {
        ch.passCount += 1;
        console.values.totalOk += 1;
      } else {
        ch.failCount += 1;
        console.values.totalNg += 1;
        gauge.color = GaugeColor::Red;
      }
      gauge.label = status == ResultCode::Done ? GaugeLabel::Ok : GaugeLabel::Failed;
      text += CompletionResultText(channel, status);
      console.logInfo(strf("Channel %d : OK=%u, NG=%u.", channel, ch.passCount, ch.failCount));
      WriteSummaryLog(console);
      gauge.setProgress(gauge.maximum);
      break;
    }
    default:
      break;
  }
  console.gaugeChanged(channel);
  console.logInfo(text);
}

void WriteSummaryLog(Console& console) {
  ConsoleValues& v = console.values;
  v.reportsSinceSave += 1;
  console.logPlain(strf("Total OK Number is : %u, NG is %u", v.totalOk, v.totalNg));
  if (v.reportsSinceSave < kReportsPerSummary) return;
  v.reportsSinceSave = 0;
  std::string path = console.values.workDir + LogFileName("\\ZERa_", console.dateText(), console.timeText());
  std::string savedAt;
  std::string reason = SaveLinesSinceLastSummary(console, path, savedAt);
  if (!reason.empty()) console.logInfo("汇总日志文件写入失败：" + path + "（" + reason + "）");
}

}  // namespace vx
