/*
 * Edits the console's option bytes directly while the wizard is open, with state_ holding what the
 * window shows. Open takes a backup and fills state_ from the image. Radio buttons, EOPB0 boxes
 * and bit panels then write their pair at once, value and complement together, whereas the HID and
 * key boxes stay text until Confirm parses them. Cancel puts the backup back.
 */
#include "chips/wizard.h"

#include "chips/catalogue.h"
#include "core/strf.h"

namespace vx {

namespace {

// Pair n occupies bytes 2n and 2n + 1 of the image, so the EOPB0 value is byte 16 and the first
// key value byte 32.
constexpr int kRopPair = 0;
constexpr int kUserPair = 1;
constexpr int kFirstBitPair = 2;  // Data 0; rows 0..5 are pairs 2..7
constexpr int kEopbPair = 8;
constexpr int kFirstHidPair = 10;
constexpr int kFirstKeyPair = 16;

std::string ValueText(uint8_t value) { return strf("0x%02X", value); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The single bit of a mask 0x01..0x80, or -1.
int BitOf(uint8_t mask) {
  // 0x10 gives 4. A mask of 0 or with several bits, such as 0x30, gives -1, which makes the bit
  // actions below do nothing.
  for (int bit = 0; bit < 8; ++bit) {
    if (mask == (1u << bit)) return bit;
  }
  return -1;
}

}  // namespace

// The position in the list is the value of bit 0 of the EOPB0 byte, so the order must not change.
const std::array<Text, 2>& EopbF403Items() {
  static constexpr std::array<Text, 2> items = {Text::EopbF403Sram224, Text::EopbF403Sram96};
  return items;
}

// Here the position is the value of the two low bits, 0 to 3.
const std::array<Text, 4>& EopbF413Items() {
  static constexpr std::array<Text, 4> items = {Text::EopbF413Sram64a, Text::EopbF413Sram16, Text::EopbF413Sram64b,
                                                Text::EopbF413Sram32};
  return items;
}

OptionByteWizardModel::OptionByteWizardModel(Console& console) : console_(console) {}

// Writing through here keeps value and complement matched. The pair number is not checked, so
// callers must keep it in range.
void OptionByteWizardModel::setPair(int pair, uint8_t value) {
  auto& ob = console_.images.optionBytes;
  ob[static_cast<std::size_t>(2 * pair)] = value;
  ob[static_cast<std::size_t>(2 * pair + 1)] = static_cast<uint8_t>(~value);
}

void OptionByteWizardModel::setUserBit(uint8_t mask, bool set) {
  // The other bits of the user byte are kept: 0xFF with mask 0x04 cleared becomes 0xFB, and its
  // complement 0x04.
  const uint8_t user = console_.images.optionBytes[2 * kUserPair];
  setPair(kUserPair, set ? static_cast<uint8_t>(user | mask) : static_cast<uint8_t>(user & ~mask));
  state_.userText = ValueText(console_.images.optionBytes[2 * kUserPair]);
}

// A radio button that becomes selected by the program runs its Choose... action too.
void OptionByteWizardModel::select(RadioPick& pair, RadioPick pick) {
  if (pair == pick) return;
  // The group is recognised by its address inside state_, so the argument must be a reference to
  // one of those members, not to a copy. The last branch takes whatever is left, which is btopt.
  if (&pair == &state_.rdp) {
    pick == RadioPick::First ? ChooseReadProtectionOff() : ChooseReadProtectionOn();
  } else if (&pair == &state_.rstStdby) {
    pick == RadioPick::First ? ChooseResetOnStandby() : ChooseNoResetOnStandby();
  } else if (&pair == &state_.rstStop) {
    pick == RadioPick::First ? ChooseResetOnStop() : ChooseNoResetOnStop();
  } else if (&pair == &state_.watchdog) {
    pick == RadioPick::First ? ChooseHardwareWatchdog() : ChooseSoftwareWatchdog();
  } else {
    pick == RadioPick::First ? ChooseBtopt0() : ChooseBtopt1();
  }
}

void OptionByteWizardModel::Open() {
  const TargetChip& chip = console_.chip;
  // Must come before showImage, which can itself write to the image through select; Cancel would
  // otherwise not bring back the bytes as they were.
  backup_ = console_.images.optionBytes;

  state_.eopbVisible = chip.hasEopb0;
  state_.bankKeyVisible = chip.hasBankKey;
  state_.hidVisible = chip.hasHid;

  // The box and the window's height come from the series' row; a series the
  // catalogue does not hold (a project's) gets the two-item box and the full height.
  const ChipSeries* series = SeriesOfCode(chip.seriesCode);
  const bool f413 = series && series->eopb0 == Eopb0Box::F413;
  // At most one of the two boxes is visible.
  state_.eopbF413Visible = chip.hasEopb0 && f413;
  state_.eopbF403Visible = chip.hasEopb0 && !f413;

  // Without the lower panels (HID, bank key), OK and Cancel move up below WPR3.
  state_.shortened = series && !series->bankKey && !series->hid;

  showImage();
}

void OptionByteWizardModel::showImage() {
  const auto& ob = console_.images.optionBytes;

  // A radio button that moves here rewrites the byte. With 0x33 in the image and the button on
  // First, the byte becomes 0x00; with the button already on Second it stays 0x33. The text is
  // therefore read afterwards.
  select(state_.rdp, ob[0] == 0xA5 ? RadioPick::First : RadioPick::Second);
  state_.rdpText = ValueText(ob[0]);

  // This copy stays valid through the four calls below, as each writes its bit back with the value
  // just read.
  const uint8_t user = ob[2 * kUserPair];
  select(state_.rstStdby, (user & 0x04) ? RadioPick::Second : RadioPick::First);
  select(state_.rstStop, (user & 0x02) ? RadioPick::Second : RadioPick::First);
  select(state_.watchdog, (user & 0x01) ? RadioPick::Second : RadioPick::First);
  select(state_.btopt, (user & 0x08) ? RadioPick::Second : RadioPick::First);
  state_.userText = ValueText(ob[2 * kUserPair]);

  for (int row = 0; row < kWizardBitRows; ++row) showRow(row);

  const uint8_t eopb = ob[2 * kEopbPair];
  // Both indexes are filled, whichever box is visible: 0xFF gives 1 and 3, 0xFE gives 0 and 2.
  state_.eopbF403Index = eopb & 1;
  state_.eopbF413Index = eopb & 3;
  state_.eopbText = ValueText(eopb);

  for (std::size_t i = 0; i < state_.hidTexts.size(); ++i) {
    // Without the 0x prefix of the other texts, because ParseHexBox reads the first two characters
    // and would take "0xFF" as 0.
    state_.hidTexts[i] = strf("%02X", ob[2 * (kFirstHidPair + i)]);
  }
  for (std::size_t i = 0; i < state_.keyTexts.size(); ++i) {
    state_.keyTexts[i] = strf("%02X", ob[2 * (kFirstKeyPair + i)]);
  }
}

void OptionByteWizardModel::showRow(int row) {
  const uint8_t value = console_.images.optionBytes[static_cast<std::size_t>(2 * (kFirstBitPair + row))];
  auto r = static_cast<std::size_t>(row);
  state_.rowTexts[r] = ValueText(value);
  for (int bit = 0; bit < 8; ++bit) {
    state_.bitTexts[r][static_cast<std::size_t>(bit)] = strf("Bit%d=%d", bit, (value >> bit) & 1);
  }
}

void OptionByteWizardModel::ChooseReadProtectionOff() {
  // Set directly, here and in the other Choose actions: going through select would call the action
  // again without end.
  state_.rdp = RadioPick::First;
  setPair(kRopPair, 0xA5);
  state_.rdpText = ValueText(0xA5);
}

void OptionByteWizardModel::ChooseReadProtectionOn() {
  state_.rdp = RadioPick::Second;
  setPair(kRopPair, 0x00);
  state_.rdpText = ValueText(0x00);
}

// In the user byte a cleared bit stands for the first button of a group and a set bit for the
// second, the same mapping showImage uses to read it.
void OptionByteWizardModel::ChooseResetOnStandby() {
  state_.rstStdby = RadioPick::First;
  setUserBit(0x04, false);
}
void OptionByteWizardModel::ChooseNoResetOnStandby() {
  state_.rstStdby = RadioPick::Second;
  setUserBit(0x04, true);
}
void OptionByteWizardModel::ChooseResetOnStop() {
  state_.rstStop = RadioPick::First;
  setUserBit(0x02, false);
}
void OptionByteWizardModel::ChooseNoResetOnStop() {
  state_.rstStop = RadioPick::Second;
  setUserBit(0x02, true);
}
void OptionByteWizardModel::ChooseHardwareWatchdog() {
  state_.watchdog = RadioPick::First;
  setUserBit(0x01, false);
}
void OptionByteWizardModel::ChooseSoftwareWatchdog() {
  state_.watchdog = RadioPick::Second;
  setUserBit(0x01, true);
}
void OptionByteWizardModel::ChooseBtopt0() {
  state_.btopt = RadioPick::First;
  setUserBit(0x08, false);
}
void OptionByteWizardModel::ChooseBtopt1() {
  state_.btopt = RadioPick::Second;
  setUserBit(0x08, true);
}

void OptionByteWizardModel::ChooseEopbF403(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= EopbF403Items().size()) return;
  state_.eopbF403Index = index;
  // Writes the whole byte, setting bits 1 to 7, while the F413 box below keeps the upper six bits.
  setPair(kEopbPair, index == 0 ? 0xFE : 0xFF);
  state_.eopbText = ValueText(console_.images.optionBytes[2 * kEopbPair]);
}

void OptionByteWizardModel::ChooseEopbF413(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= EopbF413Items().size()) return;
  state_.eopbF413Index = index;
  const uint8_t eopb = console_.images.optionBytes[2 * kEopbPair];
  // The mask empties the two low bits, so adding the index cannot carry: 0xFF with index 2 gives
  // 0xFC + 2 = 0xFE.
  setPair(kEopbPair, static_cast<uint8_t>((eopb & 0xFC) + index));
  state_.eopbText = ValueText(console_.images.optionBytes[2 * kEopbPair]);
}

