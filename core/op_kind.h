// The operation a channel waits for. The values are the programmers' own numbering of
// the operations, kept so that a trace or a test names them by the same 8-bit codes.
#pragma once

#include <cstdint>

namespace vx {

enum class OpKind : uint8_t {
  Download = 0,
  Erase = 3,
  BlankCheck = 5,
  Program = 7,
  Verify = 9,
  ReadChipMemory = 13,
  WriteOptionBytes = 19,
  ReadOptionBytes = 21,
  ReadChipId = 22,
  ProgramOtp = 25,
  ReadOtp = 27,
  ReadAddress = 37,
  Idle = 48,  // no operation pending: what arrives is a unit's own report, or noise
};

}  // namespace vx
