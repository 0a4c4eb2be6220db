// The channel prefixes and the supervision of a channel's operation: arming, ending, the failure report and the 10 ms tick.
#pragma once

#include <cstdint>
#include <string>

#include "core/console.h"
#include "link/protocol.h"

namespace vx {

// Ticks of the 10 ms supervision timer.
inline constexpr uint16_t kTicksReply = 1000;  // reloaded by every received chunk
inline constexpr uint16_t kTicksBlock = 300;   // block senders
inline constexpr uint16_t kTicksRepeatCount = 100;  // a repeated result line: its count once a second

// "编程器1  ：" + text (two blanks on channels 1 and 2, one on 3 and 4).
std::string ProgrammerPrefix(int channel, const std::string& text);
// "芯片1 ：" + text.
std::string ChipPrefix(int channel, const std::string& text);
// "编程器 1 ：操作超时！" and "芯片 1 ：操作超时！".
std::string ProgrammerTimeoutText(int channel);
std::string ChipTimeoutText(int channel);

// Logs the code's text (ResultText, link/protocol.h) behind the programmer prefix when
// kind is Download, else the chip prefix; codes 0 and 6 also sound the beep. The same line again within a second
// (a unit sending noise fails a frame after the other) is counted instead, and the
// count logged as "<line> (repeated N times)" once a second, or when a new operation
// starts on the channel or another result line comes.
void ReportResult(Console& console, int channel, ResultCode code, uint8_t kind);
// A result line of the channel, counted when it repeats, as ReportResult does.
// Returns whether it was logged (false: counted).
bool LogResultLine(Console& console, int channel, const std::string& line);

// Starts supervision of the operation whose opKind the caller has set: phase and
// block position 0, receive buffer emptied, busy, blockTotal := flashSizeKB,
// 1000 ticks, bar 1 of barMaximum in blue.
void ArmChannel(Console& console, int channel, uint16_t barMaximum);

// Idle again; the bar full, red when failed is non-zero. Ending a busy channel counts
// in its endings and lastEnding.
void EndChannel(Console& console, int channel, uint8_t failed);

// The 10 ms tick: for each channel in order 1..4, the count of a repeated result
// line once a second, the search's time for the probe's answer, the noise watch
// (engine/reports.h); for each busy one, step the bar of the single-reply
// operations, count the time-out down and end the channel at 0.
void OnTick(Console& console);

}  // namespace vx
