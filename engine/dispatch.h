// Reply dispatch: decodes the first frame of a connected channel's receive buffer,
// checks it and routes the result by the channel's opKind to the handler of the
// pending operation; the handlers send further blocks or run the automatic chain
// (blank check, erase when needed, program, verify, option bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/console.h"
#include "link/protocol.h"

namespace vx {

// Decodes, checks and routes one frame of the channel's rxBuffer.
void DispatchReply(Console& console, int channel);

// The data of the channel's decoded reply: packet bytes 8 .. count-3, none for a
// result reply (length field 1: its one byte is the code, not data).
std::size_t PayloadLength(const ChannelState& channel);

// Handlers, called with the reply's result code (Ok for a data reply, CrcMismatch on
// a CRC mismatch). A code outside a handler's accepted set ends the channel as failed
// and reports the code with the kind that was pending.
void HandleDownloadStep(Console& console, int channel, ResultCode code);
void HandleEraseResult(Console& console, int channel, ResultCode code);
void HandleBlankCheckResult(Console& console, int channel, ResultCode code);
void HandleProgramStep(Console& console, int channel, ResultCode code);
void HandleVerifyStep(Console& console, int channel, ResultCode code);
void HandleReadMemoryStep(Console& console, int channel, ResultCode code);
void HandleOptionByteResult(Console& console, int channel, ResultCode code);
void HandleOptionByteReadBack(Console& console, int channel, ResultCode code);
void HandleChipId(Console& console, int channel, ResultCode code);
void HandleAddressListing(Console& console, int channel, ResultCode code);

// End with failure and report code for the given kind.
void FailOperation(Console& console, int channel, ResultCode code, OpKind kind);

// The check every data reply passes first: a code outside the handler's accepted set
// fails the operation with that code, a payload shorter than the handler reads fails
// it with the malformed-packet code. Returns false when the operation was failed.
bool AcceptDataReply(Console& console, int channel, bool accepted, ResultCode code, OpKind kind,
                     std::size_t minimumPayload);

// Steps of the automatic chain.
void StartErasing(Console& console, int channel);
void StartProgramming(Console& console, int channel);
// Counts the chip in onlineCount (status panel 3). The PC serial numbers advanced
// when the command handed them out.
void FinishChain(Console& console);

}  // namespace vx