// Takes row and mask unchecked; the two actions below test them before touching the image.
void OptionByteWizardModel::SelectBit(int row, uint8_t mask) {
  state_.selectedRow = row;
  state_.selectedMask = mask;
}

void OptionByteWizardModel::ClearSelectedBit() {
  const int bit = BitOf(state_.selectedMask);
  // The pop-up opens only over a bit panel, which has recorded itself first.
  if (bit < 0 || state_.selectedRow < 0 || state_.selectedRow >= kWizardBitRows) return;
  // Offset of the row's value byte: row 2 is pair 4, byte 8. Clearing mask 0x10 there turns 0xFF
  // into 0xEF and its panel into "Bit4=0"; the other seven panels need no update.
  const auto index = static_cast<std::size_t>(2 * (kFirstBitPair + state_.selectedRow));
  const uint8_t value = console_.images.optionBytes[index];
  setPair(kFirstBitPair + state_.selectedRow, static_cast<uint8_t>(value & ~state_.selectedMask));
  const auto r = static_cast<std::size_t>(state_.selectedRow);
  state_.rowTexts[r] = ValueText(console_.images.optionBytes[index]);
  state_.bitTexts[r][static_cast<std::size_t>(bit)] = strf("Bit%d=0", bit);
}

void OptionByteWizardModel::SetSelectedBit() {
  const int bit = BitOf(state_.selectedMask);
  if (bit < 0 || state_.selectedRow < 0 || state_.selectedRow >= kWizardBitRows) return;
  const auto index = static_cast<std::size_t>(2 * (kFirstBitPair + state_.selectedRow));
  const uint8_t value = console_.images.optionBytes[index];
  setPair(kFirstBitPair + state_.selectedRow, static_cast<uint8_t>(value | state_.selectedMask));
  const auto r = static_cast<std::size_t>(state_.selectedRow);
  state_.rowTexts[r] = ValueText(console_.images.optionBytes[index]);
  // Has to match the format showRow uses for the same panel.
  state_.bitTexts[r][static_cast<std::size_t>(bit)] = strf("Bit%d=1", bit);
}

