// The option-byte wizard's logic: the whole state of its window and one method per
// event handler. Most edits act on the console's option-byte image at once and keep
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
// (ATR32xDROP, RadBtnRstStb, RadBtnRstStp, RadBtnIWGHW, RadioBtnBotE0), Second the
// lower one. The window is designed with neither selected.
enum class RadioPick : uint8_t { None, First, Second };

// Bit-panel rows: Data 0, Data 1, WRP0, WRP1, WPR2, WPR3 (image pairs 2..7).
inline constexpr int kWizardBitRows = 6;

struct WizardState {
  RadioPick rop = RadioPick::None;      // ATR32xDROP / ATR32xEROP
  RadioPick rstStdby = RadioPick::None; // RadBtnRstStb / RadBtnNtRstStb (bit 2)
  RadioPick rstStop = RadioPick::None;  // RadBtnRstStp / RadBtnNtRstStp (bit 1)
  RadioPick watchdog = RadioPick::None; // RadBtnIWGHW / RadBtnIWGSW (bit 0)
  RadioPick btopt = RadioPick::None;    // RadioBtnBotE0 / RadioBtnBotE1 (bit 3)

  // Value panels, "0x%02X".
  std::string panelRop;                       // PanelATR32xROP
  std::string panelUser;                      // ATR32xOptUSER
  std::array<std::string, kWizardBitRows> panelRows;  // ATR32xOptD0, D1, WP0..WP3
  std::string panelEopb;                      // ATR32xOptEOPB

  // bitPanels[row][bit]: "Bit<bit>=<0|1>"; bit 7 is the leftmost panel.
  std::array<std::array<std::string, 8>, kWizardBitRows> bitPanels;

  int comBoxEOPB7Index = -1;
  int comBoxEOPB3Index = -1;
  bool comBoxEOPB7Visible = false;
  bool comBoxEOPB3Visible = false;
  bool panelEOPB0Visible = false;  // PanelEOPB0 and ATR32xOptEOPB
  bool panelBankKeyVisible = false;
  bool panelHIDxVisible = false;
  bool shortened = false;  // OK and Cancel directly below the WPR3 row

  std::array<std::string, 4> editHID;  // EditHID0..3
  std::array<std::string, 8> editKey;  // EditKey0..7

  uint8_t selectedMask = 0;  // bit panel that last received a mouse press
  int selectedRow = 0;
};

// The items of the two EOPB0 choice boxes, in index order.
const std::array<const char*, 2>& ComBoxEOPB7Items();
const std::array<const char*, 4>& ComBoxEOPB3Items();

class OptionByteWizardModel {
 public:
  explicit OptionByteWizardModel(Console& console);

  const WizardState& state() const { return state_; }
  const std::array<uint8_t, kOptionByteImageSize>& backup() const { return backup_; }

  // Opening: backup, panel visibility, window height, then the image shown.
  void FormShow();

  // The operator selects a radio button: the button becomes selected and acts.
  void ATR32xDROPClick();
  void ATR32xEROPClick();
  void RadBtnRstStbClick();
  void RadBtnNtRstStbClick();
  void RadBtnRstStpClick();
  void RadBtnNtRstStpClick();
  void RadBtnIWGHWClick();
  void RadBtnIWGSWClick();
  void RadioBtnBotE0Click();
  void RadioBtnBotE1Click();

  void ComBoxEOPB7Change(int index);
  void ComBoxEOPB3Change(int index);

  // Mouse press on a bit panel: row 0..5, mask 0x80 (bit 7) .. 0x01 (bit 0).
  void PnlMouseDown(int row, uint8_t mask);
  void N03Click();   // pop-up "0"
  void N110Click();  // pop-up "1"

  // The twelve boxes' texts as the operator edited them: HID 0..3, key 0..7. The
  // window keeps at most two characters and filters keys through KeyAccepted.
  void SetEditHID(int index, const std::string& text);
  void SetEditKey(int index, const std::string& text);
  // EditHID0KeyPress: control characters and hexadecimal digits enter the box.
  static bool KeyAccepted(char key);
  // A box's text as a byte: "7" 0x07, "7F" 0x7F, "ff" 0xFF, "" 0x00.
  static uint8_t ParseHexBox(const std::string& text);

  void BitBtnOKClick();
  void BitBtnNGClick();
  // The title-bar close box: neither reads the boxes nor restores the backup.
  void FormCloseBox();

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
