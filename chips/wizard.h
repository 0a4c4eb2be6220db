// The option-byte wizard's logic: the whole state of its window and one method per
// operator action. Most edits act on the console's option-byte image at once and keep
// value and complement together; OK takes over the twelve hexadecimal boxes; Cancel
// restores the image as it was when the window opened. The window is created once
// and reused, so one model lives as long as the console and its radio selections
// persist between openings.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/console.h"

namespace vx {

// Which button of a radio pair is selected. First is the upper button of the pair
// (read protection off, reset on standby, reset on stop, hardware watchdog, BTOPT 0),
// Second the lower one. The window is designed with neither selected.
enum class RadioPick : uint8_t { None, First, Second };

// Bit-panel rows: Data 0, Data 1, WRP0, WRP1, WPR2, WPR3 (image pairs 2..7).
inline constexpr int kWizardBitRows = 6;

struct WizardState {
  RadioPick rdp = RadioPick::None;       // RDP: protection off (0xA5) / on (0x00)
  RadioPick rstStdby = RadioPick::None;  // user byte bit 2: reset on standby / no reset
  RadioPick rstStop = RadioPick::None;   // user byte bit 1: reset on stop / no reset
  RadioPick watchdog = RadioPick::None;  // user byte bit 0: hardware / software watchdog
  RadioPick btopt = RadioPick::None;     // user byte bit 3: BTOPT 0 / 1

  // Value panels of the rows, "0x%02X".
  std::string rdpText;
  std::string userText;
  std::array<std::string, kWizardBitRows> rowTexts;  // Data 0, Data 1, WRP0..WPR3
  std::string eopbText;

  // bitTexts[row][bit]: "Bit<bit>=<0|1>"; bit 7 is the leftmost panel.
  std::array<std::array<std::string, 8>, kWizardBitRows> bitTexts;

  // The EOPB0 choice: the box of the chip's series (ChipSeries::eopb0), two items or
  // four.
  int eopbF403Index = -1;
  int eopbF413Index = -1;
  bool eopbF403Visible = false;
  bool eopbF413Visible = false;
  bool eopbVisible = false;  // the EOPB0 row
  bool bankKeyVisible = false;
  bool hidVisible = false;
  bool shortened = false;  // OK and Cancel directly below the WPR3 row

  std::array<std::string, 4> hidTexts;  // HID0..HID3
  std::array<std::string, 8> keyTexts;  // BANK3KEY0..BANK3KEY7

  uint8_t selectedMask = 0;  // bit panel that last received a mouse press
  int selectedRow = 0;
};

// The items of the two EOPB0 choice boxes, in index order.
const std::array<Text, 2>& EopbF403Items();
const std::array<Text, 4>& EopbF413Items();

class OptionByteWizardModel {
 public:
  explicit OptionByteWizardModel(Console& console);

  const WizardState& state() const { return state_; }
  const std::array<uint8_t, kOptionByteImageSize>& backup() const { return backup_; }

  // Opening: backup, panel visibility, window height, then the image shown.
  void Open();

  // The operator selects a radio button: the button becomes selected and acts.
  void ChooseReadProtectionOff();
  void ChooseReadProtectionOn();
  void ChooseResetOnStandby();
  void ChooseNoResetOnStandby();
  void ChooseResetOnStop();
  void ChooseNoResetOnStop();
  void ChooseHardwareWatchdog();
  void ChooseSoftwareWatchdog();
  void ChooseBtopt0();
  void ChooseBtopt1();

  // EOPB0 from the chosen item: F403 index 0 0xFE, else 0xFF; F413 (EOPB0 & 0xFC) + index.
  void ChooseEopbF403(int index);
  void ChooseEopbF413(int index);

  // Mouse press on a bit panel: row 0..5, mask 0x80 (bit 7) .. 0x01 (bit 0).
  void SelectBit(int row, uint8_t mask);
  void ClearSelectedBit();  // pop-up "0"
  void SetSelectedBit();    // pop-up "1"

  // The twelve boxes' texts as the operator edited them: HID 0..3, key 0..7. The
  // window keeps at most two characters and filters keys through KeyAccepted.
  void SetHidText(int index, const std::string& text);
  void SetKeyText(int index, const std::string& text);
  // Which typed characters enter a box: control characters and hexadecimal digits.
  static bool KeyAccepted(char key);
  // A box's text as a byte: "7" 0x07, "7F" 0x7F, "ff" 0xFF, "" 0x00.
  static uint8_t ParseHexBox(const std::string& text);

  // The language the wizard's choice items are shown in: the console's.
  Language language() const { return console_.language; }

  // OK: the twelve boxes into their pairs. Cancel: the image as it was at opening.
  void Confirm();
  void Cancel();
  // The title-bar close box: neither reads the boxes nor restores the backup.
  void Dismiss();

 private:
  void select(RadioPick& pair, RadioPick pick);
  void setPair(int pair, uint8_t value);
  void setUserBit(uint8_t mask, bool set);
  void showImage();
  void showRow(int row);

  Console& console_;
  WizardState state_;
  std::array<uint8_t, kOptionByteImageSize> backup_{};
};

}  // namespace vx
