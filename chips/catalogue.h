// The AT32F4xx chip catalogue, applying a chosen chip to the target record, the
// main window's chip-change step and the logic of the chip selection dialog.
// The position of a chip in its series list is sent to the programmers as the
// chip index, so the order of the tables is binding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/console.h"

namespace vx {

// The family code every chip of the catalogue sends.
inline constexpr uint8_t kAt32FamilyCode = 0x2E;

// Which EOPB0 choice box the option-byte wizard shows: none (the EOPB0 row is hidden),
// the two items of the F403 series or the four of the F413.
enum class Eopb0Box : uint8_t { None, F403, F413 };

// A series' row: the only place its facts are written down. Choosing a chip and
// loading a project copy them into the target record (TakeSeriesFacts); the wizard
// reads its box from the row.
struct ChipSeries {
  const char* name;  // display name, "AT32F403xx"
  uint8_t code;      // seriesCode
  std::vector<std::string> chips;
  uint8_t optionByteCount;
  Eopb0Box eopb0;
  bool bankKey, hid;  // whether the wizard shows the bank-key and the HID panel
};

// The five series in display order.
const std::vector<ChipSeries>& ChipCatalogue();

// The row of a series code; nullptr for a code the catalogue does not hold.
const ChipSeries* SeriesOfCode(uint8_t code);

// The series' option-byte count and wizard panels into the target record.
void TakeSeriesFacts(TargetChip& chip, const ChipSeries& series);

// Main-flash size in KB from the flash-size letter of the name (1024 when the
// letter is unknown or the name too short).
uint16_t FlashSizeKB(const std::string& name);

// First catalogue entry with this exact name: (series, index).
std::optional<std::pair<int, int>> FindChip(const std::string& name);

// The selection dialog's OK: fills the target fields from the series and chip
// index (codes) and from the selection box's text (name, flash size).
void ApplyChipSelection(Console& console, int series, int chipIndex, const std::string& selectedText);

// Writes controls.chipNameText; when the text changed, runs ApplyChipChange, as every
// change of the chip name does.
void SetChipNameText(Console& console, const std::string& text);

// The chip-change step; does nothing while no chip is selected.
void ApplyChipChange(Console& console);

// The chip button beside the chip name: clears projectFlags, shows the chip dialog,
// then rewrites the chip name and the flash and OTP size texts from the target record.
void OpenChipDialog(Console& console);

// "Set Option Byte": opens the wizard when a chip is selected.
void OpenOptionByteWizard(Console& console);

// The chip selection dialog's state and actions. The window binds its lists and
// selection box to this model; a double click on the chip list is ChooseChipAt and
// Confirm without closing, and the window does the closing itself.
class ChipSelectModel {
 public:
  explicit ChipSelectModel(Console& console);

  // Opening: the series list, the first series and its first chip.
  void Open();
  void ChooseSeries(int series);
  void ChooseChipAt(int chip);
  // The operator edited the selection box's text.
  void SetSelectionText(const std::string& text);
  // OK: the target record takes the selection (ApplyChipSelection).
  void Confirm();

  int series() const { return series_; }
  int chip() const { return chip_; }  // -1 when no chip is selected
  const std::vector<std::string>& seriesItems() const { return seriesItems_; }
  const std::vector<std::string>& chipItems() const { return chipItems_; }
  const std::string& selectedText() const { return selectedText_; }

 private:
  Console& console_;
  int series_ = -1;
  int chip_ = -1;
  std::vector<std::string> seriesItems_;
  std::vector<std::string> chipItems_;
  std::string selectedText_;
};

}  // namespace vx
