#include "engine/chip_records.h"

#include "engine/supervision.h"

namespace vx {

namespace {

int64_t SteadyMs(Console& console) { return console.clock ? console.clock->steadyMs() : SystemSteadyMs(); }
int64_t UtcMs(Console& console) { return console.clock ? console.clock->utcMs() : SystemUtcMs(); }

// The fields every record of this channel shares: where, what chip, what image.
void FillCommon(Console& console, int channel, ChipRecord& r) {
  const ChannelState& ch = console.channel(channel);
  r.channel = channel;
  r.port = ch.portName;
  r.programmer = ch.identity;
  r.chip = console.chip.chipName;
  r.chipSeries = console.chip.seriesCode;
  r.chipIndex = console.chip.chipIndex;
  r.sourceFile = console.values.sourceFile;
  r.sourceSha256 = console.values.sourceSha256;
  r.imageCrc = console.sums.flashCrc;
  r.imageSum = console.sums.flashSum;
}

// Stamps the channel's closed record with its end and hands it to the sink.
void SubmitRecord(Console& console, ChannelState& ch) {
  ChipRecord& r = ch.record;
  r.timeUtcMs = UtcMs(console);
  r.durationMs = SteadyMs(console) - ch.recordStartMs;
  if (r.command == RecordCommandName(Download, false) && r.result == RecordResult::Ok) ch.downloaded = r;
  console.records->submit(r);
  ClearRecord(r);
}

}  // namespace

const char* RecordCommandName(uint8_t opKind, bool chained) {
  switch (opKind) {
    case Download: return "download";
    case Erase: return "erase";
    case BlankCheck: return chained ? "auto" : "blank-check";
    case Program: return "program";
    case Verify: return "verify";
    case ReadChipMemory: return "read-chip-memory";
    case WriteOptionBytes: return "write-option-bytes";
    case ReadOptionBytes: return "read-option-bytes";
    case ReadChipId: return "read-chip-id";
    case ProgramOtp: return "write-otp";
    case ReadOtp: return "read-otp";
    case ReadAddress: return "read-address";
    default: return "unknown";
  }
}

void OpenRecord(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  if (!console.records) return;
  // Cleared, not replaced: its strings keep their room, and a line's thousands of
  // records cost the engine's thread no allocation.
  ClearRecord(ch.record);
  ChipRecord& r = ch.record;
  FillCommon(console, channel, r);
  r.command = RecordCommandName(ch.opKind, ch.autoChain != 0);
  // Only the PC's serial number goes into a chip of a console-driven run: the one
  // this channel's chip was given when the command started.
  if ((ch.opKind == Program || (ch.opKind == BlankCheck && ch.autoChain)) && ch.chipSerial.on)
    r.serialNumber = ch.chipSerial.number;
  ch.recordStartMs = SteadyMs(console);
  ch.recordOpen = true;
}

void SetOutcome(Console& console, int channel, ResultCode code, const std::string& text) {
  ChipRecord& r = console.channel(channel).record;
  r.resultCode = ToByte(code);
  r.resultText = text;
}

void SetTimedOut(Console& console, int channel, const std::string& text) {
  ChipRecord& r = console.channel(channel).record;
  r.result = RecordResult::TimedOut;
  r.resultCode.reset();
  r.resultText = text;
}

void CloseRecord(Console& console, int channel, uint8_t failed) {
  ChannelState& ch = console.channel(channel);
  if (!ch.recordOpen) return;
  ch.recordOpen = false;
  if (!console.records) return;
  ChipRecord& r = ch.record;
  if (r.result != RecordResult::TimedOut) {
    r.result = failed ? RecordResult::Failed : RecordResult::Ok;
    if (!r.resultCode) {
      const ResultCode code = failed ? static_cast<ResultCode>(failed) : ResultCode::Ok;
      r.resultCode = ToByte(code);
      r.resultText = ResultText(code);
    }
  }
  SubmitRecord(console, ch);
}

void CloseRecordsCutShort(Console& console) {
  for (ChannelState& ch : console.channels) {
    if (!ch.recordOpen) continue;
    ch.recordOpen = false;
    if (!console.records) continue;
    ch.record.result = RecordResult::Failed;
    ch.record.resultCode.reset();
    ch.record.resultText = kCutShortText;
    SubmitRecord(console, ch);
  }
}

void RecordStandaloneStage(Console& console, int channel, Stage stage, ResultCode status, const std::string& text) {
  ChannelState& ch = console.channel(channel);
  if (!console.records) return;
  if (stage == Stage::Start) ch.standaloneStartMs = SteadyMs(console);
  if (stage != Stage::Completed) return;
  // An idle channel's record is free to build the report's in (a report comes while
  // the channel is idle).
  ChipRecord spare;
  ChipRecord& r = ch.recordOpen ? spare : ch.record;
  ClearRecord(r);
  if (ch.downloaded) {
    r = *ch.downloaded;
    r.serialNumber.reset();
  } else {
    FillCommon(console, channel, r);  // downloaded before this run: what the console holds now
  }
  r.command = "standalone";
  r.result = status == ResultCode::Done ? RecordResult::Ok : RecordResult::Failed;
  r.resultCode = ToByte(status);
  r.resultText = text;
  r.timeUtcMs = UtcMs(console);
  // Without the first stage the chip's start is unknown.
  r.durationMs = ch.standaloneStartMs >= 0 ? SteadyMs(console) - ch.standaloneStartMs : 0;
  ch.standaloneStartMs = -1;
  console.records->submit(r);
  ClearRecord(r);
}

void LogRecordNotices(Console& console) {
  if (!console.records) return;
  for (const RecordNotice& n : console.records->takeNotices()) {
    console.logInfo(n.text);
    if (n.failure && console.view) console.view->recordStoreFailed(n.text);
  }
}

}  // namespace vx
