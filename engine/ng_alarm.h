// Worn sockets (core/ng_alarm.h) in the engine: the outcome of each chip counts into
// its channel's run as the chip's event goes out (Emit), and the chip that raises the
// alarm is followed by the alarm's line and its NgAlarm event.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"

namespace vx {

// The alarm's K as the Chip Setting page holds it; 0 when it is off.
uint32_t NgAlarmAt(const Controls& controls);

// Counts the event when it is a chip's outcome (before the program's sink sees it, so
// that the channel's mark is up to date). Returns whether it raised the alarm.
bool CountNgRun(Console& console, const ChannelEvent& chip);
// The alarm the chip raised: its line and its event.
void RaiseNgAlarm(Console& console, const ChannelEvent& chip);
// After the alarm's count changed: the channels' marks are judged again.
void NgAlarmChanged(Console& console);
// --ng-alarm K: the setting on at k, as if the operator had set it.
void SetNgAlarm(Console& console, uint32_t k);
// After its check box changed: the count's field follows it, and the marks are judged again.
void UpdateNgAlarmControls(Console& console);

// "芯片2 ：连续 5 片NG，请检查烧录座！" in the console's language.
std::string NgAlarmLine(const Console& console, int channel, uint32_t count);

}  // namespace vx
