// The production record of each chip outcome, built from the channel events: opened by
// an operation's Started event (the automatic chain, which re-arms without going idle,
// is one operation and one record), closed by its Ended event and handed to the
// console's RecordSink; and one record per completion report of a programmer running
// on its own. Without a sink nothing is built.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"

namespace vx {

// The record's command name for an operation: the CLI's names ("auto" for the chain).
const char* RecordCommandName(OpKind opKind, bool chained);

// Takes one channel event (Emit, engine/events.h, calls it before the program's sink).
void RecordChannelEvent(Console& console, const ChannelEvent& event);

// Logs what the records store said since the last call; failures also go to the
// view's recordStoreFailed.
void LogRecordNotices(Console& console);

}  // namespace vx
