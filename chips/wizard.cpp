#include "chips/wizard.h"

#include "core/strf.h"

namespace vx {

namespace {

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
  for (int bit = 0; bit < 8; ++bit) {
    if (mask == (1u << bit)) return bit;
  }
  return -1;
}

}  // namespace

const std::array<const char*, 2>& ComBoxEOPB7Items() {
  static const std::array<const char*, 2> items = {"0xFE : 片上内存为224K字节", "0xFF : 片上内存为96K字节"};
  return items;
}

const std::array<const char*, 4>& ComBoxEOPB3Items() {
  static const std::array<const char*, 4> items = {"0xFC ：片上SRAM 64K 字节", "0xFD ：片上SRAM 16K 字节",
                                                   "0xFE ：片上SRAM 64K 字节", "0xFF ：片上SRAM 32K 字节"};
  return items;
}

OptionByteWizardModel::OptionByteWizardModel(Console& console) : console_(console) {}

void OptionByteWizardModel::setPair(int pair, uint8_t value) {
  auto& ob = console_.images.optionBytes;
  ob[static_cast<std::size_t>(2 * pair)] = value;
  ob[static_cast<std::size_t>(2 * pair + 1)] = static_cast<uint8_t>(~value);
}

void OptionByteWizardModel::setUserBit(uint8_t mask, bool set) {
  const uint8_t user = console_.images.optionBytes[2 * kUserPair];
  setPair(kUserPair, set ? static_cast<uint8_t>(user | mask) : static_cast<uint8_t>(user & ~mask));
  state_.panelUser = ValueText(console_.images.optionBytes[2 * kUserPair]);
}

// A radio button that becomes selected by the program performs its click action.
void OptionByteWizardModel::select(RadioPick& pair, RadioPick pick) {
  if (pair == pick) return;
  if (&pair == &state_.rop) {
    pick == RadioPick::First ? ATR32xDROPClick() : ATR32xEROPClick();
  } else if (&pair == &state_.rstStdby) {
    pick == RadioPick::First ? RadBtnRstStbClick() : RadBtnNtRstStbClick();
  } else if (&pair == &state_.rstStop) {
    pick == RadioPick::First ? RadBtnRstStpClick() : RadBtnNtRstStpClick();
  } else if (&pair == &state_.watchdog) {
    pick == RadioPick::First ? RadBtnIWGHWClick() : RadBtnIWGSWClick();
  } else {
    pick == RadioPick::First ? RadioBtnBotE0Click() : RadioBtnBotE1Click();
  }
}

void OptionByteWizardModel::FormShow() {
  const TargetChip& chip = console_.chip;
  backup_ = console_.images.optionBytes;

  state_.panelEOPB0Visible = chip.hasEopb0 == 1;
  state_.panelBankKeyVisible = chip.hasBankKey == 1;
  state_.panelHIDxVisible = chip.hasHid == 1;

  if (chip.hasEopb0 == 1) {
    state_.comBoxEOPB3Visible = chip.seriesCode == 0x50;
    state_.comBoxEOPB7Visible = chip.seriesCode != 0x50;
  } else {
    state_.comBoxEOPB3Visible = false;
    state_.comBoxEOPB7Visible = false;
  }

  state_.shortened = chip.seriesCode == 0x60 || chip.seriesCode == 0x58;

  showImage();
}

void OptionByteWizardModel::showImage() {
  const auto& ob = console_.images.optionBytes;

  select(state_.rop, ob[0] == 0xA5 ? RadioPick::First : RadioPick::Second);
  state_.panelRop = ValueText(ob[0]);

  const uint8_t user = ob[2 * kUserPair];
  select(state_.rstStdby, (user & 0x04) ? RadioPick::Second : RadioPick::First);
  select(state_.rstStop, (user & 0x02) ? RadioPick::Second : RadioPick::First);
  select(state_.watchdog, (user & 0x01) ? RadioPick::Second : RadioPick::First);
  select(state_.btopt, (user & 0x08) ? RadioPick::Second : RadioPick::First);
  state_.panelUser = ValueText(ob[2 * kUserPair]);

  for (int row = 0; row < kWizardBitRows; ++row) showRow(row);

  const uint8_t eopb = ob[2 * kEopbPair];
  state_.comBoxEOPB7Index = eopb & 1;
  state_.comBoxEOPB3Index = eopb & 3;
  state_.panelEopb = ValueText(eopb);

  for (std::size_t i = 0; i < state_.editHID.size(); ++i) {
    state_.editHID[i] = strf("%02X", ob[2 * (kFirstHidPair + i)]);
  }
  for (std::size_t i = 0; i < state_.editKey.size(); ++i) {
    state_.editKey[i] = strf("%02X", ob[2 * (kFirstKeyPair + i)]);
  }
}

void OptionByteWizardModel::showRow(int row) {
  const uint8_t value = console_.images.optionBytes[static_cast<std::size_t>(2 * (kFirstBitPair + row))];
  auto r = static_cast<std::size_t>(row);
  state_.panelRows[r] = ValueText(value);
  for (int bit = 0; bit < 8; ++bit) {
    state_.bitPanels[r][static_cast<std::size_t>(bit)] = strf("Bit%d=%d", bit, (value >> bit) & 1);
  }
}

void OptionByteWizardModel::ATR32xDROPClick() {
  state_.rop = RadioPick::First;
  setPair(kRopPair, 0xA5);
  state_.panelRop = ValueText(0xA5);
}

void OptionByteWizardModel::ATR32xEROPClick() {
  state_.rop = RadioPick::Second;
  setPair(kRopPair, 0x00);
  state_.panelRop = ValueText(0x00);
}

