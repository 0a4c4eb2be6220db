#include "chips/catalogue.h"

#include <gtest/gtest.h>

#include <set>

#include "chips/optionbytes.h"
#include "fake_console.h"

namespace vx {
namespace {

using testing::ChooseChipInDialog;
using testing::FakeConsole;

TEST(Catalogue, SeriesTable) {
  struct Row {
    const char* name;
    uint8_t code;
    std::size_t count;
    uint8_t optionBytes;
    Eopb0Box eopb0;
    bool bankKey, hid;
    const char* firstChip;
    const char* lastChip;
  };
  const Row rows[] = {
      {"AT32F403xx", 0x40, 16, 48, Eopb0Box::F403, true, true, "AT32F403CBT6", "AT32F403ZGT6"},
      {"AT32F403A/407xx", 0x48, 18, 48, Eopb0Box::F403, true, false, "AT32F403AVCT7", "AT32F407RGT7"},
      {"AT32F413xx", 0x50, 10, 48, Eopb0Box::F413, true, true, "AT32F413C8T6", "AT32FEBKC8T7"},
      {"AT32F415xx", 0x60, 12, 16, Eopb0Box::None, false, false, "AT32F415C8T7", "AT32F415RCT7-7"},
      {"AT32F421xx", 0x58, 22, 48, Eopb0Box::None, false, false, "AT32F421C4T7", "AT32F421G4U7"},
  };
  const auto& catalogue = ChipCatalogue();
  ASSERT_EQ(catalogue.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const ChipSeries& s = catalogue[i];
    EXPECT_STREQ(s.name, rows[i].name);
    EXPECT_EQ(s.code, rows[i].code);
    ASSERT_EQ(s.chips.size(), rows[i].count);
    EXPECT_EQ(s.optionByteCount, rows[i].optionBytes);
    EXPECT_EQ(s.eopb0, rows[i].eopb0);
    EXPECT_EQ(s.bankKey, rows[i].bankKey);
    EXPECT_EQ(s.hid, rows[i].hid);
    EXPECT_EQ(s.chips.front(), rows[i].firstChip);
    EXPECT_EQ(s.chips.back(), rows[i].lastChip);
  }
}

TEST(Catalogue, ChipOrderIsBinding) {
  struct Row {
    int series, index;
    const char* name;
  };
  const Row rows[] = {
      {0, 4, "AT32F403CET6"},   {0, 12, "AT32F403ZET6"}, {0, 13, "AT32F403VGT6"},  {1, 3, "AT32F403ACCU7"},
      {1, 12, "AT32F407VCT7"},  {2, 3, "AT32F413CBT6"},  {2, 8, "AT32F413RCT7"},   {3, 9, "AT32F415R8T7-7"},
      {4, 3, "AT32F421K4U7-4"}, {4, 11, "AT32F421F8T7"}, {4, 12, "AT32F421F8T7"}, {4, 13, "AT32F421C6T7"},
      {4, 19, "AT32F421G8T7"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ChipCatalogue()[static_cast<std::size_t>(row.series)].chips[static_cast<std::size_t>(row.index)],
              row.name)
        << row.series << "/" << row.index;
  }
  // The only repeated name is AT32F421F8T7; FindChip gives its first place.
  std::set<std::string> names;
  int repeats = 0;
  for (const auto& s : ChipCatalogue()) {
    for (const auto& c : s.chips) repeats += names.insert(c).second ? 0 : 1;
  }
  EXPECT_EQ(repeats, 1);
  EXPECT_EQ(FindChip("AT32F421F8T7"), std::make_pair(4, 11));
  EXPECT_EQ(FindChip("AT32F403AVCT7"), std::make_pair(1, 0));
  EXPECT_EQ(FindChip("AT32F999"), std::nullopt);
}

TEST(Catalogue, FlashSizeRule) {
  struct Row {
    const char* name;
    uint16_t kb;
  };
  const Row rows[] = {
      {"AT32F403AVCT7", 256}, {"AT32F403CBT6", 128}, {"AT32F421K4U7-4", 16}, {"AT32FEBKC8T7", 64},
      {"AT32F421C6T7", 32},   {"AT32F403ZGT6", 1024}, {"AT32F403CET6", 512}, {"AT32F403ACGU7", 1024},
      {"XXXXXXXXXD", 384},    {"XXXXXXXXXF", 768},   {"XXXXXXXXXI", 2048},   {"XXXXXXXXXK", 3072},
      {"AT32F403AxD", 384},   // position 10 after "AT32F403A"
      {"AT32F403A", 1024},    // too short for position 10
      {"AT32F403", 1024},     // too short for position 9
      {"", 1024},
      {"AT32F403cbt6", 1024}, // letters are upper case
      {"AT32F403CZT6", 1024}, // unknown letter
  };
  for (const Row& row : rows) EXPECT_EQ(FlashSizeKB(row.name), row.kb) << row.name;
}

TEST(ChipSelection, ApplyFillsTheTargetFields) {
  struct Row {
    const char* name;
    uint8_t series;
    uint8_t index;
    uint16_t kb;
    uint8_t optionBytes;
    uint8_t eopb0, bankKey, hid;
  };
  const Row rows[] = {
      {"AT32F403AVCT7", 0x48, 0, 256, 48, 1, 1, 0},
      {"AT32F421G4U7", 0x58, 21, 16, 48, 0, 0, 0},
      {"AT32F403CBT6", 0x40, 0, 128, 48, 1, 1, 1},
      {"AT32F413RCT7", 0x50, 8, 256, 48, 1, 1, 1},
      {"AT32F415RCT7-7", 0x60, 11, 256, 16, 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeConsole fake;
    Console& c = fake.console;
    c.settings.progOptions = 0x55;
    c.settings.blankOptions = 0x11;
    c.settings.deviceFlags = 0x01;
    c.settings.chipOptions = 0xFC;
    c.chip.otpSupported = true;
    c.chip.eepSize = 512;
    const auto found = FindChip(row.name);
    ASSERT_TRUE(found);
    ApplyChipSelection(c, found->first, found->second, row.name);
    EXPECT_EQ(c.chip.chipName, row.name);
    EXPECT_EQ(c.chip.familyCode, 0x2E);
    EXPECT_EQ(c.chip.seriesCode, row.series);
    EXPECT_EQ(c.chip.chipIndex, row.index);
    EXPECT_EQ(c.chip.flashSizeKB, row.kb);
    EXPECT_EQ(c.chip.optionByteCount, row.optionBytes);
    EXPECT_EQ(c.chip.hasEopb0, row.eopb0);
    EXPECT_EQ(c.chip.hasBankKey, row.bankKey);
    EXPECT_EQ(c.chip.hasHid, row.hid);
    EXPECT_TRUE(c.chip.chipSelected);
    EXPECT_EQ(c.chip.eepSize, 0);
    EXPECT_FALSE(c.chip.otpSupported);
    EXPECT_EQ(c.settings.progOptions, 0);
    EXPECT_EQ(c.settings.blankOptions, 0);
    EXPECT_EQ(c.settings.deviceFlags, 0x81);
    EXPECT_EQ(c.settings.chipOptions, 0x7C);
  }
}

TEST(ChipSelection, SecondIndexOfARepeatedNameIsSent) {
  FakeConsole fake;
  ApplyChipSelection(fake.console, 4, 12, "AT32F421F8T7");
  EXPECT_EQ(fake.console.chip.chipIndex, 12);
  EXPECT_EQ(fake.console.chip.flashSizeKB, 64);
}

TEST(ChipSelection, TypedNameChangesNameAndSizeButNotCodes) {
  FakeConsole fake;
  ChipSelectModel dialog(fake.console);
  dialog.Open();
  dialog.ChooseSeries(2);
  dialog.ChooseChipAt(3);
  dialog.SetSelectionText("MYCHIP-XXK");
  dialog.Confirm();
  EXPECT_EQ(fake.console.chip.chipName, "MYCHIP-XXK");
  EXPECT_EQ(fake.console.chip.flashSizeKB, 3072);
  EXPECT_EQ(fake.console.chip.seriesCode, 0x50);
  EXPECT_EQ(fake.console.chip.chipIndex, 3);
}

TEST(ChipSelectModel, OpensOnTheFirstSeriesAndChip) {
  FakeConsole fake;
  ChipSelectModel dialog(fake.console);
  dialog.Open();
  dialog.ChooseSeries(4);
  dialog.ChooseChipAt(7);
  dialog.Open();  // reopened: whatever was chosen before
  EXPECT_EQ(dialog.seriesItems(),
            (std::vector<std::string>{"AT32F403xx", "AT32F403A/407xx", "AT32F413xx", "AT32F415xx", "AT32F421xx"}));
  EXPECT_EQ(dialog.series(), 0);
  EXPECT_EQ(dialog.chip(), 0);
  EXPECT_EQ(dialog.chipItems().size(), 16u);
  EXPECT_EQ(dialog.selectedText(), "AT32F403CBT6");

  dialog.ChooseSeries(3);
  EXPECT_EQ(dialog.chipItems().size(), 12u);
  EXPECT_EQ(dialog.selectedText(), "AT32F415C8T7");
  dialog.ChooseChipAt(2);
  EXPECT_EQ(dialog.selectedText(), "AT32F415CCT7");
  dialog.ChooseChipAt(12);  // no such item: nothing selected anew
  dialog.ChooseSeries(5);
  EXPECT_EQ(dialog.series(), 3);
  EXPECT_EQ(dialog.chip(), 2);
  EXPECT_EQ(dialog.selectedText(), "AT32F415CCT7");
}

TEST(ChipSelectModel, DoubleClickAppliesAndCancelKeepsIt) {
  FakeConsole fake;
  ChipSelectModel dialog(fake.console);
  fake.view.onChipDialog = [&] {
    dialog.Open();
    dialog.ChooseSeries(1);
    dialog.ChooseChipAt(4);
    dialog.Confirm();        // the chip list's double click
    dialog.ChooseChipAt(5);  // then Cancel: no apply
  };
  OpenChipDialog(fake.console);
  EXPECT_EQ(fake.console.chip.chipName, "AT32F403AVET7");
  EXPECT_EQ(fake.console.chip.chipIndex, 4);
  EXPECT_EQ(fake.console.controls.chipNameText, "AT32F403AVET7");
  EXPECT_EQ(fake.console.controls.flashSizeText, "512K");
}

TEST(ChipChange, AfterTheChipButton) {
  FakeConsole fake;
  Console& c = fake.console;
  ResetStartupDefaults(c);
  c.values.projectFlags = 3;
  c.values.imageLoaded = true;
  c.controls.interfaceVoltage = 1;
  c.controls.interfaceVoltageEnabled = false;
  c.controls.enableReadProtection = true;
  c.controls.enableReadProtectionVisible = true;
  c.controls.trimHscClockVisible = true;
  c.controls.optionByteButtonVisible = false;
  c.controls.otpPageVisible = true;
  c.controls.programOtpOn = true;
  c.controls.programOtpVisible = true;
  c.controls.otpMenusVisible = true;
  c.settings.deviceFlags = 0x8F;
  c.settings.extraOptions = 7;

  ChooseChipInDialog(fake, "AT32F413RCT7");

  EXPECT_EQ(c.values.projectFlags, 0);
  EXPECT_TRUE(fake.logHas("> 12:34:56 Chip \"AT32F413RCT7\" has been selected!"));
  EXPECT_EQ(c.controls.chipNameText, "AT32F413RCT7");
  EXPECT_EQ(c.controls.flashSizeText, "256K");
  EXPECT_EQ(c.controls.otpSizeText, "NILL");
  EXPECT_FALSE(c.values.imageLoaded);
  EXPECT_EQ(fake.view.flashClears, 1);
  EXPECT_EQ(c.chip.savedFlashKB, 256);
  EXPECT_EQ(c.chip.flashStart, 0x08000000u);
  EXPECT_EQ(c.chip.flashEnd, 0x0803FFFFu);
  EXPECT_EQ(c.chip.rangeStart, 0x08000000u);
  EXPECT_EQ(c.chip.rangeEnd, 0x0803FFFFu);
  EXPECT_EQ(c.chip.sectorSize, 1024);
  EXPECT_EQ(c.chip.sectorCount, 256);
  EXPECT_EQ(c.chip.eepStart, 0x08080000u);
  EXPECT_EQ(c.chip.eepEnd, 0x08080FFFu);
  EXPECT_EQ(c.images.optionBytes[0], 0xA5);
  EXPECT_EQ(c.images.optionBytes[1], 0x5A);
  EXPECT_EQ(c.images.optionBytes[3], 0x00);
  EXPECT_EQ(c.images.optionBytes[17], 0x00);  // a pair above 7 now valid: AT32 defaults
  EXPECT_EQ(c.controls.interfaceVoltage, 0);
  EXPECT_TRUE(c.controls.interfaceVoltageEnabled);
  EXPECT_TRUE(c.controls.optionByteButtonVisible);
  EXPECT_FALSE(c.controls.enableReadProtection);
  EXPECT_FALSE(c.controls.enableReadProtectionVisible);
  EXPECT_FALSE(c.controls.trimHscClockVisible);
  EXPECT_FALSE(c.controls.otpPageVisible);
  EXPECT_FALSE(c.controls.programOtpOn);
  EXPECT_FALSE(c.controls.programOtpVisible);
  EXPECT_FALSE(c.controls.otpMenusVisible);
  EXPECT_EQ(c.settings.deviceFlags, 0x80);
  EXPECT_EQ(c.settings.extraOptions, 2);
  EXPECT_EQ(c.settings.chipOptions, 0x70);  // 0x7C without bits 2, 3 and 7
}

TEST(ChipChange, FromAProjectLoadLeavesTheLongLabel) {
  FakeConsole fake;
  ApplyChipSelection(fake.console, 0, 15, "AT32F403ZGT6");
  SetChipNameText(fake.console, "AT32F403ZGT6");
  EXPECT_EQ(fake.console.controls.flashSizeText, "1024 KB.");
  EXPECT_EQ(fake.console.chip.flashEnd, 0x080FFFFFu);
}

TEST(ChipChange, RechoosingTheShownChipKeepsImageAndOptionBytes) {
  FakeConsole fake;
  Console& c = fake.console;
  ChooseChipInDialog(fake, "AT32F403AVCT7");
  c.values.imageLoaded = true;
  c.images.optionBytes[0] = 0x00;
  c.settings.progOptions = 9;
  ChooseChipInDialog(fake, "AT32F403AVCT7");
  EXPECT_TRUE(c.values.imageLoaded);
  EXPECT_EQ(c.images.optionBytes[0], 0x00);
  EXPECT_EQ(c.settings.progOptions, 0);  // the OK step ran again
  EXPECT_EQ(fake.view.flashClears, 1);
}

TEST(ChipChange, CancellingTheFirstDialogChoosesNothing) {
  FakeConsole fake;
  Console& c = fake.console;
  ResetStartupDefaults(c);
  const auto before = c.images.optionBytes;
  OpenChipDialog(c);  // the dialog closes with Cancel
  EXPECT_EQ(c.controls.chipNameText, "");
  EXPECT_EQ(c.controls.flashSizeText, "128K");
  EXPECT_EQ(c.controls.otpSizeText, "NILL");
  EXPECT_FALSE(c.chip.chipSelected);
  EXPECT_EQ(c.images.optionBytes, before);
  EXPECT_TRUE(c.infoLog.empty());
  EXPECT_EQ(fake.view.flashClears, 0);
}

TEST(ChipChange, Af415AfterAnotherSeriesHasSixteenOptionBytes) {
  FakeConsole fake;
  ChooseChipInDialog(fake, "AT32F403CBT6");
  ChooseChipInDialog(fake, "AT32F415KBU7");
  EXPECT_EQ(fake.console.chip.optionByteCount, 16);
  EXPECT_EQ(fake.console.chip.seriesCode, 0x60);
  EXPECT_EQ(fake.console.chip.chipIndex, 5);
}

TEST(OptionByteButton, OpensTheWizardOnlyWithAChip) {
  FakeConsole fake;
  OpenOptionByteWizard(fake.console);
  EXPECT_EQ(fake.view.wizardOpenings, 0);
  ChooseChipInDialog(fake, "AT32F421C8T7");
  OpenOptionByteWizard(fake.console);
  EXPECT_EQ(fake.view.wizardOpenings, 1);
}

}  // namespace
}  // namespace vx
