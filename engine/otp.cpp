/*
 * Turns the results of OTP operations into the end of the operation: a failure ends it with its
 * code, a success with a line. A read also copies the reply's payload from the channel's packet
 * into the console's OTP image.
 */
#include "engine/otp.h"

#include <algorithm>

#include "core/strf.h"
#include "engine/dispatch.h"
#include "engine/supervision.h"
#include "files/views.h"
#include "link/blocks.h"
#include "link/codec.h"

namespace vx {

void HandleOtpProgramResult(Console& console, int channel, ResultCode code) {
  if (!IsSuccess(code)) {
    FailOperation(console, channel, code, OpKind::ProgramOtp);
    return;
  }
  EndOperationOk(console, channel, ChipPrefix(console, channel, console.text(Text::OtpProgramDone)));
}

void HandleOtpReadResult(Console& console, int channel, ResultCode code) {
  ChannelState& ch = console.channel(channel);
  // The smaller size bounds the copy below: an eepSize of 512 against an image of 256 bytes copies
  // 256.
  std::size_t size = std::min<std::size_t>(console.chip.eepSize, console.images.otp.size());
  if (!AcceptDataReply(console, channel, code == ResultCode::Ok, code, OpKind::ReadOtp, size)) return;
  std::copy_n(ch.packet.begin() + kPayloadAt, size, console.images.otp.begin());
  EndOperationOk(console, channel, ChipPrefix(console, channel, console.text(Text::OtpReadDone)));
  ShowOtpData(console);
}

void ShowOptionByteReadBack(Console& console, int channel) {
  const ChannelState& ch = console.channel(channel);
  const std::size_t received = PayloadLength(ch);
  std::string text = console.format(Text::OptionBytesReadBack, channel);
  // With 10 payload bytes received, offsets 0 to 8 print five values and the other 19 print as
  // dashes.
  for (std::size_t i = 0; i < 48; i += 2) {
    // The handler checks the length first; a caller that did not gets "-- " for
    // values the reply does not hold.
    text += i < received ? strf("%02X ", ch.packet[kPayloadAt + i]) : std::string("-- ");
  }
  console.logInfo(text);
}

}  // namespace vx
