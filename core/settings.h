// Programming settings: the controls of the "Chip Setting" page are the settings;
// ProgSettings is the snapshot GatherSettings takes when a command starts.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

struct Console;

// Copies the controls into ProgSettings. Throws ConversionError (core/intconv.h) when
// GainEdit, or with serial numbers on a serial-number field or AddrEdit, holds no
// number; the settings of the steps before stay gathered.
void GatherSettings(Console& console);

// Adds serialStep to all four serial numbers and shows them, when both ChkBoxPCSN
// and CheckBoxSN are checked.
void AdvanceSerialNumbers(Console& console);

// Text of a serial number as the fields show it: "%u" with decimal display, else "0x%08X".
std::string SerialText(const Console& console, uint32_t value);

// Click handlers; they also run when a check box changes state by program.
void UpdateSerialNumberControls(Console& console);
void UpdateCountLimitControls(Console& console);
void UpdateChipDetectionControls(Console& console);
// Re-shows the four serial numbers in the display now chosen; throws ConversionError
// (fields unchanged) when one is no number.
void ReshowSerialNumbers(Console& console);

}  // namespace vx
