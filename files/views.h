// The hex views of the main-flash and OTP images: which range they show and the
// row arithmetic and texts the window's grid models use. The window draws the rows
// itself from these; the domain only tells it what range to show.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/console.h"

namespace vx {

// A view lists at most this many data rows (1 MiB): the row count is 16-bit, and a
// count that is a whole multiple of 65,536 lists 65,536 rows.
inline constexpr uint32_t kMaxViewRows = 65536;

// The main-flash view over first..last. Data row i shows address
// (first & ~0xF) + 16 i and the image bytes at rowOffset(i).
struct FlashViewLayout {
  uint32_t first = 0;
  uint32_t last = 0;
  uint32_t flashStart = kDefaultFlashStart;

  // Rows listed; never more than the image holds from the first row's offset.
  uint32_t rows() const;
  uint32_t rowAddress(uint32_t row) const;
  uint32_t rowOffset(uint32_t row) const;  // image offset of the row's first byte
};

// The 16-bit row count rule alone: ceil(size / 16) kept to 16 bits, 0 meaning 65,536.
uint32_t ViewRowCount(uint32_t first, uint32_t last);

// Texts of a row: address "0x%08X", a byte "%02X", the text column (0x20..0x7F as
// the character, anything else "."), and the heading of columns 0..17 ("  0".."  F"
// for 1..16, empty for 0 and 17).
std::string RowAddressText(uint32_t address);
std::string ByteText(uint8_t value);
std::array<std::string, 16> RowByteTexts(const uint8_t* row16);
std::string RowCharText(const uint8_t* row16);
std::string HeadingText(int column);

// Rebuilds the main-flash view over first..last.
void ShowFlashView(Console& console, uint32_t first, uint32_t last);
// Rewrites the two rows holding image offset `offset` and the next one.
void RefreshFlashRows(Console& console, uint32_t offset);
// Shows, fills or hides the "OTP Data" page.
void ShowOtpView(Console& console);
// Shows the page, logs the OTP checksums and fills the view (rows from 0).
void ShowOtpData(Console& console);

}  // namespace vx
