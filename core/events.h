// Channel events: what happens on a channel, as data. The engine reports every step of
// a channel's work as one event, on the console's thread, together with the log text
// that goes with it; the window, vexlonart-cli (its report, its outcome, its progress
// line, its --events file) and the production records take these, and nobody reads
// the log to find out what became of a channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/op_kind.h"

namespace vx {

// The protocol's result codes and stages (link/protocol.h).
enum class ResultCode : uint8_t;
enum class Stage : uint8_t;

enum class EventKind : uint8_t {
  Found,      // the programmer answered the probe: its identity
  Started,    // a command started an operation on the channel: its start line
  Stage,      // a step of the operation: a step's result (with the reply's code), the chain's next step
  Progress,   // the bar of the operation under way moved; no line
  Ended,      // the operation ended: how, its result code and text
  Report,     // a status report of a unit that programs on its own: stage, status, the bar
  HungUp,     // the unit's port went away
  PortError,  // the port failed: it did not open, a receive error, a failed write
  Noise,      // line noise: a bad frame, noisy, quiet again, bytes dropped while not connected
  NgAlarm,    // a worn socket (core/ng_alarm.h): the channel's chips came out NG K times in a row
};

// How an operation ended; a completion report succeeds or fails.
enum class Ending : uint8_t { None, Succeeded, Failed, TimedOut };

enum class NoiseKind : uint8_t {
  None,
  BadFrame,  // a frame on the idle channel that did not decode: its code
  Noisy,     // enough bad frames in a row: nothing it sends is counted
  Quiet,     // quiet again: count holds the frames ignored
  Dropping,  // the channel is not connected: what it sends is dropped
  Dropped,   // count holds the bytes dropped while not connected
};

// One event. The texts point into the engine's strings and live as long as the call
// that delivers the event: a sink that keeps one copies it.
struct ChannelEvent {
  EventKind kind = EventKind::Progress;
  int channel = 0;           // 1..4
  OpKind operation = OpKind::Idle;  // the opKind of the step concerned; Idle for none
  const char* command = "";  // what the operator ran: "auto", "program", ..., "standalone"; "" for none
  Ending ending = Ending::None;  // Ended, and a completion report (stage 0xF0)
  std::optional<ResultCode> code;  // the result code: of the reply, of the ending, of a completion's status
  Stage stage{};                   // Report: the stage byte
  NoiseKind noise = NoiseKind::None;
  uint16_t progress = 0, maximum = 0;  // the channel's bar once the event has happened
  uint32_t repeats = 0;  // a line that came again within a second, counted: how often (its text the count line)
  uint64_t count = 0;    // Noise: the frames ignored while noisy (Quiet), the bytes dropped (Dropped);
                         // NgAlarm: the NG chips in a row
  uint32_t ngAlarm = 0;  // NgAlarm: the alarm's K
  uint32_t ok = 0, ng = 0;  // a completion report: the channel's OK and NG counts
  std::optional<uint32_t> serialNumber;  // the PC serial number the chip was given
  std::optional<uint16_t> imageCrc, imageSum;  // the image the operation sends, or the unit was downloaded with
  std::string_view chipId;      // Ended of a chip-ID read: the 12 bytes as hex
  std::string_view identity;    // Found: what the unit answered the probe with
  std::string_view port;        // the channel's port
  std::string_view resultText;  // Ended and a completion report: the result as the record stores it
  std::string_view text;        // the log text (without time stamp), "" when the event has no line
};

// The bar's figure in per cent, rounded down; 0 while the bar has no maximum.
inline int BarPercent(uint16_t progress, uint16_t maximum) { return maximum ? progress * 100 / maximum : 0; }

// The event port: the program's consumer of the events, called on the console's thread
// as each happens (per block of a transfer and per tick of a bar, so it must be quick).
class ChannelEventSink {
 public:
  virtual ~ChannelEventSink() = default;
  virtual void channelEvent(const ChannelEvent& event) = 0;
};

// "found", "started", ..., "port-error", "noise", "ng-alarm".
const char* EventKindName(EventKind kind);
// "ok", "failed", "timed out"; "" for None.
const char* EndingName(Ending ending);
// "bad-frame", "noisy", "quiet", "dropping", "dropped"; "" for None.
const char* NoiseName(NoiseKind noise);
// The CLI's name of an operation: "download", "blank-check", ...; "" for Idle and unknown kinds.
const char* OperationName(OpKind opKind);

}  // namespace vx
