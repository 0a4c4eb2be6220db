/*
 * Checks how chip memory is laid out in 16-byte rows for display. The flash tests go from a plain
 * row count to a layout that ties rows to addresses and image offsets, then to the text of the
 * cells. The last flash test and the OTP tests drive a FakeConsole, whose view records rebuild
 * requests, so page visibility, log lines and checksums can be compared without a real window.
 */
#include "files/views.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace vx {
namespace {

using testing::FakeConsole;
using testing::ReferenceAcc;
using testing::ReferenceCrc;

constexpr uint32_t kFlash = 0x08000000;

TEST(FlashView, RowCounts) {
  struct Row {
    const char* what;
    // Both ends are inclusive, so first equal to last is one byte and still needs a row.
    uint32_t first, last;
    uint32_t rows;
  };
  // A partial row counts as a whole one: 17 bytes give 2. The count stops at 65536 rows, which is
  // 1 MiB / 16. The whole address space is 2^32 bytes, a size that wraps to 0 in 32 bits, yet it
  // must give the cap.
  const Row rows[] = {
      {"128 KB chip", kFlash, kFlash + 128 * 1024 - 1, 8192},
      {"768 KB chip", kFlash, kFlash + 768 * 1024 - 1, 49152},
      {"1 MiB chip", kFlash, kFlash + 1024 * 1024 - 1, 65536},
      {"2 MiB chip", kFlash, kFlash + 2048 * 1024 - 1, 65536},
      {"3 MiB chip", kFlash, kFlash + 3072 * 1024 - 1, 65536},
      {"1.5 MiB range: the first MiB", kFlash, kFlash + 1536 * 1024 - 1, 65536},
      {"one byte", kFlash, kFlash, 1},
      {"16 bytes", kFlash, kFlash + 15, 1},
      {"17 bytes", kFlash, kFlash + 16, 2},
      {"reversed", kFlash + 16, kFlash, 0},
      {"whole address space", 0, 0xFFFFFFFF, 65536},
  };
  for (const Row& row : rows) EXPECT_EQ(ViewRowCount(row.first, row.last), row.rows) << row.what;
}

TEST(FlashView, LayoutAddressesAndOffsets) {
  const FlashViewLayout chip128{kFlash, kFlash + 128 * 1024 - 1, kFlash};
  EXPECT_EQ(chip128.rows(), 8192u);
  EXPECT_EQ(chip128.rowAddress(0), kFlash);
  // 8191 * 16 = 0x1FFF0, the start of the last row.
  EXPECT_EQ(chip128.rowAddress(8191), 0x0801FFF0u);
  EXPECT_EQ(chip128.rowOffset(8191), 0x1FFF0u);

  const FlashViewLayout unaligned{kFlash + 0x1008, kFlash + 0x1017, kFlash};
  EXPECT_EQ(unaligned.rows(), 1u);  // 16 bytes from 0x1008: one row count, from the aligned row
  // The start is rounded down to a multiple of 16, so 0x1008 is listed from 0x1000.
  EXPECT_EQ(unaligned.rowAddress(0), kFlash + 0x1000);
  EXPECT_EQ(unaligned.rowOffset(0), 0x1000u);

  // Never beyond the image: a range that starts 32 bytes before its end lists two rows.
  const FlashViewLayout nearEnd{kFlash + 0x3FFFE0, kFlash + 0x4FFFFF, kFlash};
  EXPECT_EQ(nearEnd.rows(), 2u);
  EXPECT_EQ(nearEnd.rowOffset(1) + 16, kMemoryImageSize);
  // A start below the image base has no valid offset, so nothing is listed, even though the range
  // reaches into the image.
  const FlashViewLayout below{kFlash - 16, kFlash + 15, kFlash};
  EXPECT_EQ(below.rows(), 0u);
}

TEST(FlashView, RowTexts) {
  const uint8_t row[16] = {0x7F, 0x80, 0x1F, 0x20, 'A', 'z', 0x00, 0xFF, '~', '.', '0', 0x0A, 0xAB, 0x7E, 0x81, 'Q'};
  // Bytes 0x20 to 0x7F stand for themselves, 0x7F included; others become a dot.
  EXPECT_EQ(RowCharText(row), std::string("\x7f.. Az..~.0..~.Q"));
  const auto bytes = RowByteTexts(row);
  EXPECT_EQ(bytes[0], "7F");
  EXPECT_EQ(bytes[6], "00");
  EXPECT_EQ(bytes[12], "AB");
  EXPECT_EQ(RowAddressText(0x0801FFF0), "0x0801FFF0");
  EXPECT_EQ(RowAddressText(0), "0x00000000");
  // Column 0 holds the address and column 17 follows the bytes, so neither has a heading; columns
  // 1 to 16 show the column less one in hex.
  EXPECT_EQ(HeadingText(0), "");
  EXPECT_EQ(HeadingText(1), "  0");
  EXPECT_EQ(HeadingText(11), "  A");
  EXPECT_EQ(HeadingText(16), "  F");
  EXPECT_EQ(HeadingText(17), "");
}

TEST(FlashView, DomainTellsTheViewWhatToShow) {
  FakeConsole fake;
  ShowFlashView(fake.console, kFlash, kFlash + 0xFFFF);
  EXPECT_EQ(fake.view.flashRebuilds, (std::vector<std::pair<uint32_t, uint32_t>>{{kFlash, kFlash + 0xFFFF}}));
}

TEST(OtpView, PageAndRows) {
  struct Row {
    const char* what;
    uint8_t otpSupported;
    uint16_t eepSize;
    bool visible;
    // Pairs of start address and row count, unlike the flash pairs of first and last address.
    std::vector<std::pair<uint32_t, uint32_t>> rebuilds;
    std::size_t logLines;
  };
  // Here a partial row is dropped: 20 / 16 gives 1 and 15 / 16 gives 0. 8192 bytes stop at 256
  // rows, the 4096-byte image.
  const Row rows[] = {
      {"no OTP area", 0, 0, false, {}, 0},
      {"20 bytes: one row", 0, 20, true, {{0x08080000, 1}}, 0},
      {"below one row", 0, 15, true, {{0x08080000, 0}}, 0},
      {"supported: the data listing from 0", 1, 512, true, {{0, 32}}, 2},
      {"supported without an area", 1, 0, true, {{0, 0}}, 2},
      {"larger than the image", 0, 8192, true, {{0x08080000, 256}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeConsole fake;
    // Starts as the opposite of the expected value, so a call that leaves it untouched fails.
    fake.console.controls.otpPageVisible = !row.visible;
    fake.console.chip.otpSupported = row.otpSupported;
    fake.console.chip.eepSize = row.eepSize;
    ShowOtpView(fake.console);
    EXPECT_EQ(fake.console.controls.otpPageVisible, row.visible);
    EXPECT_EQ(fake.view.otpRebuilds, row.rebuilds);
    EXPECT_EQ(fake.console.infoLog.size(), row.logLines);
  }
}

TEST(OtpView, DataChecksums) {
  FakeConsole fake;
  Console& c = fake.console;
  c.chip.eepSize = 16;
  for (std::size_t i = 0; i < c.images.otp.size(); ++i) c.images.otp[i] = static_cast<uint8_t>(i + 1);
  ShowOtpData(c);
  const uint16_t crc = ReferenceCrc(c.images.otp.data(), 16);
  EXPECT_EQ(c.sums.otpCrc, crc);
  // The checksum is the 16-bit negated sum: 0x10000 - 0x88 = 0xFF78.
  EXPECT_EQ(c.sums.otpSum, 0xFF78);  // 1 + .. + 16 = 0x88
  EXPECT_EQ(c.infoLog, (std::vector<std::string>{strf("> 12:34:56 OTP Data CRC  Sum = 0x%04X", crc),
                                                 "> 12:34:56 OTP Data CheckSum = 0xFF78"}));
  EXPECT_TRUE(c.controls.otpPageVisible);

  c.chip.eepSize = 0;
  ShowOtpData(c);
  // With no bytes the CRC keeps its start value and the sum is 0, replacing the results of the
  // previous call.
  EXPECT_EQ(c.sums.otpCrc, 0xFFFF);
  EXPECT_EQ(c.sums.otpSum, 0);
  c.chip.eepSize = 5000;  // never beyond the 4096-byte image
  ShowOtpData(c);
  EXPECT_EQ(c.sums.otpSum, ReferenceAcc(c.images.otp.data(), 4096));
}

}  // namespace
}  // namespace vx
