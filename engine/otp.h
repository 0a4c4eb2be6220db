// OTP work (program and read results) and the option-byte read-back line.
#pragma once

#include <cstdint>

#include "core/console.h"
#include "link/protocol.h"

namespace vx {

// ProgramOtp: 0 and 6 are success.
void HandleOtpProgramResult(Console& console, int channel, ResultCode code);
// ReadOtp (channel 1): 0 only; a reply shorter than eepSize fails with MalformedFrame and
// leaves the OTP image unchanged.
void HandleOtpReadResult(Console& console, int channel, ResultCode code);

// "Read Chip 1 Option Byte : " and the 24 values at payload bytes 0, 2, .., 46.
void ShowOptionByteReadBack(Console& console, int channel);

}  // namespace vx
