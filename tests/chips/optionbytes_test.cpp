#include "chips/optionbytes.h"

#include <gtest/gtest.h>

#include "fake_console.h"

namespace vx {
namespace {

using testing::FakeConsole;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(OptionBytes, StartupDefaultsListing) {
  FakeConsole fake;
  Console& c = fake.console;
  c.chip.flashEnd = 0x0801FFFF;
  c.chip.eepStart = 1;
  ResetStartupDefaults(c);
  ShowOptionByteSetting(c);
  ASSERT_EQ(c.infoLog.size(), 3u);
  EXPECT_EQ(c.infoLog[0], "> 12:34:56 Option Byte Setting: A5 " + Repeat("FF ", 23));
  EXPECT_EQ(c.infoLog[1], "");
  EXPECT_EQ(c.infoLog[2], "> 12:34:56 Option Byte Buffer: A5 5A " + Repeat("FF 00 ", 7) + Repeat("FF FF ", 16));
  for (std::size_t i = 48; i < 128; ++i) EXPECT_EQ(c.images.optionBytes[i], 0xFF) << i;
  EXPECT_EQ(c.chip.flashStart, 0x08000000u);
  EXPECT_EQ(c.chip.flashEnd, 0u);
  EXPECT_EQ(c.chip.eepStart, 0x08080000u);
  EXPECT_EQ(c.chip.eepEnd, 0x08080FFFu);
}

TEST(OptionBytes, At32DefaultsListing) {
  FakeConsole fake;
  Console& c = fake.console;
  c.images.optionBytes.fill(0x12);
  c.chip.flashEnd = 0x0801FFFF;
  ResetAt32Defaults(c);
  ShowOptionByteSetting(c);
  ASSERT_EQ(c.infoLog.size(), 3u);
  EXPECT_EQ(c.infoLog[0], "> 12:34:56 Option Byte Setting: A5 " + Repeat("FF ", 23));
  EXPECT_EQ(c.infoLog[2], "> 12:34:56 Option Byte Buffer: A5 5A " + Repeat("FF 00 ", 23));
  for (std::size_t i = 48; i < 128; ++i) EXPECT_EQ(c.images.optionBytes[i], 0xFF) << i;
  EXPECT_EQ(c.chip.flashEnd, 0u);
}

TEST(OptionBytes, ChecksumRules) {
  struct Row {
    const char* what;
    void (*reset)(Console&);
    bool enableRdp;
    void (*rule)(Console&);
    uint16_t sum;
  };
  const Row rows[] = {
      {"AT32 defaults, first rule", ResetAt32Defaults, false, ChecksumFirstRule, 0x00FF},
      {"start-up defaults, first rule", ResetStartupDefaults, false, ChecksumFirstRule, 0x00FF},
      {"AT32 defaults, second rule", ResetAt32Defaults, false, ChecksumSecondRule, 0x178E},
      {"RDP 0x00, first rule", ResetAt32Defaults, true, ChecksumFirstRule, 0x00FF},
      {"RDP 0x00, second rule", ResetAt32Defaults, true, ChecksumSecondRule, 0x178E - 0xA5},
      {"start-up defaults, second rule", ResetStartupDefaults, false, ChecksumSecondRule, 0xA5 + 7 * 0xFF + 16 * 0xFF},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeConsole fake;
    Console& c = fake.console;
    row.reset(c);
    if (row.enableRdp) {
      c.images.optionBytes[0] = 0x00;
      c.images.optionBytes[1] = 0xFF;
    }
    row.rule(c);
    EXPECT_EQ(c.sums.obChecksum, row.sum);
    EXPECT_EQ(c.sums.obChecksumInv, static_cast<uint16_t>(row.sum ^ 0xFFFF));
  }
}

TEST(OptionBytes, FirstRuleIgnoresValueBytesAndWraps) {
  FakeConsole fake;
  Console& c = fake.console;
  c.images.optionBytes.fill(0xFF);  // 9 x 0xFF in the first rule = 0x08F7
  ChecksumFirstRule(c);
  EXPECT_EQ(c.sums.obChecksum, 0x08F7);
  c.images.optionBytes[2] = 0x00;  // a value byte the first rule does not add
  c.images.optionBytes[16] = 0x00;
  ChecksumFirstRule(c);
  EXPECT_EQ(c.sums.obChecksum, 0x08F7);
  ChecksumSecondRule(c);
  EXPECT_EQ(c.sums.obChecksum, 22 * 0xFF);
  EXPECT_EQ(c.sums.obChecksumInv, 0xFFFF ^ (22 * 0xFF));
}

TEST(OptionBytes, FixComplementsTouchesPairsZeroToSevenOnly) {
  FakeConsole fake;
  auto& ob = fake.console.images.optionBytes;
  for (std::size_t i = 0; i < ob.size(); ++i) ob[i] = static_cast<uint8_t>(i * 7);
  ob[2] = 0x7F;
  const auto before = ob;
  FixComplements(fake.console);
  EXPECT_EQ(ob[3], 0x80);
  for (std::size_t i = 0; i < 16; i += 2) {
    EXPECT_EQ(ob[i], before[i]);
    EXPECT_EQ(ob[i + 1], static_cast<uint8_t>(~before[i])) << i;
  }
  for (std::size_t i = 16; i < ob.size(); ++i) EXPECT_EQ(ob[i], before[i]) << i;
}

TEST(OptionBytes, ShowCommandNeedsTheVisibleCheckBox) {
  FakeConsole fake;
  ResetAt32Defaults(fake.console);
  fake.console.controls.programOptionBytesVisible = false;
  RunShowOptionBytes(fake.console);
  EXPECT_TRUE(fake.console.infoLog.empty());
  fake.console.controls.programOptionBytesVisible = true;
  RunShowOptionBytes(fake.console);
  EXPECT_EQ(fake.console.infoLog.size(), 3u);
}

}  // namespace
}  // namespace vx
