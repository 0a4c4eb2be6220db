// The programmers' own automatic programming: stage reports of an idle channel
// become log lines, bar updates and OK/NG counts; every 500 completed reports the
// information log is saved to a summary file in the working directory.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"

namespace vx {

inline constexpr uint32_t kReportsPerSummary = 500;

// Stage text of a report on the channel ("" for an unknown stage; 0xF0 gives the
// completion prefix without its result).
std::string StageText(int channel, uint8_t stage);
// Result appended at stage 0xF0.
std::string CompletionResultText(int channel, uint8_t status);

// The channel's decoded packet as a status report; ignored unless bytes 0..7 sum
// to 0 modulo 256.
void HandleStatusReport(Console& console, int channel);
// Counts one completed report, logs the totals line and writes the summary file
// at the 500th, as a new file (a name taken already gets "_2", "_3", ...). A file
// that cannot be written gets one log line naming it.
void WriteSummaryLog(Console& console);

}  // namespace vx
