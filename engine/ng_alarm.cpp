#include "engine/ng_alarm.h"

#include <algorithm>

#include "core/intconv.h"
#include "engine/events.h"
#include "engine/supervision.h"
#include "link/protocol.h"

namespace vx {

namespace {

// Whether the event is the outcome of a chip: the end of an operation that programs
// one, or a unit's completion report. A counted repetition of a line is none.
bool IsChipOutcome(const ChannelEvent& e) {
  const bool end = e.kind == EventKind::Ended || (e.kind == EventKind::Report && e.stage == Stage::Completed);
  return end && e.repeats == 0 && e.channel >= 1 && e.channel <= 4 && ProgramsAChip(e.command);
}

}  // namespace

uint32_t NgAlarmAt(const Controls& controls) {
  if (!controls.ngAlarmOn) return 0;
  // A spin field reads beyond its range until it loses the focus; the alarm never does.
  const int64_t k = ReadSpin(controls.ngAlarmCountText, kNgAlarmRange);
  return static_cast<uint32_t>(std::clamp(k, kNgAlarmRange.minimum, kNgAlarmRange.maximum));
}

bool CountNgRun(Console& console, const ChannelEvent& chip) {
  if (!IsChipOutcome(chip)) return false;
  return console.channel(chip.channel).ngRun.take(chip.ending != Ending::Succeeded, NgAlarmAt(console.controls));
}

void RaiseNgAlarm(Console& console, const ChannelEvent& chip) {
  const NgRun& run = console.channel(chip.channel).ngRun;
  ChannelEvent e = console.eventOf(chip.channel, EventKind::NgAlarm);
  e.command = chip.command;
  e.count = run.count;
  e.ngAlarm = NgAlarmAt(console.controls);
  LogEvent(console, e, NgAlarmLine(console, chip.channel, run.count));
}

void NgAlarmChanged(Console& console) {
  const uint32_t k = NgAlarmAt(console.controls);
  for (ChannelState& ch : console.channels) ch.ngRun.rejudge(k);
}

void UpdateNgAlarmControls(Console& console) {
  console.controls.ngAlarmFieldEnabled = console.controls.ngAlarmOn;
  NgAlarmChanged(console);
  console.controlsChanged();
}

void SetNgAlarm(Console& console, uint32_t k) {
  console.controls.ngAlarmOn = true;
  console.controls.ngAlarmCountText = std::to_string(k);
  UpdateNgAlarmControls(console);
}

std::string NgAlarmLine(const Console& console, int channel, uint32_t count) {
  return ChipPrefix(console, channel, console.format(Text::NgAlarm, count));
}

}  // namespace vx
