/*
 * Resets, repairs, sums and lists the option bytes held in console.images, where a value sits at
 * an even offset and its complement right after it. The resets also restore the address fields of
 * the target record. The sums are not refreshed by the other functions here, so a checksum rule
 * has to run after the last change to the bytes.
 */
#include "chips/optionbytes.h"

#include <string>

#include "core/strf.h"

namespace vx {

namespace {

// The flash and OTP ranges of a console that has just started (the record's own start
// values).
void SetAddressDefaults(TargetChip& chip) {
  const TargetChip start;
  chip.flashStart = start.flashStart;
  chip.flashEnd = start.flashEnd;
  chip.eepStart = start.eepStart;
  chip.eepEnd = start.eepEnd;
}

}  // namespace

void ResetStartupDefaults(Console& console) {
  auto& ob = console.images.optionBytes;
  ob.fill(0xFF);
  ob[0] = 0xA5;
  ob[1] = 0x5A;
  for (std::size_t i = 3; i <= 15; i += 2) ob[i] = 0x00;
  SetAddressDefaults(console.chip);
}

void ResetAt32Defaults(Console& console) {
  auto& ob = console.images.optionBytes;
  ob.fill(0xFF);
  ob[0] = 0xA5;
  // The cast trims the int that ~ yields: for 0xA5 it leaves 0x5A.
  for (std::size_t i = 0; i < 24; ++i) ob[2 * i + 1] = static_cast<uint8_t>(~ob[2 * i]);
  SetAddressDefaults(console.chip);
}

void FixComplements(Console& console) {
  auto& ob = console.images.optionBytes;
  for (std::size_t i = 0; i < 8; ++i) ob[2 * i + 1] = static_cast<uint8_t>(~ob[2 * i]);
}

// After either reset the sum is 0xA5 + 0x5A + 7 * 0x00 = 0x00FF, and its inverse 0xFF00.
void ChecksumFirstRule(Console& console) {
  const auto& ob = console.images.optionBytes;
  uint16_t sum = ob[0];
  for (std::size_t i = 1; i <= 15; i += 2) sum = static_cast<uint16_t>(sum + ob[i]);
  console.sums.obChecksum = sum;
  console.sums.obChecksumInv = static_cast<uint16_t>(sum ^ 0xFFFF);
}

// Complements play no part. After ResetAt32Defaults the sum is 0xA5 + 23 * 0xFF = 0x178E, and its
// inverse 0xE871.
void ChecksumSecondRule(Console& console) {
  const auto& ob = console.images.optionBytes;
  uint16_t sum = 0;
  for (std::size_t i = 0; i < 24; ++i) sum = static_cast<uint16_t>(sum + ob[2 * i]);
  console.sums.obChecksum = sum;
  console.sums.obChecksumInv = static_cast<uint16_t>(sum ^ 0xFFFF);
}

void ShowOptionByteSetting(Console& console) {
  const auto& ob = console.images.optionBytes;
  std::string values = console.text(Text::OptionByteSetting);
  for (std::size_t i = 0; i < 24; ++i) values += strf("%02X ", ob[2 * i]);
  std::string buffer = console.text(Text::OptionByteBuffer);
  for (std::size_t i = 0; i < 48; ++i) buffer += strf("%02X ", ob[i]);
  console.logInfo(values);
  console.logPlain("");
  console.logInfo(buffer);
}

void RunShowOptionBytes(Console& console) {
  if (console.controls.programOptionBytesVisible) ShowOptionByteSetting(console);
}

}  // namespace vx
