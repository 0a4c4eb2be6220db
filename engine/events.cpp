/*
 * Gives channel events one way out: records, NG count, sink, then the alarm, which itself comes
 * back through the same path.
 */
#include "engine/events.h"

#include "engine/chip_records.h"
#include "engine/ng_alarm.h"

namespace vx {

void Emit(Console& console, const ChannelEvent& event) {
  RecordChannelEvent(console, event);
  // The NgAlarm event re-enters here, but it is no chip outcome, so this returns false and the
  // nesting stops.
  const bool alarm = CountNgRun(console, event);
  console.channelEvent(event);
  // The chip's own line and event come first.
  if (alarm) RaiseNgAlarm(console, event);
}

void LogEvent(Console& console, ChannelEvent event, const std::string& text) {
  console.logInfo(text);
  event.text = text;
  Emit(console, event);
}

bool SoundsBeep(const ChannelEvent& event) {
  const bool resultText = (event.kind == EventKind::Ended && event.ending == Ending::Failed) ||
                          (event.kind == EventKind::Noise && event.noise == NoiseKind::BadFrame);
  return resultText && event.code && IsSuccess(*event.code);
}

}  // namespace vx
