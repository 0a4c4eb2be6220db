// The bits of the settings bytes the settings block carries to the programmers
// (chipOptions .. extraOptions at its bytes 32-37) and the value of its switches. The
// programmers' firmware gives them their meaning; where the console only sets a bit as
// it is told, the name says who sets it. They live with the settings they are bits
// of (ProgSettings, core/state.h), which the gathering (core/settings.cpp), the chip
// choice and start-up set; the link layer, which carries them, reads them from here.
#pragma once

#include <cstdint>

namespace vx {

// autoDetect, serialOn and countLimitOn: a switch is on as 0x0F, off as 0.
inline constexpr uint8_t kSwitchOn = 0x0F;
constexpr uint8_t SwitchByte(bool on) { return on ? kSwitchOn : 0; }

// What the configuration block holds for a count limit and a serial-number address
// that are off.
inline constexpr uint32_t kNoCountLimit = 0xFFFFFFFF;
inline constexpr uint32_t kNoSerialAddress = 0xFFFFFFFF;

namespace chip_options {
inline constexpr uint8_t kAtStartUp = 0x7C;
inline constexpr uint8_t kTrimHscClock = 0x08;     // bit 3
inline constexpr uint8_t kSerialBigEndian = 0x20;  // bit 5: the programmer writes serial numbers big-endian
inline constexpr uint8_t kClearedByChipChange = 0x0C;  // bits 2 and 3
inline constexpr uint8_t kClearedByChipChoice = 0x80;  // bit 7
}  // namespace chip_options

namespace prog_options {
inline constexpr uint8_t kInterfaceVoltage = 0x03;  // bits 0-1: 0 is 3.3 V
inline constexpr uint8_t kFiveVolt = 0x01;          // set by 5.0 V, which leaves bit 1 as it was
inline constexpr uint8_t kProgramOtp = 0x10;        // bit 4
inline constexpr uint8_t kSkipOptionBytes = 0x20;   // bit 5: the option bytes are not written
}  // namespace prog_options

namespace output_options {
inline constexpr uint8_t kResetOutput = 0x03;          // bits 0-1: 0 low, 1 off (high impedance), 2 reset then off
inline constexpr uint8_t kRunAfterProgramming = 0x04;  // bit 2
inline constexpr uint8_t kPowerStaysOn = 0x30;         // bits 4 and 5: the supply stays on after programming
inline constexpr uint8_t kRunThenShut = 0x80;          // bit 7
}  // namespace output_options

namespace device_flags {
inline constexpr uint8_t kSetForEveryChip = 0x80;  // bit 7: set at start-up and by every chip choice
}  // namespace device_flags

namespace blank_options {
inline constexpr uint8_t kStopWhenNotBlank = 0x01;  // bit 0
}  // namespace blank_options

namespace extra_options {
inline constexpr uint8_t kClearedByGathering = 0x80;  // bit 7
inline constexpr uint8_t kAfterChipChange = 0x02;     // the whole byte after a chip change
}  // namespace extra_options

}  // namespace vx
