// The programmers' own automatic programming: stage reports of an idle channel
// become log lines, bar updates and OK/NG counts; every 500 completed reports the
// information log is saved to a summary file in the working directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/console.h"
#include "link/protocol.h"

namespace vx {

inline constexpr uint32_t kReportsPerSummary = 500;

// Line noise. A healthy unit sends nothing on its idle channel but whole status
// reports, so frames that are none, coming in a row, are noise: kNoisyBadFrames of
// them, each within kNoiseGapTicks (1 s) of the one before, make the channel noisy.
// From then on nothing it sends is counted, good-looking reports included (noise
// makes good-looking ones too), until no bad frame has come for kQuietTicks (2 s:
// longer than the pauses of any noise that lasts, short beside a shift).
inline constexpr uint8_t kNoisyBadFrames = 3;
inline constexpr uint16_t kNoiseGapTicks = 100;
inline constexpr uint16_t kQuietTicks = 200;

// Stage text of a report on the channel, from the stage table (link/protocol.h; ""
// for an unknown stage; the completion gives its prefix without the result).
std::string StageText(const Console& console, int channel, uint8_t stage);
// Result appended to the completion text.
std::string CompletionResultText(const Console& console, int channel, ResultCode status);

// A whole, valid status report (StatusReport, link/blocks.h): its 8 bytes, or 10 with
// a CRC (which is not checked), summing to 0 modulo 256, and a stage of the stage
// table's.
enum class ReportCheck { Valid, Undecoded, WrongLength, WrongSum, UnknownStage };
ReportCheck CheckStatusReport(const uint8_t* packet, std::size_t count, ResultCode decodeStatus);

// A frame on a connected, idle channel (decodeStatus is DecodeFrame's): a valid status
// report is handled, unless the channel is noisy; anything else counts towards noise.
// Until the channel is noisy a frame that does not decode ends the channel's (no)
// operation with its code, a known length with a sum of 0 and an unknown stage logs its
// empty stage text, and any other frame is dropped without a word; once it is noisy,
// one line says so, and nothing more until it is quiet again.
void HandleReportFrame(Console& console, int channel, ResultCode decodeStatus);
// The channel's decoded packet as a status report whose length and sum
// CheckStatusReport has passed.
void HandleStatusReport(Console& console, int channel);
// The tick of the noise watch: a noisy channel that has been quiet for kQuietTicks
// counts again, and says so with the number of frames it ignored.
void NoiseTick(Console& console, int channel);
// Counts one completed report, logs the totals line and writes the summary file
// at the 500th, as a new file (a name taken already gets "_2", "_3", ...). A file
// that cannot be written gets one log line naming it.
void WriteSummaryLog(Console& console);

}  // namespace vx
