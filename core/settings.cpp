#include "core/settings.h"

#include "core/console.h"
#include "core/intconv.h"
#include "core/strf.h"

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
    s.progOptions &= static_cast<uint8_t>(~0x03);
  } else {
    s.progOptions |= 0x01;
  }
  SetBit(s.progOptions, 0x20, !c.programOptionBytesOn);
  SetBit(s.progOptions, 0x10, c.programOtpOn);
  s.programOptionBytes = c.programOptionBytesOn ? 1 : 0;

  SetBit(s.chipOptions, 0x20, c.serialBigEndian);
  SetBit(s.chipOptions, 0x08, c.trimHscClock);

  s.autoDetect = c.chipDetectionOn ? 0x0F : 0;

  s.insertSettle = static_cast<uint16_t>(ReadSpin(c.insertSettleMsText, kInsertSettleRange) / 30);
  s.removeSettle = static_cast<uint16_t>(ReadSpin(c.removeSettleMsText, kRemoveSettleRange) / 30);
  s.powerOnDelay = static_cast<uint8_t>(ReadSpin(c.powerOnDelayMsText, kPowerOnDelayRange) / 10);
  s.powerOffDelay = static_cast<uint8_t>(ReadSpin(c.powerOffDelayMsText, kPowerOffDelayRange) / 10);

  s.outputOptions = c.powerOffAfterProgramming ? 0 : 0x30;
  s.outputOptions |= static_cast<uint8_t>(c.resetOutput & 3);
  if (c.runAfterProgramming) s.outputOptions |= 0x04;

  SetBit(s.blankOptions, 0x01, c.stopWhenNotBlank);
  s.extraOptions &= static_cast<uint8_t>(~0x80);
  SetBit(s.outputOptions, 0x80, c.runThenShut);
  s.runShutTime = static_cast<uint16_t>(ReadSpin(c.runShutMsText, kRunShutRange) / 10);

  s.countLimitOn = c.countLimitOn ? 0x0F : 0;
  s.countLimit =
      c.countLimitOn ? static_cast<uint32_t>(ReadSpin(c.countLimitText, kCountLimitRange)) : 0xFFFFFFFFu;
  if (s.countLimit == 0) {
    // A limit of 0 switches the limit off; UpdateCountLimitControls does the rest.
    c.countLimitOn = false;
    UpdateCountLimitControls(console);
  }

  s.serialWidth = 4;
  s.serialOn = c.serialNumbersOn ? 0x0F : 0;
  s.serialStep = static_cast<uint16_t>(StrToInt(c.serialStepText));
  if (c.serialNumbersOn) {
    for (std::size_t i = 0; i < 4; ++i) s.serialStart[i] = Low32(c.serialStartText[i]);
    s.serialAddress = Low32(c.serialAddressText);
  } else {
    s.serialStart = {0, 0, 0, 0};
    s.serialAddress = 0xFFFFFFFFu;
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
  console.settings.serialOn = c.serialNumbersOn ? 0x0F : 0;
  console.controlsChanged();
}

void UpdateCountLimitControls(Console& console) {
  Controls& c = console.controls;
  c.countLimitFieldEnabled = c.countLimitOn;
  console.settings.countLimitOn = c.countLimitOn ? 0x0F : 0;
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
