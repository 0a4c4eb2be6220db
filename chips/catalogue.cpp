/*
 * Turns a chosen chip into the console's target record and into the defaults that go with it,
 * using a fixed table of series. A choice takes two steps in a set order. First ApplyChipSelection
 * writes codes, name and flash size into console.chip, called by the dialog model's Confirm or
 * directly. Then SetChipNameText compares the name with the one shown and, if it differs, runs
 * ApplyChipChange, which derives the address range from that flash size and resets option bytes,
 * flags and controls. The table also serves lookups by name and by series code.
 */
#include "chips/catalogue.h"

#include "chips/optionbytes.h"
#include "core/strf.h"

namespace vx {

const std::vector<ChipSeries>& ChipCatalogue() {
  // Built on the first call and kept until the program ends, so the row pointers that SeriesOfCode
  // hands out stay valid.
  static const std::vector<ChipSeries> catalogue = {
      {"AT32F403xx", 0x40,
       {"AT32F403CBT6", "AT32F403CCT6", "AT32F403CCU6", "AT32F403CEU6", "AT32F403CET6", "AT32F403CGT6",
        "AT32F403CGU6", "AT32F403RCT6", "AT32F403RET6", "AT32F403RGT6", "AT32F403VCT6", "AT32F403VET6",
        "AT32F403ZET6", "AT32F403VGT6", "AT32F403ZCT6", "AT32F403ZGT6"},
       48, Eopb0Box::F403, true, true},
      {"AT32F403A/407xx", 0x48,
       {"AT32F403AVCT7", "AT32F403ARCT7", "AT32F403ACCT7", "AT32F403ACCU7", "AT32F403AVET7", "AT32F403ARET7",
        "AT32F403ACET7", "AT32F403ACEU7", "AT32F403AVGT7", "AT32F403ARGT7", "AT32F403ACGT7", "AT32F403ACGU7",
        "AT32F407VCT7", "AT32F407RCT7", "AT32F407VET7", "AT32F407RET7", "AT32F407VGT7", "AT32F407RGT7"},
       48, Eopb0Box::F403, true, false},
      {"AT32F413xx", 0x50,
       {"AT32F413C8T6", "AT32F413C8T7", "AT32F413CCT6", "AT32F413CBT6", "AT32F413CBU7", "AT32F413KBU6",
        "AT32F413KCU6", "AT32F413RBT6", "AT32F413RCT7", "AT32FEBKC8T7"},
       48, Eopb0Box::F413, true, true},
      {"AT32F415xx", 0x60,
       {"AT32F415C8T7", "AT32F415CBT7", "AT32F415CCT7", "AT32F415K8T7", "AT32F415KCU7", "AT32F415KBU7",
        "AT32F415R8T7", "AT32F415RBT7", "AT32F415RCT7", "AT32F415R8T7-7", "AT32F415RBT7-7", "AT32F415RCT7-7"},
       16, Eopb0Box::None, false, false},
      {"AT32F421xx", 0x58,
       {"AT32F421C4T7", "AT32F421K4T7", "AT32F421K4U7", "AT32F421K4U7-4", "AT32F421F4U7", "AT32F421F4P7",
        "AT32F421C4P7", "AT32F421K6U7", "AT32F421K6U7-4", "AT32F421F6U7", "AT32F421F6P7", "AT32F421F8T7",
        "AT32F421F8T7", "AT32F421C6T7", "AT32F421K6T7", "AT32F421C8T7", "AT32F421K8T7", "AT32F421K8U7",
        "AT32F421K8U7-4", "AT32F421G8T7", "AT32F421G6U7", "AT32F421G4U7"},
       48, Eopb0Box::None, false, false},
  };
  return catalogue;
}

uint16_t FlashSizeKB(const std::string& name) {
  // The size letter follows the pin letter, and the F403A names are one character longer.
  // AT32F421C6T7 has '6' at position 9, giving 32; AT32F403AVCT7 has 'C' at position 10, giving
  // 256. A name shorter than the prefix simply compares unequal.
  const std::size_t pos = name.compare(0, 9, "AT32F403A") == 0 ? 10 : 9;
  if (name.size() <= pos) return 1024;
  switch (name[pos]) {
    case '4': return 16;
    case '6': return 32;
    case '8': return 64;
    case 'B': return 128;
    case 'C': return 256;
    case 'D': return 384;
    case 'E': return 512;
    case 'F': return 768;
    case 'G': return 1024;
    case 'I': return 2048;
    case 'K': return 3072;
    default: return 1024;
  }
}

const ChipSeries* SeriesOfCode(uint8_t code) {
  for (const ChipSeries& series : ChipCatalogue())
    if (series.code == code) return &series;
  return nullptr;
}

void TakeSeriesFacts(TargetChip& chip, const ChipSeries& series) {
  chip.optionByteCount = series.optionByteCount;
  // The record learns just whether there is an EOPB0 box. Which of the two it is stays in the row,
  // where the wizard looks it up by series code.
  chip.hasEopb0 = series.eopb0 != Eopb0Box::None;
  chip.hasBankKey = series.bankKey;
  chip.hasHid = series.hid;
}

std::optional<std::pair<int, int>> FindChip(const std::string& name) {
  const auto& catalogue = ChipCatalogue();
  for (std::size_t s = 0; s < catalogue.size(); ++s) {
    const auto& chips = catalogue[s].chips;
    for (std::size_t i = 0; i < chips.size(); ++i) {
      // AT32F421F8T7 stands in its list twice, at 11 and 12; the search stops at the first and
      // returns (4, 11).
      if (chips[i] == name) return std::make_pair(static_cast<int>(s), static_cast<int>(i));
    }
  }
  return std::nullopt;
}

// Codes come from the list position and the flash size from the text, so an edited text changes
// one without the other: series 4, chip 13 with the text AT32F421C8T7 gives code 0x58, index 13
// and 64 KB. Positions outside the table leave the console untouched.
void ApplyChipSelection(Console& console, int series, int chipIndex, const std::string& selectedText) {
  const auto& catalogue = ChipCatalogue();
  // The dialog always has a series and a chip selected; anything else is no selection.
  if (series < 0 || static_cast<std::size_t>(series) >= catalogue.size() || chipIndex < 0 ||
      static_cast<std::size_t>(chipIndex) >= catalogue[static_cast<std::size_t>(series)].chips.size()) {
    return;
  }
  TargetChip& chip = console.chip;
  ProgSettings& settings = console.settings;

  settings.progOptions = 0;
  settings.blankOptions = 0;
  // Nothing later in the selection sets these two again, so the chip-change step hides the OTP
  // controls.
  chip.otpSupported = false;
  chip.eepSize = 0;

  settings.deviceFlags |= device_flags::kSetForEveryChip;
  settings.chipOptions &= static_cast<uint8_t>(~chip_options::kClearedByChipChoice);
  chip.familyCode = kAt32FamilyCode;
  // Opens the gate that ApplyChipChange and OpenOptionByteWizard check first.
  chip.chipSelected = true;

  chip.chipName = selectedText;
  const ChipSeries& row = catalogue[static_cast<std::size_t>(series)];
  chip.seriesCode = row.code;
  // The index must fit one byte; the longest list now has 22 chips.
  chip.chipIndex = static_cast<uint8_t>(chipIndex);
  chip.flashSizeKB = FlashSizeKB(selectedText);
  TakeSeriesFacts(chip, row);
}

void SetChipNameText(Console& console, const std::string& text) {
  // Choosing the same name again therefore keeps the loaded image and the edited option bytes.
  if (console.controls.chipNameText == text) return;
  // Stored before the chip-change step, whose log line reads it. The notification below is also
  // needed while no chip is selected, because ApplyChipChange then returns before sending its own.
  console.controls.chipNameText = text;
  console.controlsChanged();
  ApplyChipChange(console);
}

void ApplyChipChange(Console& console) {
  TargetChip& chip = console.chip;
  if (!chip.chipSelected) return;
  Controls& controls = console.controls;
  ProgSettings& settings = console.settings;
  const TargetChip start;  // the record's own start values

  chip.savedFlashKB = chip.flashSizeKB;

  if (console.view) console.view->flashViewCleared();
  // An image has to be loaded after this step; one marked as loaded earlier no longer counts.
  console.values.imageLoaded = false;

  controls.optionByteButtonVisible = true;
  controls.enableReadProtectionVisible = false;
  controls.enableReadProtection = false;
  controls.trimHscClockVisible = false;

  console.logInfo(console.format(Text::ChipSelected, controls.chipNameText.c_str()));

  // Has to run before flashEnd is computed below, since it also puts the address fields back to
  // their start values.
  ResetAt32Defaults(console);

  settings.chipOptions &= static_cast<uint8_t>(~chip_options::kClearedByChipChange);
  controls.interfaceVoltage = 0;
  controls.interfaceVoltageEnabled = true;
  controls.flashSizeText = strf("%d KB.", static_cast<int>(chip.flashSizeKB));
  // A plain assignment, unlike the |= in ApplyChipSelection: other device flags are dropped here.
  settings.deviceFlags = device_flags::kSetForEveryChip;
  settings.extraOptions = extra_options::kAfterChipChange;

  chip.flashStart = start.flashStart;
  chip.sectorSize = start.sectorSize;
  chip.sectorCount = chip.flashSizeKB;
  // The last address inside the flash, not the one after it: with 0x8000 bytes it is flashStart +
  // 0x7FFF. The working range then covers the whole flash, replacing a narrower one set for the
  // previous chip.
  chip.flashEnd = chip.flashStart + chip.flashBytes() - 1u;
  chip.rangeStart = chip.flashStart;
  chip.rangeEnd = chip.flashEnd;

  const bool otp = chip.otpSupported;
  // The page starts hidden even for a chip with OTP; the box and the menus follow the chip.
  controls.otpPageVisible = false;
  controls.programOtpVisible = otp;
  controls.programOtpOn = false;
  controls.otpMenusVisible = otp;

  console.controlsChanged();
}

void OpenChipDialog(Console& console) {
  console.values.projectFlags = 0;
  if (console.view) console.view->chipDialog();
  // Reads the record, so a choice takes effect here only if Confirm has run by the time
  // chipDialog() returns. If the name is unchanged, nothing is reset.
  SetChipNameText(console, console.chip.chipName);
  Controls& controls = console.controls;
  // Written after SetChipNameText, because the chip-change step sets the same text in another
  // form: "32 KB." becomes "32K".
  controls.flashSizeText = strf("%dK", static_cast<int>(console.chip.flashSizeKB));
  controls.otpSizeText =
      console.chip.eepSize > 0 ? strf("%dByte", static_cast<int>(console.chip.eepSize)) : std::string("NILL");
  console.controlsChanged();
}

void OpenOptionByteWizard(Console& console) {
  if (!console.chip.chipSelected) return;
  if (console.view) console.view->optionByteWizard();
}

ChipSelectModel::ChipSelectModel(Console& console) : console_(console) {}

void ChipSelectModel::Open() {
  seriesItems_.clear();
  for (const auto& series : ChipCatalogue()) seriesItems_.emplace_back(series.name);
  ChooseSeries(0);
}

void ChipSelectModel::ChooseSeries(int series) {
  const auto& catalogue = ChipCatalogue();
  if (series < 0 || static_cast<std::size_t>(series) >= catalogue.size()) return;
  series_ = series;
  chipItems_ = catalogue[static_cast<std::size_t>(series)].chips;
  chip_ = 0;
  // Relies on every series row holding at least one chip. Text typed by the operator is replaced.
  selectedText_ = chipItems_[0];
}

void ChipSelectModel::ChooseChipAt(int chip) {
  if (chip < 0 || static_cast<std::size_t>(chip) >= chipItems_.size()) return;
  chip_ = chip;
  selectedText_ = chipItems_[static_cast<std::size_t>(chip)];
}

// The series and chip positions stay at the last pick, so Confirm combines their codes with this
// text.
void ChipSelectModel::SetSelectionText(const std::string& text) { selectedText_ = text; }

// Fills the target record alone; the name text and the chip-change step are left to the caller.
void ChipSelectModel::Confirm() { ApplyChipSelection(console_, series_, chip_, selectedText_); }

}  // namespace vx
