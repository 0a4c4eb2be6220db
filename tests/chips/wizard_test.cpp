#include "chips/wizard.h"

#include <gtest/gtest.h>

#include "chips/catalogue.h"
#include "chips/optionbytes.h"
#include "core/strf.h"
#include "fake_console.h"

namespace vx {
namespace {

using testing::ChooseChipInDialog;
using testing::FakeConsole;

std::string Panel(uint8_t value) { return strf("0x%02X", value); }

struct Wizard : ::testing::Test {
  FakeConsole fake;
  Console& c = fake.console;
  OptionByteWizardModel wizard{fake.console};
  std::array<uint8_t, kOptionByteImageSize>& ob = fake.console.images.optionBytes;

  void choose(const std::string& chip) { ChooseChipInDialog(fake, chip); }
};

TEST_F(Wizard, OkAfterAChipChangeLeavesTheDefaults) {
  choose("AT32F403CBT6");
  const auto defaults = ob;
  wizard.Open();
  wizard.Confirm();
  EXPECT_EQ(ob, defaults);
  const WizardState& s = wizard.state();
  EXPECT_EQ(s.rdp, RadioPick::First);
  EXPECT_EQ(s.rdpText, "0xA5");
  EXPECT_EQ(s.userText, "0xFF");
  EXPECT_EQ(s.rstStdby, RadioPick::Second);
  EXPECT_EQ(s.rstStop, RadioPick::Second);
  EXPECT_EQ(s.watchdog, RadioPick::Second);
  EXPECT_EQ(s.btopt, RadioPick::Second);
  for (const auto& row : s.rowTexts) EXPECT_EQ(row, "0xFF");
  EXPECT_EQ(s.bitTexts[0][7], "Bit7=1");
  EXPECT_EQ(s.bitTexts[5][0], "Bit0=1");
  EXPECT_EQ(s.hidTexts[0], "FF");
  EXPECT_EQ(s.keyTexts[7], "FF");
}

TEST_F(Wizard, PanelsFollowTheSeries) {
  struct Row {
    const char* chip;
    bool eopb0, bankKey, hid, f403Choice, f413Choice, shortened;
  };
  const Row rows[] = {
      {"AT32F403CBT6", true, true, true, true, false, false},
      {"AT32F403AVCT7", true, true, false, true, false, false},
      {"AT32F413RCT7", true, true, true, false, true, false},
      {"AT32F415CBT7", false, false, false, false, false, true},
      {"AT32F421G4U7", false, false, false, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chip);
    choose(row.chip);
    wizard.Open();
    const WizardState& s = wizard.state();
    EXPECT_EQ(s.eopbVisible, row.eopb0);
    EXPECT_EQ(s.bankKeyVisible, row.bankKey);
    EXPECT_EQ(s.hidVisible, row.hid);
    EXPECT_EQ(s.eopbF403Visible, row.f403Choice);
    EXPECT_EQ(s.eopbF413Visible, row.f413Choice);
    EXPECT_EQ(s.shortened, row.shortened);
    wizard.Cancel();
  }
}

TEST_F(Wizard, EnableReadOutProtectionThenCancel) {
  choose("AT32F403CBT6");
  wizard.Open();
  wizard.ChooseReadProtectionOn();
  EXPECT_EQ(ob[0], 0x00);
  EXPECT_EQ(ob[1], 0xFF);
  EXPECT_EQ(wizard.state().rdpText, "0x00");
  EXPECT_EQ(wizard.state().rdp, RadioPick::Second);
  wizard.Cancel();
  EXPECT_EQ(ob[0], 0xA5);
  EXPECT_EQ(ob[1], 0x5A);
}

TEST_F(Wizard, UserByteRadioButtons) {
  choose("AT32F403CBT6");
  wizard.Open();
  struct Step {
    void (OptionByteWizardModel::*click)();
    uint8_t user;
  };
  const Step steps[] = {
      {&OptionByteWizardModel::ChooseResetOnStandby, 0xFB},
      {&OptionByteWizardModel::ChooseResetOnStop, 0xF9},
      {&OptionByteWizardModel::ChooseHardwareWatchdog, 0xF8},
      {&OptionByteWizardModel::ChooseBtopt0, 0xF0},
      {&OptionByteWizardModel::ChooseNoResetOnStop, 0xF2},
      {&OptionByteWizardModel::ChooseBtopt1, 0xFA},
      {&OptionByteWizardModel::ChooseSoftwareWatchdog, 0xFB},
      {&OptionByteWizardModel::ChooseNoResetOnStandby, 0xFF},
  };
  for (const Step& step : steps) {
    (wizard.*step.click)();
    EXPECT_EQ(ob[2], step.user);
    EXPECT_EQ(ob[3], static_cast<uint8_t>(~step.user));
    EXPECT_EQ(wizard.state().userText, Panel(step.user));
  }
}

TEST_F(Wizard, BitMenuSetsAndClearsTheSelectedBit) {
  choose("AT32F403CBT6");
  wizard.Open();
  wizard.SelectBit(0, 0x08);  // right click on "Bit3=1" of Data 0
  wizard.ClearSelectedBit();
  EXPECT_EQ(ob[4], 0xF7);
  EXPECT_EQ(ob[5], 0x08);
  EXPECT_EQ(wizard.state().rowTexts[0], "0xF7");
  EXPECT_EQ(wizard.state().bitTexts[0][3], "Bit3=0");

  wizard.SelectBit(5, 0x80);  // WPR3 bit 7
  wizard.ClearSelectedBit();
  EXPECT_EQ(ob[14], 0x7F);
  EXPECT_EQ(ob[15], 0x80);
  EXPECT_EQ(wizard.state().rowTexts[5], "0x7F");
  EXPECT_EQ(wizard.state().bitTexts[5][7], "Bit7=0");

  wizard.SelectBit(0, 0x08);
  wizard.SetSelectedBit();
  EXPECT_EQ(ob[4], 0xFF);
  EXPECT_EQ(ob[5], 0x00);
  EXPECT_EQ(wizard.state().bitTexts[0][3], "Bit3=1");

  wizard.Cancel();
  EXPECT_EQ(ob[14], 0xFF);
  EXPECT_EQ(ob[15], 0x00);
}

TEST_F(Wizard, EopbChoices) {
  struct Row {
    const char* chip;
    bool f413Choice;
    int index;
    uint8_t value;
  };
  const Row rows[] = {
      {"AT32F413RCT7", true, 1, 0xFD}, {"AT32F413RCT7", true, 0, 0xFC}, {"AT32F413RCT7", true, 3, 0xFF},
      {"AT32F403AVCT7", false, 0, 0xFE}, {"AT32F403AVCT7", false, 1, 0xFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chip + std::to_string(row.index));
    choose(row.chip);
    ResetAt32Defaults(c);  // re-choosing the shown chip would keep the last row's value
    wizard.Open();
    if (row.f413Choice) {
      EXPECT_EQ(wizard.state().eopbF413Index, 3);
      wizard.ChooseEopbF413(row.index);
    } else {
      EXPECT_EQ(wizard.state().eopbF403Index, 1);
      wizard.ChooseEopbF403(row.index);
    }
    EXPECT_EQ(ob[16], row.value);
    EXPECT_EQ(ob[17], static_cast<uint8_t>(~row.value));
    EXPECT_EQ(wizard.state().eopbText, Panel(row.value));
    wizard.Confirm();
  }
  EXPECT_STREQ(TextIn(Language::Chinese, EopbF413Items()[1]), "0xFD ：片上SRAM 16K 字节");
  EXPECT_STREQ(TextIn(Language::Chinese, EopbF403Items()[0]), "0xFE : 片上内存为224K字节");
}

TEST_F(Wizard, ShowingAnEopbValueSelectsItsItems) {
  choose("AT32F413RCT7");
  ob[16] = 0xFD;
  wizard.Open();
  EXPECT_EQ(wizard.state().eopbF413Index, 1);
  EXPECT_EQ(wizard.state().eopbF403Index, 1);
  EXPECT_EQ(wizard.state().eopbText, "0xFD");
  EXPECT_EQ(ob[17], 0x00);  // setting an index shows, it does not act
}

TEST(WizardBoxes, KeyFilter) {
  const std::string accepted = "0123456789ABCDEFabcdef\b\r\x1f";
  const std::string refused = "gG#xX -+.\x7f\x80\xe4";
  for (char k : accepted) EXPECT_TRUE(OptionByteWizardModel::KeyAccepted(k)) << int(k);
  for (char k : refused) EXPECT_FALSE(OptionByteWizardModel::KeyAccepted(k)) << int(k);
}

TEST(WizardBoxes, HexBoxValue) {
  struct Row {
    const char* text;
    uint8_t value;
  };
  const Row rows[] = {{"7", 0x07}, {"7F", 0x7F}, {"ff", 0xFF}, {"a5", 0xA5}, {"", 0x00},
                      {"0", 0x00}, {"g7", 0x07}, {"7g", 0x07}, {"F", 0x0F}, {"10", 0x10}};
  for (const Row& row : rows) EXPECT_EQ(OptionByteWizardModel::ParseHexBox(row.text), row.value) << row.text;
}

TEST_F(Wizard, OkTakesTheBoxes) {
  choose("AT32F403CBT6");
  wizard.Open();
  wizard.SetHidText(0, "a5");
  wizard.SetHidText(1, "");
  wizard.SetKeyText(7, "3");
  wizard.Confirm();
  EXPECT_EQ(ob[20], 0xA5);
  EXPECT_EQ(ob[21], 0x5A);
  EXPECT_EQ(ob[22], 0x00);
  EXPECT_EQ(ob[23], 0xFF);
  EXPECT_EQ(ob[46], 0x03);
  EXPECT_EQ(ob[47], 0xFC);
  EXPECT_EQ(ob[24], 0xFF);  // untouched boxes keep what the opening showed
}

TEST_F(Wizard, HiddenPanelsStillRewriteTheirPairsOnOk) {
  choose("AT32F421C4T7");
  for (std::size_t i = 20; i < 48; ++i) ob[i] = static_cast<uint8_t>(i);  // complements broken
  wizard.Open();
  EXPECT_FALSE(wizard.state().hidVisible);
  EXPECT_FALSE(wizard.state().bankKeyVisible);
  EXPECT_EQ(wizard.state().hidTexts[0], "14");
  wizard.Confirm();
  for (int pair = 10; pair <= 13; ++pair) {
    EXPECT_EQ(ob[2 * pair], 2 * pair);
    EXPECT_EQ(ob[2 * pair + 1], static_cast<uint8_t>(~(2 * pair)));
  }
  for (int pair = 16; pair <= 23; ++pair) {
    EXPECT_EQ(ob[2 * pair], 2 * pair);
    EXPECT_EQ(ob[2 * pair + 1], static_cast<uint8_t>(~(2 * pair)));
  }
  EXPECT_EQ(ob[28], 28);  // pairs 14, 15 are not edited
  EXPECT_EQ(ob[29], 29);
}

TEST_F(Wizard, ShownRdpOtherThanA5WhileDisableWasSelected) {
  choose("AT32F403CBT6");
  wizard.Open();  // RDP 0xA5: "Disable" selected
  wizard.Confirm();
  ob[0] = 0xCC;
  ob[1] = 0x33;
  wizard.Open();
  EXPECT_EQ(ob[0], 0x00);
  EXPECT_EQ(ob[1], 0xFF);
  EXPECT_EQ(wizard.state().rdpText, "0x00");
  EXPECT_EQ(wizard.state().rdp, RadioPick::Second);
  wizard.Cancel();  // the backup was taken before the opening changed it
  EXPECT_EQ(ob[0], 0xCC);
}

TEST_F(Wizard, ShownRdpOtherThanA5WhileEnableWasSelectedStays) {
  choose("AT32F403CBT6");
  wizard.Open();
  wizard.ChooseReadProtectionOn();
  wizard.Confirm();
  ob[0] = 0xCC;
  wizard.Open();
  EXPECT_EQ(ob[0], 0xCC);
  EXPECT_EQ(wizard.state().rdpText, "0xCC");
}

TEST_F(Wizard, UserButtonsThatBecomeSelectedRewriteTheComplement) {
  choose("AT32F403CBT6");
  ob[2] = 0xF5;  // bits 0, 2 set; 1, 3 clear
  ob[3] = 0x00;  // a broken complement
  wizard.Open();  // first opening: every pair becomes selected
  EXPECT_EQ(ob[3], 0x0A);
  EXPECT_EQ(wizard.state().rstStdby, RadioPick::Second);
  EXPECT_EQ(wizard.state().rstStop, RadioPick::First);
  EXPECT_EQ(wizard.state().watchdog, RadioPick::Second);
  EXPECT_EQ(wizard.state().btopt, RadioPick::First);
  wizard.Confirm();

  ob[3] = 0x00;  // same bits again: no selection changes, nothing acts
  wizard.Open();
  EXPECT_EQ(ob[3], 0x00);
  EXPECT_EQ(wizard.state().userText, "0xF5");
}

TEST_F(Wizard, CloseBoxKeepsImmediateChangesAndLosesBoxEdits) {
  choose("AT32F403CBT6");
  wizard.Open();
  wizard.ChooseReadProtectionOn();
  wizard.SetHidText(0, "12");
  wizard.Dismiss();
  EXPECT_EQ(ob[0], 0x00);
  EXPECT_EQ(ob[20], 0xFF);
}

}  // namespace
}  // namespace vx
