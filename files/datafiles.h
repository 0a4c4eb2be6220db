// Option-byte files (the 128-byte image at 0x1FFFF800) and OTP data files (the
// 4096-byte OTP image from address 0). Each is read into a staging copy and
// committed only when the file reads cleanly.
#pragma once

#include <string>

#include "core/console.h"

namespace vx {

// The file commands: each asks its file dialog, then runs the step below.
void OpenOptionByteFile(Console& console);  // "Load Option Byte File"
void SaveOptionBytesAs(Console& console);   // "Save Option Byte to File"
void OpenOtpFile(Console& console);         // "Load OTP Data File"
void SaveOtpDataAs(Console& console);       // "Save OTP Data to File"

// The steps after the file dialogs. Readers return false when the file was refused
// (nothing changed); savers when nothing was written (the reason is shown).
// An option-byte file must provide the read-out protection value (byte 0; byte 1 is
// its complement, which the complement fix writes): the 0xFF that a missing byte
// leaves would enable the protection. dataOutside, when
// given, is set to whether the file holds data outside the option-byte area.
bool ReadOptionByteFile(Console& console, const std::string& path, bool* dataOutside = nullptr);
bool ReadOtpFile(Console& console, const std::string& path);
// filterIndex: 1 binary (128 bytes), 2 Intel HEX, 3 S-records (both at 0x1FFFF800).
bool SaveOptionBytes(Console& console, const std::string& path, int filterIndex);
bool SaveOtpData(Console& console, const std::string& path);

}  // namespace vx
