#include "engine/receive.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/dispatch.h"
#include "engine/events.h"
#include "engine/supervision.h"
#include "link/discovery.h"
#include "link/protocol.h"

namespace vx {

namespace {

// What is left of a frame that did not fit the buffer: this one byte, until the rest
// of the lost frame, up to its closing flag, has arrived and been dropped. Between
// chunks the buffer is otherwise empty or starts with a flag (line noise before a
// flag is trimmed at once), so the mark cannot be mistaken for received bytes,
// whatever the line carries.
constexpr uint8_t kLostFrameMark = 0x00;

// The receive loops running on this thread, innermost last, each with the bytes its
// channel's port delivered while it runs: a modal dialog inside a handler lets the
// same port deliver again; those bytes arrived after everything the loop holds, so
// they queue behind it.
struct ActiveLoop {
  const ChannelState* channel;
  std::vector<uint8_t>* queued;
};
thread_local std::vector<ActiveLoop> activeLoops;

// Only meaningful where the buffer has been trimmed: on entry and after the frames
// of the buffer have been handled.
bool LosingFrame(const ChannelState& ch) { return ch.rxLength > 0 && ch.rxBuffer[0] != kFrameFlag; }

// Drops rx[0..upto-1].
void DropFront(ChannelState& ch, std::size_t upto) {
  std::size_t rest = ch.rxLength - upto;
  if (rest) std::memmove(ch.rxBuffer.data(), ch.rxBuffer.data() + upto, rest);
  ch.rxLength = static_cast<uint16_t>(rest);
}

// Bytes before the first flag are line noise; a buffer without a flag holds nothing.
void TrimNoise(ChannelState& ch) {
  const void* flag = std::memchr(ch.rxBuffer.data(), kFrameFlag, ch.rxLength);
  if (!flag) {
    ch.rxLength = 0;
    return;
  }
  DropFront(ch, static_cast<std::size_t>(static_cast<const uint8_t*>(flag) - ch.rxBuffer.data()));
}

// Position of the closing flag of the first frame the decoder can take whole: an
// opening flag (two in a row count as one) and a flag after it. rx[0..scanned) is
// known to hold no closing flag (only bytes appended since are looked at again).
bool FrameSpan(const uint8_t* rx, std::size_t length, std::size_t& close, std::size_t scanned = 0) {
  if (length == 0) return false;
  const void* first = std::memchr(rx, kFrameFlag, length);
  if (!first) return false;
  std::size_t p = static_cast<std::size_t>(static_cast<const uint8_t*>(first) - rx) + 1;
  if (p < length && rx[p] == kFrameFlag) ++p;
  p = std::max(p, scanned);
  if (p >= length) return false;
  const void* last = std::memchr(rx + p, kFrameFlag, length - p);
  if (!last) return false;
  close = static_cast<std::size_t>(static_cast<const uint8_t*>(last) - rx);
  return true;
}

// Handles the first whole frame of the buffer, if there is one. scanned: how much of
// the buffer is known to hold no whole frame; 0 again once a frame was handled.
bool HandleOneFrame(Console& console, int channel, std::vector<uint8_t>& later, std::size_t& scanned) {
  ChannelState& ch = console.channel(channel);
  TrimNoise(ch);
  std::size_t close = 0;
  if (!FrameSpan(ch.rxBuffer.data(), ch.rxLength, close, scanned)) {
    scanned = ch.rxLength;
    return false;
  }
  scanned = 0;
  // The handler sees this frame alone; what follows counts as arriving after it,
  // so a handler that ends or re-arms the channel (which empties the buffer)
  // loses nothing, and the next frame is routed by the opKind it left.
  later.assign(ch.rxBuffer.begin() + static_cast<std::ptrdiff_t>(close + 1), ch.rxBuffer.begin() + ch.rxLength);
  ch.rxLength = static_cast<uint16_t>(close + 1);
  if (!ch.connected) {
    HandleProbeReply(console, channel);
  } else {
    DispatchReply(console, channel);
  }
  // Whatever the decoder left of the frame (after a bad escape) goes with it.
  std::copy(later.begin(), later.end(), ch.rxBuffer.begin());
  ch.rxLength = static_cast<uint16_t>(later.size());
  return true;
}

struct LoopGuard {
  ~LoopGuard() { activeLoops.pop_back(); }
};

}  // namespace

bool FrameReady(const uint8_t* rx, std::size_t length) {
  std::size_t close = 0;
  return FrameSpan(rx, length, close);
}

void HandleReceivedData(Console& console, int channel, const uint8_t* data, std::size_t count) {
  ChannelState& ch = console.channel(channel);
  ReloadTimeout(console, channel);
  if (count == 0) return;
  // Its search is over and nothing answered it: whatever comes now is for no one.
  if (!ch.connected && (ch.probeAnswered || ch.probeTicks == 0)) {
    ch.rxLength = 0;
    DropUnconnectedBytes(console, channel, count);
    return;
  }
  for (const ActiveLoop& loop : activeLoops) {
    if (loop.channel == &ch) {
      loop.queued->insert(loop.queued->end(), data, data + count);
      return;
    }
  }
  // The delivered bytes are taken where they lie, then whatever queued meanwhile.
  std::vector<uint8_t> queued, taking;
  activeLoops.push_back({&ch, &queued});
  LoopGuard guard;
  std::vector<uint8_t> later;
  const uint8_t* input = data;
  std::size_t size = count, pos = 0, scanned = 0;
  bool losing = LosingFrame(ch);
  for (;;) {
    if (!losing) {
      while (HandleOneFrame(console, channel, later, scanned)) {
      }
    }
    if (pos >= size) {
      if (queued.empty()) break;
      taking.swap(queued);
      queued.clear();
      input = taking.data();
      size = taking.size();
      pos = 0;
      continue;
    }
    if (losing) {
      const uint8_t* from = input + pos;
      const void* close = std::memchr(from, kFrameFlag, size - pos);
      if (!close) {
        pos = size;
        continue;
      }
      pos += static_cast<std::size_t>(static_cast<const uint8_t*>(close) - from) + 1;
      ch.rxLength = 0;
      scanned = 0;
      losing = false;
      continue;
    }
    const std::size_t room = ch.rxBuffer.size() - ch.rxLength;
    if (room == 0) {
      // Full without a whole frame: the frame in progress is longer than any reply.
      ch.rxBuffer[0] = kLostFrameMark;
      ch.rxLength = 1;
      scanned = 0;
      losing = true;
      continue;
    }
    std::size_t take = std::min(room, size - pos);
    std::memcpy(ch.rxBuffer.data() + ch.rxLength, input + pos, take);
    ch.rxLength = static_cast<uint16_t>(ch.rxLength + take);
    pos += take;
  }
}

void HandleReceiveError(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  ch.rxLength = 0;
  const std::string portError = ResultText(ResultCode::PortError, console.language);
  const std::string text = ProgrammerPrefix(console, channel, portError);
  if (ch.busy) {
    // Whatever the unit answers now cannot be trusted to belong to this operation.
    EndOperation(console, channel, Ending::Failed, ResultCode::PortError, portError, text, EndLine::Result);
  } else if (!ch.idleReceiveErrorLogged) {
    ch.idleReceiveErrorLogged = true;
    LogEvent(console, console.eventOf(channel, EventKind::PortError), text);
  }
}

void HandlePortFault(Console& console, int channel, const std::string& text) {
  const std::string line = ProgrammerPrefix(console, channel, console.format(Text::PortFault, text.c_str()));
  if (LogResultLine(console, channel, console.eventOf(channel, EventKind::PortError), line) && console.view)
    console.view->portProblem(line);
}

void HandleHangup(Console& console, int channel) {
  ChannelState& ch = console.channel(channel);
  if (ch.port) ch.port->close();
  SayDroppedBytes(console, channel);
  ch.connected = false;
  ch.rxLength = 0;
  ch.gauge.enabled = false;
  if (ch.busy) {
    // One line says both: the operation failed, and why.
    EndOperation(console, channel, Ending::Failed, ResultCode::PortError,
                 ResultText(ResultCode::PortError, console.language),
                 ProgrammerPrefix(console, channel, console.format(Text::PortErrorHungUp, ch.portName.c_str())));
    Emit(console, console.eventOf(channel, EventKind::HungUp));
  } else {
    LogEvent(console, console.eventOf(channel, EventKind::HungUp),
             ProgrammerPrefix(console, channel, console.format(Text::PortHungUp, ch.portName.c_str())));
  }
  Controls& c = console.controls;
  c.channelButtonEnabled[static_cast<std::size_t>(channel - 1)] = false;
  // By name: after an earlier hang-up the items no longer sit at their channel's index.
  auto item = std::find(c.portItems.begin(), c.portItems.end(), ch.portName);
  if (item != c.portItems.end()) c.portItems.erase(item);
  if (c.portItems.empty()) c.portText = console.text(Text::ChoosePortCaption);
  ch.gauge.label = GaugeLabel::Disconnected;
  console.gaugeChanged(channel);
  console.controlsChanged();
}

}  // namespace vx
