// The option-byte image: 128 bytes, of which AT32 chips use 24 pairs of a value
// byte and its complement (bytes 0..47). Its resets, the complement fix, the two
// checksum rules and the listing in the information log.
#pragma once

#include <cstdint>

#include "core/console.h"

namespace vx {

// Address of option byte 0 in the chip's address space (and in option-byte files).
inline constexpr uint32_t kOptionByteAddress = 0x1FFFF800;

// Before any chip is chosen: pairs 0..7 valid (RDP 0xA5, other values 0xFF), all
// else 0xFF. Both resets also set the address defaults of the target record.
void ResetStartupDefaults(Console& console);
// At every chip change: 0xA5 0x5A, then 0xFF 0x00 for pairs 1..23, then 0xFF.
void ResetAt32Defaults(Console& console);
// Complements of pairs 0..7 from their values; pairs 8..23 stay as they are.
void FixComplements(Console& console);
// obChecksum := byte 0 + the complement bytes 1, 3, .., 15 (16-bit wrap).
void ChecksumFirstRule(Console& console);
// obChecksum := the sum of the 24 value bytes 0, 2, .., 46 (16-bit wrap).
void ChecksumSecondRule(Console& console);
// Two log lines listing the values and the first 48 bytes, an empty line between.
void ShowOptionByteSetting(Console& console);
// "Show Option Byte": the listing, only while the "Program Option Byte" box is visible.
void RunShowOptionBytes(Console& console);

}  // namespace vx
