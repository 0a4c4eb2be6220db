#include "core/settings.h"

#include "core/console.h"
#include "core/intconv.h"
#include "core/strf.h"
#include "core/settings_bits.h"

namespace vx {

namespace {

uint32_t Low32(const std::string& text) { return static_cast<uint32_t>(StrToInt64(text)); }

void SetBit(uint8_t& byte, uint8_t mask, bool on) {
  byte = static_cast<uint8_t>(on ? (byte | mask) : (byte & ~mask));
}

}  // namespace

std::string SerialText(const Console& console, uint32_t value) {
  return console.controls.serialDecimal ? strf("%u", value) : strf("0x%08X", value);
}

void GatherSettings(Console& console) {
  Controls& c = console.controls;
  ProgSettings& s = console.settings;

  if (c.interfaceVoltage == 0) {
    s.progOptions &= static_cast<uint8_t>(~prog_options::kInterfaceVoltage);
  } else {
    s.progOptions |= prog_options::kFiveVolt;
  }
  SetBit(s.progOptions, prog_options::kSkipOptionBytes, !c.programOptionBytesOn);
  SetBit(s.progOptions, prog_options::kProgramOtp, c.programOtpOn);
  s.programOptionBytes = c.programOptionBytesOn;

  SetBit(s.chipOptions, chip_options::kSerialBigEndian, c.serialBigEndian);
  SetBit(s.chipOptions, chip_options::kTrimHscClock, c.trimHscClock);

  s.autoDetect = SwitchByte(c.chipDetectionOn);

  s.insertSettle = static_cast<uint16_t>(ReadSpin(c.insertSettleMsText, kInsertSettleRange) / 30);
  s.removeSettle = static_cast<uint16_t>(ReadSpin(c.removeSettleMsText, kRemoveSettleRange) / 30);
  s.powerOnDelay = static_cast<uint8_t>(ReadSpin(c.powerOnDelayMsText, kPowerOnDelayRange) / 10);
  s.powerOffDelay = static_cast<uint8_t>(ReadSpin(c.powerOffDelayMsText, kPowerOffDelayRange) / 10);

  s.outputOptions = c.powerOffAfterProgramming ? 0 : output_options::kPowerStaysOn;
  s.outputOptions |= static_cast<uint8_t>(c.resetOutput & output_options::kResetOutput);
  if (c.runAfterProgramming) s.outputOptions |= output_options::kRunAfterProgramming;

  SetBit(s.blankOptions, blank_options::kStopWhenNotBlank, c.stopWhenNotBlank);
  s.extraOptions &= static_cast<uint8_t>(~extra_options::kClearedByGathering);
  SetBit(s.outputOptions, output_options::kRunThenShut, c.runThenShut);
  s.runShutTime = static_cast<uint16_t>(ReadSpin(c.runShutMsText, kRunShutRange) / 10);

  s.countLimitOn = SwitchByte(c.countLimitOn);
  s.countLimit = c.countLimitOn ? static_cast<uint32_t>(ReadSpin(c.countLimitText, kCountLimitRange)) : kNoCountLimit;
  if (s.countLimit == 0) {
    // A limit of 0 switches the limit off; UpdateCountLimitControls does the rest.
    c.countLimitOn = false;
    UpdateCountLimitControls(console);
  }

  s.serialWidth = 4;
  s.serialOn = SwitchByte(c.serialNumbersOn);
  s.serialStep = static_cast<uint16_t>(StrToInt(c.serialStepText));
  if (c.serialNumbersOn) {
    for (std::size_t i = 0; i < 4; ++i) s.serialStart[i] = Low32(c.serialStartText[i]);
    s.serialAddress = Low32(c.serialAddressText);
  } else {
    s.serialStart = {0, 0, 0, 0};
    s.serialAddress = kNoSerialAddress;
  }

  console.chip.rangeStart = console.chip.flashStart;
  console.chip.rangeEnd = console.chip.flashEnd;
}

void AdvanceSerialNumbers(Console& console, uint32_t count) {
  Controls& c = console.controls;
  if (!c.pcSerialNumbersOn || !c.serialNumbersOn) return;
  ProgSettings& s = console.settings;
  const uint32_t by = count * s.serialStep;
  for (std::size_t i = 0; i < 4; ++i) {
    s.serialStart[i] += by;
    c.serialStartText[i] = SerialText(console, s.serialStart[i]);
  }
  console.controlsChanged();
}

void UpdateSerialNumberControls(Console& console) {
  Controls& c = console.controls;
  c.serialControlsEnabled = c.serialNumbersOn;
  if (!c.serialNumbersOn) c.pcSerialNumbersOn = false;
  console.settings.serialOn = SwitchByte(c.serialNumbersOn);
  console.controlsChanged();
}

void UpdateCountLimitControls(Console& console) {
  Controls& c = console.controls;
  c.countLimitFieldEnabled = c.countLimitOn;
  console.settings.countLimitOn = SwitchByte(c.countLimitOn);
  console.controlsChanged();
}

void UpdateChipDetectionControls(Console& console) {
  console.controls.settleFieldsEnabled = console.controls.chipDetectionOn;
  console.controlsChanged();
}

void ReshowSerialNumbers(Console& console) {
  Controls& c = console.controls;
  uint32_t values[4];
  for (std::size_t i = 0; i < 4; ++i) values[i] = Low32(c.serialStartText[i]);
  for (std::size_t i = 0; i < 4; ++i) c.serialStartText[i] = SerialText(console, values[i]);
  console.controlsChanged();
}

}  // namespace vx
