// The channel prefixes and the supervision of a channel's operation: arming, ending, the failure report and the 10 ms tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/console.h"
#include "link/protocol.h"

namespace vx {

// Ticks of the 10 ms supervision timer.
inline constexpr uint16_t kTicksReply = 1000;  // armed, and reloaded by every received chunk
inline constexpr uint16_t kTicksBlock = 300;   // the reply to a block packet of a transfer
inline constexpr uint16_t kTicksRepeatCount = 100;  // a repeated result line: its count once a second

// "编程器1  ：" + text (two blanks on channels 1 and 2, one on 3 and 4), in the
// console's language.
std::string ProgrammerPrefix(const Console& console, int channel, const std::string& text);
// "芯片1 ：" + text.
std::string ChipPrefix(const Console& console, int channel, const std::string& text);
// "编程器 1 ：操作超时！" and "芯片 1 ：操作超时！".
std::string ProgrammerTimeoutText(const Console& console, int channel);
std::string ChipTimeoutText(const Console& console, int channel);

// The text behind the programmer prefix when kind is Download (the programmer's own
// work), else the chip prefix.
std::string OperationLine(const Console& console, int channel, OpKind kind, const std::string& text);
// The code's text (ResultText, link/protocol.h) as an OperationLine: the line of a
// failure report.
std::string ResultLine(const Console& console, int channel, ResultCode code, OpKind kind);

// A result line of the channel and its event (whose text it becomes). The same line
// again within a second (a unit sending noise fails a frame after the other) is
// counted instead, and the count logged as "<line> (repeated N times)" once a second,
// or when a new operation starts on the channel or another result line comes; that
// line goes out as an event of the kind of the lines it counts, with their number.
// Returns whether the line was logged (false: counted, and no event went out).
bool LogResultLine(Console& console, int channel, ChannelEvent event, const std::string& line);

// The operation a command starts on the channel (before ArmChannel): its Started event
// with the start line ("" for none), which opens its production record. The serial
// number is the PC's one the command gave this channel's chip, if any.
void StartOperation(Console& console, int channel, const std::string& line,
                    std::optional<uint32_t> serialNumber = std::nullopt);

// How the line that ends an operation is logged: as it is, or as a result line, which
// a line of the same text within the next second repeats (LogResultLine).
enum class EndLine : uint8_t { Plain, Result };

// Ends the channel's operation: EndChannel, then its Ended event with the line that
// says how ("" for none). ending, code and resultText are what its record stores.
void EndOperation(Console& console, int channel, Ending ending, std::optional<ResultCode> code,
                  const std::string& resultText, const std::string& line, EndLine lineKind = EndLine::Plain,
                  std::string_view chipId = {});
// A success: code 0 and its text.
void EndOperationOk(Console& console, int channel, const std::string& line, std::string_view chipId = {});
// Called by ShutDown: an operation still open when the program ends (Ctrl+C, a stop
// signal) ends failed without a result code, so its chip is not left untraced; the
// channel's state stays as it is, and the event has no line of its own (the exit log
// names the channels in one line).
void CutShortOperations(Console& console);

// Starts supervision of the operation whose opKind the caller has set: phase and
// block position 0, receive buffer emptied, busy, blockTotal := the chip's flash bytes,
// 1000 ticks, bar 1 of barMaximum in blue.
void ArmChannel(Console& console, int channel, uint16_t barMaximum);

// The operation's time-out (timeoutTicks) is set here alone; the senders and the
// receive path ask for the budget by what happens.
// Bytes arrived, or a block was acknowledged: the full budget again, so that a budget
// runs from the last byte received.
void ReloadTimeout(Console& console, int channel);
// The block packet about to be sent (download, verify, chip-memory read) has
// kTicksBlock for its reply.
void AwaitBlockReply(Console& console, int channel);
// The erase command's budget, after it is sent: flashSizeKB / 5 + 1000 ticks.
void AwaitErase(Console& console, int channel);

// Idle again; the bar full and saying how it ended: blue for Succeeded, red for
// Failed and TimedOut (anything but a success is red).
void EndChannel(Console& console, int channel, Ending ending);

// The 10 ms tick: for each channel in order 1..4, the count of a repeated result
// line once a second, the search's time for the probe's answer, the noise watch
// (engine/reports.h); for each busy one, step the bar of the single-reply
// operations, count the time-out down and end the operation at 0 as timed out.
void OnTick(Console& console);

}  // namespace vx
