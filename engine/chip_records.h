// The production record of each chip outcome: opened when a channel is armed out of
// idle (so the automatic chain, which re-arms without going idle, is one record),
// given its outcome by the handler that ends it, closed and handed to the console's
// RecordSink by EndChannel; and one record per completion report of a programmer
// running on its own. Without a sink nothing is handed over.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"
#include "link/protocol.h"

namespace vx {

// The record's command name for an operation: the CLI's names ("auto" for the chain).
const char* RecordCommandName(uint8_t opKind, bool chained);

// Called by ArmChannel before the channel turns busy.
void OpenRecord(Console& console, int channel);
// The result code and text the operation ends with (before EndChannel); a failure
// without one is recorded with the code EndChannel was given.
void SetOutcome(Console& console, int channel, ResultCode code, const std::string& text);
void SetTimedOut(Console& console, int channel, const std::string& text);
// Called by EndChannel: closes and submits the open record, if any.
void CloseRecord(Console& console, int channel, uint8_t failed);
// Called by ShutDown: an operation still running when the program ends (Ctrl+C, a stop
// signal) is a failed record without a result code, so its chip is not left untraced.
inline constexpr const char* kCutShortText = "stopped before it ended";
void CloseRecordsCutShort(Console& console);
// Called by HandleStatusReport for every report with a good header sum.
void RecordStandaloneStage(Console& console, int channel, Stage stage, ResultCode status, const std::string& text);

// Logs what the records store said since the last call; failures also go to the
// view's recordStoreFailed.
void LogRecordNotices(Console& console);

}  // namespace vx
