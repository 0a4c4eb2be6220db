// The receive path of a channel's port. Every complete frame in the buffer is
// handled in order (the probe handler while the channel is not connected, else
// DispatchReply); an unfinished tail stays for the next chunk. The buffer never
// overruns: when bytes would not fit, the frame in progress is given up, so an
// oversized frame is lost and its operation ends by its time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/console.h"

namespace vx {

// Bytes delivered by the channel's port (each chunk reloads the time-out). They are
// read where they lie until the call returns, handlers included.
void HandleReceivedData(Console& console, int channel, const uint8_t* data, std::size_t count);
// Receive error: the buffer is emptied; a busy channel ends failed with the
// programmer's "串口通讯错误！" (code 224), an idle one logs that text once until its
// next operation.
void HandleReceiveError(Console& console, int channel);
// Hang-up: the port is closed, the channel unconnected, its port's item taken off
// the port list, and one line names the channel and the port; a busy channel ends
// failed with the code 224 text in that line.
void HandleHangup(Console& console, int channel);

// Any other failure of the channel's port (a write that failed, ...), with the
// system's text: one line behind the programmer prefix, counted when it repeats,
// and handed to the view. An operation it cost ends by its time-out.
void HandlePortFault(Console& console, int channel, const std::string& text);

// True when rx holds a frame the decoder can take whole: an opening flag (two in a
// row count as one) and a closing flag after it.
bool FrameReady(const uint8_t* rx, std::size_t length);

}  // namespace vx
