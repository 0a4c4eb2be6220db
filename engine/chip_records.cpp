#include "engine/chip_records.h"

#include "engine/supervision.h"
#include "link/protocol.h"

namespace vx {

namespace {

int64_t SteadyMs(Console& console) { return console.clock ? console.clock->steadyMs() : SystemSteadyMs(); }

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

// Stamps the record with its end and hands it to the sink.
void SubmitRecord(Console& console, ChipRecord& r, int64_t startMs) {
  r.timeUtcMs = console.utcMs();
  r.durationMs = startMs >= 0 ? SteadyMs(console) - startMs : 0;
  console.records->submit(r);
  ClearRecord(r);
}

void OpenRecord(Console& console, const ChannelEvent& e) {
  ChannelState& ch = console.channel(e.channel);
  // Cleared, not replaced: its strings keep their room, and a line's thousands of
  // records cost the engine's thread no allocation.
  ClearRecord(ch.record);
  FillCommon(console, e.channel, ch.record);
  ch.record.command = e.command;
  ch.record.serialNumber = e.serialNumber;
  ch.recordStartMs = SteadyMs(console);
}

void CloseRecord(Console& console, const ChannelEvent& e) {
  // The Ended event names the command of the operation it ends ("" for none open).
  if (!*e.command) return;
  ChannelState& ch = console.channel(e.channel);
  ChipRecord& r = ch.record;
  r.result = e.ending == Ending::Succeeded ? RecordResult::Ok
             : e.ending == Ending::TimedOut ? RecordResult::TimedOut
                                            : RecordResult::Failed;
  if (e.code) {
    r.resultCode = ToByte(*e.code);
  } else {
    r.resultCode.reset();
  }
  r.resultText = e.resultText;
  if (!e.chipId.empty()) r.chipUid = e.chipId;
  // What a good download gave the unit is kept for the records of the chips it then
  // programs on its own.
  if (e.operation == OpKind::Download && e.ending == Ending::Succeeded) ch.downloaded = r;
  SubmitRecord(console, r, ch.recordStartMs);
}

void RecordStandaloneStage(Console& console, const ChannelEvent& e) {
  ChannelState& ch = console.channel(e.channel);
  if (e.stage == Stage::Start) ch.standaloneStartMs = SteadyMs(console);
  if (e.stage != Stage::Completed) return;
  // An idle channel's record is free to build the report's in (a report comes while
  // the channel is idle).
  ChipRecord spare;
  ChipRecord& r = ch.operation.open ? spare : ch.record;
  ClearRecord(r);
  if (ch.downloaded) {
    r = *ch.downloaded;
    r.serialNumber.reset();
  } else {
    FillCommon(console, e.channel, r);  // downloaded before this run: the console's chip and file
  }
  r.imageCrc = *e.imageCrc;  // the report says which image the unit holds
  r.imageSum = *e.imageSum;
  r.command = e.command;
  r.result = e.ending == Ending::Succeeded ? RecordResult::Ok : RecordResult::Failed;
  r.resultCode = ToByte(e.code.value_or(ResultCode::Ok));
  r.resultText = e.resultText;
  // Without the first stage the chip's start is unknown.
  const int64_t startMs = ch.standaloneStartMs;
  ch.standaloneStartMs = -1;
  SubmitRecord(console, r, startMs);
}

}  // namespace

const char* RecordCommandName(OpKind opKind, bool chained) {
  if (opKind == OpKind::BlankCheck && chained) return "auto";
  const char* name = OperationName(opKind);
  return *name ? name : "unknown";
}

void RecordChannelEvent(Console& console, const ChannelEvent& event) {
  if (!console.records) return;
  switch (event.kind) {
    case EventKind::Started:
      OpenRecord(console, event);
      break;
    case EventKind::Ended:
      CloseRecord(console, event);
      break;
    case EventKind::Report:
      RecordStandaloneStage(console, event);
      break;
    default:
      break;
  }
}

void LogRecordNotices(Console& console) {
  if (!console.records) return;
  for (const RecordNotice& n : console.records->takeNotices()) {
    console.logInfo(n.text);
    if (n.failure && console.view) console.view->recordStoreFailed(n.text);
  }
}

}  // namespace vx