void OptionByteWizardModel::RadBtnRstStbClick() {
  state_.rstStdby = RadioPick::First;
  setUserBit(0x04, false);
}
void OptionByteWizardModel::RadBtnNtRstStbClick() {
  state_.rstStdby = RadioPick::Second;
  setUserBit(0x04, true);
}
void OptionByteWizardModel::RadBtnRstStpClick() {
  state_.rstStop = RadioPick::First;
  setUserBit(0x02, false);
}
void OptionByteWizardModel::RadBtnNtRstStpClick() {
  state_.rstStop = RadioPick::Second;
  setUserBit(0x02, true);
}
void OptionByteWizardModel::RadBtnIWGHWClick() {
  state_.watchdog = RadioPick::First;
  setUserBit(0x01, false);
}
void OptionByteWizardModel::RadBtnIWGSWClick() {
  state_.watchdog = RadioPick::Second;
  setUserBit(0x01, true);
}
void OptionByteWizardModel::RadioBtnBotE0Click() {
  state_.btopt = RadioPick::First;
  setUserBit(0x08, false);
}
void OptionByteWizardModel::RadioBtnBotE1Click() {
  state_.btopt = RadioPick::Second;
  setUserBit(0x08, true);
}

void OptionByteWizardModel::ComBoxEOPB7Change(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= ComBoxEOPB7Items().size()) return;
  state_.comBoxEOPB7Index = index;
  setPair(kEopbPair, index == 0 ? 0xFE : 0xFF);
  state_.panelEopb = ValueText(console_.images.optionBytes[2 * kEopbPair]);
}

void OptionByteWizardModel::ComBoxEOPB3Change(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= ComBoxEOPB3Items().size()) return;
  state_.comBoxEOPB3Index = index;
  const uint8_t eopb = console_.images.optionBytes[2 * kEopbPair];
  setPair(kEopbPair, static_cast<uint8_t>((eopb & 0xFC) + index));
  state_.panelEopb = ValueText(console_.images.optionBytes[2 * kEopbPair]);
}

void OptionByteWizardModel::PnlMouseDown(int row, uint8_t mask) {
  state_.selectedRow = row;
  state_.selectedMask = mask;
}

void OptionByteWizardModel::N03Click() {
  const int bit = BitOf(state_.selectedMask);
  // The pop-up opens only over a bit panel, which has recorded itself first.
  if (bit < 0 || state_.selectedRow < 0 || state_.selectedRow >= kWizardBitRows) return;
  const auto index = static_cast<std::size_t>(2 * (kFirstBitPair + state_.selectedRow));
  const uint8_t value = console_.images.optionBytes[index];
  setPair(kFirstBitPair + state_.selectedRow, static_cast<uint8_t>(value & ~state_.selectedMask));
  const auto r = static_cast<std::size_t>(state_.selectedRow);
  state_.panelRows[r] = ValueText(console_.images.optionBytes[index]);
  state_.bitPanels[r][static_cast<std::size_t>(bit)] = strf("Bit%d=0", bit);
}

void OptionByteWizardModel::N110Click() {
  const int bit = BitOf(state_.selectedMask);
  if (bit < 0 || state_.selectedRow < 0 || state_.selectedRow >= kWizardBitRows) return;
  const auto index = static_cast<std::size_t>(2 * (kFirstBitPair + state_.selectedRow));
  const uint8_t value = console_.images.optionBytes[index];
  setPair(kFirstBitPair + state_.selectedRow, static_cast<uint8_t>(value | state_.selectedMask));
  const auto r = static_cast<std::size_t>(state_.selectedRow);
  state_.panelRows[r] = ValueText(console_.images.optionBytes[index]);
  state_.bitPanels[r][static_cast<std::size_t>(bit)] = strf("Bit%d=1", bit);
}

void OptionByteWizardModel::SetEditHID(int index, const std::string& text) {
  if (index < 0 || static_cast<std::size_t>(index) >= state_.editHID.size()) return;
  state_.editHID[static_cast<std::size_t>(index)] = text;
}

void OptionByteWizardModel::SetEditKey(int index, const std::string& text) {
  if (index < 0 || static_cast<std::size_t>(index) >= state_.editKey.size()) return;
  state_.editKey[static_cast<std::size_t>(index)] = text;
}

bool OptionByteWizardModel::KeyAccepted(char key) {
  return static_cast<unsigned char>(key) < 0x20 || HexDigit(key) >= 0;
}

uint8_t OptionByteWizardModel::ParseHexBox(const std::string& text) {
  const int high = text.empty() ? 0 : (HexDigit(text[0]) < 0 ? 0 : HexDigit(text[0]));
  if (text.size() >= 2 && HexDigit(text[1]) >= 0) return static_cast<uint8_t>(high * 16 + HexDigit(text[1]));
  return static_cast<uint8_t>(high);
}

void OptionByteWizardModel::BitBtnOKClick() {
  for (std::size_t i = 0; i < state_.editHID.size(); ++i) {
    setPair(kFirstHidPair + static_cast<int>(i), ParseHexBox(state_.editHID[i]));
  }
  for (std::size_t i = 0; i < state_.editKey.size(); ++i) {
    setPair(kFirstKeyPair + static_cast<int>(i), ParseHexBox(state_.editKey[i]));
  }
}

void OptionByteWizardModel::BitBtnNGClick() { console_.images.optionBytes = backup_; }

void OptionByteWizardModel::FormCloseBox() {}

}  // namespace vx