void OptionByteWizardModel::SetHidText(int index, const std::string& text) {
  if (index < 0 || static_cast<std::size_t>(index) >= state_.hidTexts.size()) return;
  // Kept as typed; the image takes it in Confirm.
  state_.hidTexts[static_cast<std::size_t>(index)] = text;
}

void OptionByteWizardModel::SetKeyText(int index, const std::string& text) {
  if (index < 0 || static_cast<std::size_t>(index) >= state_.keyTexts.size()) return;
  state_.keyTexts[static_cast<std::size_t>(index)] = text;
}

bool OptionByteWizardModel::KeyAccepted(char key) {
  // Control characters such as backspace pass, so the box can still be edited. The cast matters
  // where char is signed: a byte such as 0xE9 would be negative and count as a control character.
  return static_cast<unsigned char>(key) < 0x20 || HexDigit(key) >= 0;
}

// A character that is no hex digit counts as 0 in first place and is ignored in second: "1F" gives
// 0x1F, "7" and "7G" give 0x07, "G5" gives 0x05, an empty box 0x00. Further characters are
// ignored.
uint8_t OptionByteWizardModel::ParseHexBox(const std::string& text) {
  const int high = text.empty() ? 0 : (HexDigit(text[0]) < 0 ? 0 : HexDigit(text[0]));
  if (text.size() >= 2 && HexDigit(text[1]) >= 0) return static_cast<uint8_t>(high * 16 + HexDigit(text[1]));
  return static_cast<uint8_t>(high);
}

// Stores what is not yet in the image. Boxes of a hidden panel are written too, but their
// untouched text parses back to the value it was made from.
void OptionByteWizardModel::Confirm() {
  for (std::size_t i = 0; i < state_.hidTexts.size(); ++i) {
    setPair(kFirstHidPair + static_cast<int>(i), ParseHexBox(state_.hidTexts[i]));
  }
  for (std::size_t i = 0; i < state_.keyTexts.size(); ++i) {
    setPair(kFirstKeyPair + static_cast<int>(i), ParseHexBox(state_.keyTexts[i]));
  }
}

// Also undoes what Open changed through select. The window state keeps the abandoned choices until
// the next Open reads the image again.
void OptionByteWizardModel::Cancel() { console_.images.optionBytes = backup_; }

// Neither stores nor restores: choices already written to the image stay, and text typed into the
// HID and key boxes does not reach it.
void OptionByteWizardModel::Dismiss() {}

}  // namespace vx
