// Programming settings: the controls of the "Chip Setting" page are the settings;
// ProgSettings is the snapshot GatherSettings takes when a command starts.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct Console;

// Copies the controls into ProgSettings. Throws ConversionError (core/intconv.h) when
// the serial-number step, or with serial numbers on a serial-number start or the
// serial-number address, holds no number; the settings of the steps before stay
// gathered.
void GatherSettings(Console& console);

// Adds serialStep count times to all four serial numbers (32-bit, wrapping) and shows
// them, when serial numbers and the PC serial-number option are both on: count is how
// many numbers a command handed out, so the next command starts after them.
void AdvanceSerialNumbers(Console& console, uint32_t count);

// Text of a serial number as the fields show it: "%u" with decimal display, else "0x%08X".
std::string SerialText(const Console& console, uint32_t value);

// What follows a change of the serial-number, count-limit and chip-detection boxes
// (enabling their fields, serialOn, countLimitOn). They run after the operator's
// click and also when a load changes the box.
void UpdateSerialNumberControls(Console& console);
void UpdateCountLimitControls(Console& console);
void UpdateChipDetectionControls(Console& console);
// Re-shows the four serial numbers in the display now chosen; throws ConversionError
// (fields unchanged) when one is no number.
void ReshowSerialNumbers(Console& console);

}  // namespace vx
