#include "engine/events.h"

#include "engine/chip_records.h"

namespace vx {

void Emit(Console& console, const ChannelEvent& event) {
  RecordChannelEvent(console, event);
  console.channelEvent(event);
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
