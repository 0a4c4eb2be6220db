// Emitting the channel events (core/events.h): the production records take each one
// first, then the program's sink (console.events). Every log line about a channel's
// work goes out with its event, so that the two never disagree.
#pragma once

#include <string>

#include "core/console.h"
#include "link/protocol.h"

namespace vx {

// Hands the event to the production records (engine/chip_records.h) and the count of
// NG chips in a row (engine/ng_alarm.h), then to console.events; an alarm the chip
// raised follows it.
void Emit(Console& console, const ChannelEvent& event);
// Logs the text as an information line ("> " time " " text, an empty text too) and
// emits the event with it.
void LogEvent(Console& console, ChannelEvent event, const std::string& text);

// Whether the event sounds the beep: a result code's text was logged for codes 0 and 6
// ("操作成功！"), which happens when a unit says done where data were wanted.
bool SoundsBeep(const ChannelEvent& event);

}  // namespace vx
