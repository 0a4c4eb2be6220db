#include "files/views.h"

#include <algorithm>

#include "core/strf.h"
#include "files/objfile.h"

namespace vx {

uint32_t ViewRowCount(uint32_t first, uint32_t last) {
  if (last < first) return 0;
  const uint64_t rows = (static_cast<uint64_t>(last) - first + 1 + 15) / 16;
  // At most the first MiB. (A plain 16-bit count would show a 1.5 MiB range as
  // 32,768 rows; the limit keeps the first MiB for every size above it.)
  return static_cast<uint32_t>(std::min<uint64_t>(rows, kMaxViewRows));
}

uint32_t FlashViewLayout::rows() const {
  if (first < flashStart) return 0;
  const uint32_t firstOffset = ((first - flashStart) / 16) * 16;
  if (firstOffset >= kMemoryImageSize) return 0;
  const auto room = static_cast<uint32_t>((kMemoryImageSize - firstOffset) / 16);
  return std::min(ViewRowCount(first, last), room);
}

uint32_t FlashViewLayout::rowAddress(uint32_t row) const { return (first & ~0xFu) + 16u * row; }

uint32_t FlashViewLayout::rowOffset(uint32_t row) const { return 16u * ((first - flashStart) / 16 + row); }

std::string RowAddressText(uint32_t address) { return strf("0x%08X", address); }

std::string ByteText(uint8_t value) { return strf("%02X", value); }

std::array<std::string, 16> RowByteTexts(const uint8_t* row16) {
  std::array<std::string, 16> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = ByteText(row16[i]);
  return texts;
}

std::string RowCharText(const uint8_t* row16) {
  std::string text(16, '.');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (row16[i] >= 0x20 && row16[i] <= 0x7F) text[i] = static_cast<char>(row16[i]);
  }
  return text;
}

std::string HeadingText(int column) {
  if (column < 1 || column > 16) return {};
  return strf("  %X", column - 1);
}

void ShowFlashView(Console& console, uint32_t first, uint32_t last) {
  if (console.view) console.view->flashViewRebuilt(first, last);
}

void RefreshFlashRows(Console& console, uint32_t offset) {
  if (console.view) console.view->flashRowsRefreshed(offset);
}

void ShowOtpView(Console& console) {
  const TargetChip& chip = console.chip;
  if (chip.otpSupported) {
    ShowOtpData(console);
    return;
  }
  if (chip.eepSize == 0) {
    console.controls.otpPageVisible = false;
    console.controlsChanged();
    return;
  }
  console.controls.otpPageVisible = true;
  console.controlsChanged();
  const uint32_t size = std::min<uint32_t>(chip.eepSize, kOtpImageSize);
  if (console.view) console.view->otpViewRebuilt(chip.eepStart, size / 16);
}

void ShowOtpData(Console& console) {
  console.controls.otpPageVisible = true;
  console.controlsChanged();
  const uint32_t size = std::min<uint32_t>(console.chip.eepSize, kOtpImageSize);
  const uint8_t* otp = console.images.otp.data();
  if (size > 0) {
    console.sums.otpCrc = ImageCrc(otp, 0, size - 1);
    console.sums.otpSum = static_cast<uint16_t>(0x10000u - ImageSum(otp, 0, size - 1));
  } else {
    // No OTP area: the checksums of no bytes.
    console.sums.otpCrc = 0xFFFF;
    console.sums.otpSum = 0;
  }
  console.logInfo(console.format(Text::OtpCrc, console.sums.otpCrc));
  console.logInfo(console.format(Text::OtpSum, console.sums.otpSum));
  if (console.view) console.view->otpViewRebuilt(0, size / 16);
}

}  // namespace vx
