/*
 * Checks project files from both sides: the bytes a save writes, and the console a load leaves
 * behind. Most tests make a Job, choose a chip, fill its image and save into a temporary folder;
 * then they load the file into a second console, or damage its bytes and look at the result code,
 * message and log. The offsets used throughout come from one layout: a 354-byte header, a
 * 2049-byte pad, the sections CFG, MFM and EEP, a four-byte sum and 256 more bytes. An edit meant
 * to get past the sum check has to repair the sum afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/strf.h"
#include "files/project.h"
#include "tests/objfile/size_limit.h"
#include "tests/project/project_fixture.h"

namespace vx::test {
namespace {

// 354 header bytes plus 2049 pad bytes.
constexpr std::size_t kTagCfg = 2403;
// 2403 plus three tag letters, one key byte and 1024 configuration bytes.
constexpr std::size_t kTagMfm = 3431;

// Each entry ends in a newline, so a search text that ends in "\n" also proves that the log line
// stops there.
std::string LogText(const Console& c) {
  std::string all;
  for (const std::string& l : c.infoLog) all += l + "\n";
  return all;
}

// Saves a job of the given chip and returns the file's path.
std::string SaveJob(Job& job, const TempDir& dir, const std::string& name) {
  // EXPECT and not ASSERT: the fatal form returns without a value, which a function returning a
  // string cannot do. After a failed save the path still comes back.
  const std::string path = dir.file(name);
  EXPECT_TRUE(SaveProject(job.console, path));
  return path;
}

// ---------------------------------------------------------------------------
// Round trips: what a job holds comes back when its project is loaded into a
// console that shows another chip.

struct RoundTripCase {
  const char* what;
  // Null leaves both the choice of chip and the filling of the image to edit.
  const char* chip;
  // Runs after the chip and image are set and before the save, so it has the last word on what is
  // stored.
  std::function<void(Job&)> edit;
  std::function<void(const Job& saved, const Job& loaded)> check;
};

// Each row is saved from one console and checked in another that showed AT32F403CBT6. A row with
// an empty edit checks what a job holds after the chip choice and the image fill alone.
const RoundTripCase kRoundTrips[] = {
    {"chip, image and product name", "AT32F413RCT7", [](Job&) {},
     [](const Job& s, const Job& l) {
       const TargetChip& t = l.console.chip;
       EXPECT_EQ(t.chipName, "AT32F413RCT7");
       EXPECT_EQ(l.console.controls.chipNameText, "AT32F413RCT7");
       EXPECT_EQ(t.familyCode, 0x2E);
       EXPECT_EQ(t.seriesCode, 0x50);
       EXPECT_EQ(t.chipIndex, 8);
       EXPECT_EQ(t.flashSizeKB, 256);
       EXPECT_EQ(t.flashStart, 0x08000000u);
       // 0x08000000 + 256 * 1024 - 1; the end addresses are inclusive.
       EXPECT_EQ(t.flashEnd, 0x0803FFFFu);
       EXPECT_TRUE(t.chipSelected);
       EXPECT_TRUE(l.console.values.imageLoaded);
       // The image now comes from a project, so the object-file mark is off and the file range
       // below spans the chip's whole flash.
       EXPECT_FALSE(l.console.values.imageFromObjectFile);
       EXPECT_EQ(l.console.values.fileStart, 0x08000000u);
       EXPECT_EQ(l.console.values.fileEnd, 0x0803FFFFu);
       EXPECT_EQ(l.console.controls.productNameText, "app.hex");
       EXPECT_EQ(l.console.controls.statusPanel[2], "app.hex");
       EXPECT_EQ(l.console.values.modelName, "VexlonXXX");
       // The comparison stops at 256 KiB because the file carries the chip's flash and not the
       // rest of the console's larger image.
       EXPECT_TRUE(std::equal(s.console.images.memory.begin(), s.console.images.memory.begin() + 256 * 1024,
                              l.console.images.memory.begin()));
       EXPECT_EQ(l.console.sums.flashSum, s.console.sums.flashSum);
     }},
    {"programming settings", "AT32F403CBT6",
     [](Job& j) {
       Controls& c = j.console.controls;
       c.chipDetectionOn = false;
       c.insertSettleMsText = "600";
       c.removeSettleMsText = "900";
       c.powerOffAfterProgramming = false;
       c.resetOutput = 2;
       c.runAfterProgramming = true;
       c.runThenShut = true;
       c.runShutMsText = "730";
       c.stopWhenNotBlank = true;
       c.programOptionBytesOn = false;
       c.powerOnDelayMsText = "250";
       c.interfaceVoltage = 1;
     },
     [](const Job&, const Job& l) {
       const Controls& c = l.console.controls;
       EXPECT_FALSE(c.chipDetectionOn);
       EXPECT_FALSE(c.settleFieldsEnabled);  // UpdateChipDetectionControls ran
       EXPECT_EQ(c.insertSettleMsText, "600");
       EXPECT_EQ(c.removeSettleMsText, "900");
       EXPECT_FALSE(c.powerOffAfterProgramming);
       EXPECT_EQ(c.resetOutput, 2);
       EXPECT_TRUE(c.runAfterProgramming);
       EXPECT_TRUE(c.runThenShut);
       EXPECT_EQ(c.runShutMsText, "730");
       EXPECT_TRUE(c.stopWhenNotBlank);
       EXPECT_FALSE(c.programOptionBytesOn);
       EXPECT_EQ(c.powerOnDelayMsText, "250");
       EXPECT_EQ(c.interfaceVoltage, 1);  // the chip change set 3.3V; the project's 5.0V wins
     }},
    {"power-off delay of 120 ms", "AT32F403CBT6",
     [](Job& j) { j.console.controls.powerOffDelayMsText = "120"; },
     [](const Job&, const Job& l) {
       // The record counts in steps of 10 ms: the text "120" is stored as 12 and has to be
       // multiplied back for the field.
       EXPECT_EQ(l.console.settings.powerOffDelay, 12);
       EXPECT_EQ(l.console.controls.powerOffDelayMsText, "120");
     }},
    {"option bytes", "AT32F403CBT6",
     [](Job& j) {
       // The first three pairs hold a value and its complement, such as 0x12 and 0xED. Bytes 40
       // and 100 are set without a partner, so the file has to carry the bytes as they are and may
       // not rebuild pairs.
       auto& ob = j.console.images.optionBytes;
       ob[0] = 0x00;
       ob[1] = 0xFF;
       ob[4] = 0x12;
       ob[5] = 0xED;
       ob[16] = 0xFE;
       ob[17] = 0x01;
       ob[40] = 0x77;
       ob[100] = 0x33;
     },
     [](const Job& s, const Job& l) {
       EXPECT_EQ(l.console.images.optionBytes, s.console.images.optionBytes);
       EXPECT_EQ(l.console.sums.obChecksum, s.console.sums.obChecksum);
       // The XOR keeps the expected value within 16 bits; ~ would work on a promoted int and set
       // the upper bits as well.
       EXPECT_EQ(l.console.sums.obChecksumInv, s.console.sums.obChecksum ^ 0xFFFF);
     }},
    {"serial numbers, decimal display, little-endian", "AT32F403CBT6",
     [](Job& j) {
       Controls& c = j.console.controls;
       c.serialNumbersOn = true;
       c.serialStartText = {"0x80000001", "0x40000100", "0x80000100", "0xC0000100"};
       c.serialStepText = "0x10";
       c.serialAddressText = "0x08002000";
       c.serialDecimal = true;
       c.serialBigEndian = false;
     },
     [](const Job&, const Job& l) {
       const Controls& c = l.console.controls;
       EXPECT_TRUE(c.serialNumbersOn);
       EXPECT_TRUE(c.serialControlsEnabled);
       // The step was typed as "0x10" and comes back as "16": the display setting governs the step
       // and the start values, while the address below stays hexadecimal.
       EXPECT_EQ(c.serialStepText, "16");
       EXPECT_TRUE(c.serialDecimal);
       EXPECT_FALSE(c.serialBigEndian);
       // Channel 1 unsigned like the others, not as a negative number.
       EXPECT_EQ(c.serialStartText[0], "2147483649");
       EXPECT_EQ(c.serialStartText[1], "1073742080");
       EXPECT_EQ(c.serialStartText[2], "2147483904");
       EXPECT_EQ(c.serialStartText[3], "3221225728");
       EXPECT_EQ(c.serialAddressText, "0x08002000");
       const ProgSettings& s = l.console.settings;
       // The record's on state is 0x0F and not 1, so the exact value is compared.
       EXPECT_EQ(s.serialOn, 0x0F);
       EXPECT_EQ(s.serialStep, 0x10);
       EXPECT_EQ(s.serialAddress, 0x08002000u);
       EXPECT_EQ(s.serialStart, (std::array<uint32_t, 4>{0x80000001u, 0x40000100u, 0x80000100u, 0xC0000100u}));
     }},
    {"serial numbers, hexadecimal display, big-endian", "AT32F403CBT6",
     [](Job& j) {
       j.console.controls.serialNumbersOn = true;
       j.console.controls.serialStartText[0] = "0x12345678";
     },
     [](const Job&, const Job& l) {
       const Controls& c = l.console.controls;
       EXPECT_EQ(c.serialStartText[0], "0x12345678");
       // The edit touched just the first start value. This one, the address and the step show what
       // the other fields hold when numbering is on.
       EXPECT_EQ(c.serialStartText[3], "0xC0000000");
       EXPECT_EQ(c.serialAddressText, "0x08001FF0");
       EXPECT_TRUE(c.serialBigEndian);
       EXPECT_EQ(c.serialStepText, "1");
     }},
    {"serial numbers off", "AT32F403CBT6", [](Job&) {},
     [](const Job&, const Job& l) {
       const Controls& c = l.console.controls;
       EXPECT_FALSE(c.serialNumbersOn);
       EXPECT_EQ(c.serialStartText[0], "0x00000000");
       EXPECT_EQ(c.serialStartText[1], "0x00000000");
       // With numbering off, the field and the record do not show the same number: the text is
       // 0x0000FFF0 while the record holds 0xFFFFFFFF. Both are checked for that reason.
       EXPECT_EQ(c.serialAddressText, "0x0000FFF0");
       EXPECT_EQ(l.console.settings.serialAddress, 0xFFFFFFFFu);
     }},
    {"count limit", "AT32F403CBT6",
     [](Job& j) {
       j.console.controls.countLimitOn = true;
       j.console.controls.countLimitText = "1234";
     },
     [](const Job&, const Job& l) {
       EXPECT_TRUE(l.console.controls.countLimitOn);
       EXPECT_TRUE(l.console.controls.countLimitFieldEnabled);
       EXPECT_EQ(l.console.controls.countLimitText, "1234");
       EXPECT_EQ(l.console.settings.countLimit, 1234u);
       EXPECT_EQ(l.console.settings.countLimitOn, 0x0F);
     }},
    {"no count limit", "AT32F403CBT6", [](Job&) {},
     [](const Job&, const Job& l) {
       EXPECT_FALSE(l.console.controls.countLimitOn);
       EXPECT_EQ(l.console.controls.countLimitText, "0");
       // "No limit" is all ones in the record and "0" in the field.
       EXPECT_EQ(l.console.settings.countLimit, 0xFFFFFFFFu);
     }},
    {"20-character chip name", nullptr,
     [](Job& j) {
       // The typed name replaces the catalogue's name for series 1, index 11, while the flash size
       // of 1024 KB still comes with the entry. The chip has to be set before fillImage, which
       // takes its length from it.
       j.chooseTyped(1, 11, "AT32F403ACGU7-SAMPLE");
       j.fillImage(9);
     },
     [](const Job&, const Job& l) {
       EXPECT_EQ(l.console.chip.chipName, "AT32F403ACGU7-SAMPLE");
       EXPECT_EQ(l.console.controls.chipNameText, "AT32F403ACGU7-SAMPLE");
       EXPECT_EQ(l.console.chip.flashSizeKB, 1024);
     }},
    {"product name holding the name mask's letter", "AT32F403CBT6",
     [](Job& j) { j.console.controls.productNameText = "blink_k2.hex"; },
     [](const Job&, const Job& l) { EXPECT_EQ(l.console.controls.productNameText, "blink_k2.hex"); }},
    {"product name in Chinese", "AT32F403CBT6",
     [](Job& j) { j.console.controls.productNameText = "产品一号.hex"; },
     [](const Job&, const Job& l) { EXPECT_EQ(l.console.controls.productNameText, "产品一号.hex"); }},
    {"option-byte count and wizard flags follow the series", "AT32F415RCT7", [](Job&) {},
     [](const Job&, const Job& l) {
       // The loading console showed a chip of another series before, so these values must be set
       // anew by the load and may not stay as they were.
       EXPECT_EQ(l.console.chip.optionByteCount, 16);
       EXPECT_FALSE(l.console.chip.hasEopb0);
       EXPECT_FALSE(l.console.chip.hasBankKey);
       EXPECT_FALSE(l.console.chip.hasHid);
     }},
};

TEST(ProjectRoundTrip, EachCaseComesBack) {
  TempDir dir;
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.what);
    // The two consoles get different random seeds, so a match between them cannot come from equal
    // random bytes.
    auto saved = MakeJob(3);
    if (c.chip) {
      saved->choose(c.chip);
      saved->fillImage(5);
    }
    c.edit(*saved);
    const std::string path = SaveJob(*saved, dir, "job.prj");

    auto loaded = MakeJob(4);
    loaded->choose("AT32F403CBT6");
    // Another salt gives the target a different pattern; data left over from before the load
    // cannot pass for loaded data.
    loaded->fillImage(77);
    // Fatal, because the row's check would otherwise look at a console that was not loaded.
    ASSERT_EQ(LoadProject(loaded->console, path), kProjectOk);
    EXPECT_EQ(loaded->view.messages.back(), "Project File Open Success!");
    c.check(*saved, *loaded);
  }
}

TEST(ProjectRoundTrip, OtpFlagsAndDataSurviveTwoSaves) {
  TempDir dir;
  auto saved = MakeJob(3);
  saved->choose("AT32F403CBT6");
  saved->fillImage(5);
  // The OTP fields are set by hand on the chip record after the choice, so the test does not
  // depend on what the catalogue says about this chip.
  saved->console.chip.otpSupported = true;
  saved->console.values.projectFlags = 5;
  saved->console.chip.eepSize = 1100;  // a whole run and a part
  // The whole OTP image is filled, past the 1100 bytes in use, with values that differ from their
  // index.
  for (std::size_t i = 0; i < kOtpImageSize; ++i) saved->console.images.otp[i] = static_cast<uint8_t>(i ^ 0x5A);
  const std::string first = SaveJob(*saved, dir, "first.prj");
  const std::vector<uint8_t> bytes = ReadBytes(first);
  // 0x85 is the project flags' 5 with the top bit added for OTP support. The load has to take the
  // two apart again, giving 5 and true.
  EXPECT_EQ(bytes[305], 0x85);
  EXPECT_EQ(bytes.size(), ProjectFileSize(128, 1100));

  auto loaded = MakeJob(4);
  // No chip was chosen in this console; the load has to set up the chip by itself.
  ASSERT_EQ(LoadProject(loaded->console, first), kProjectOk);
  EXPECT_TRUE(loaded->console.chip.otpSupported);
  EXPECT_EQ(loaded->console.values.projectFlags, 5);
  EXPECT_EQ(loaded->console.chip.eepSize, 1100);
  EXPECT_TRUE(std::equal(saved->console.images.otp.begin(), saved->console.images.otp.begin() + 1100,
                         loaded->console.images.otp.begin()));
  // The OTP data do not land in the flash image.
  EXPECT_TRUE(std::equal(saved->console.images.memory.begin(), saved->console.images.memory.begin() + 128 * 1024,
                         loaded->console.images.memory.begin()));

  // The second save starts from the loaded console, so a flag that was dropped or merged wrongly
  // on loading would show in this byte.
  const std::string second = SaveJob(*loaded, dir, "second.prj");
  EXPECT_EQ(ReadBytes(second)[305], 0x85);
}

TEST(ProjectRoundTrip, TwoMebibyteImageIsCarriedWhole) {
  TempDir dir;
  auto saved = MakeJob(3);
  saved->chooseTyped(1, 0, "AT32F403AVIT7");
  // Fatal, since the comparisons below need a full 2 MiB of pattern.
  ASSERT_EQ(saved->console.chip.flashSizeKB, 2048);
  saved->fillImage(1);
  const auto& m = saved->console.images.memory;
  // The two halves must differ, or a file that carried the first MiB twice would pass the final
  // comparison. The i >> 20 term in fillImage sees to that.
  ASSERT_FALSE(std::equal(m.begin(), m.begin() + (1 << 20), m.begin() + (1 << 20)));
  const std::string path = SaveJob(*saved, dir, "big.prj");
  EXPECT_EQ(ReadBytes(path).size(), ProjectFileSize(2048, 0));

  auto loaded = MakeJob(4);
  loaded->choose("AT32F403CBT6");
  ASSERT_EQ(LoadProject(loaded->console, path), kProjectOk);
  // 0x08000000 + 0x200000 - 1.
  EXPECT_EQ(loaded->console.chip.flashEnd, 0x081FFFFFu);
  EXPECT_TRUE(std::equal(m.begin(), m.begin() + (2 << 20), loaded->console.images.memory.begin()));
}

TEST(ProjectRoundTrip, LoadLogsTheChipChangeThenTheProjectsOptionBytes) {
  TempDir dir;
  auto saved = MakeJob(3);
  saved->choose("AT32F413RCT7");
  saved->fillImage(5);
  // Bytes 2 and 3 are a value and its complement; 0x3C is what the log listing has to show.
  saved->console.images.optionBytes[2] = 0x3C;  // user byte
  saved->console.images.optionBytes[3] = 0xC3;
  const std::string path = SaveJob(*saved, dir, "job.prj");

  auto loaded = MakeJob(4);
  loaded->choose("AT32F403CBT6");
  // Drops the lines from choosing the first chip, so that the searches below find entries made by
  // the load.
  loaded->console.clearLog();
  ASSERT_EQ(LoadProject(loaded->console, path), kProjectOk);
  const std::string log = LogText(loaded->console);
  const std::size_t load = log.find("> 10:20:30 Load Tarsol Project file of \"" + path + "\" at 2021-5-25\n");
  const std::size_t change = log.find("> 10:20:30 Chip \"AT32F413RCT7\" has been selected!\n");
  // The listing goes from the first value straight to byte 2 and leaves out the complement between
  // them, hence A5 3C and not A5 5A 3C.
  const std::size_t listing = log.find("> 10:20:30 Option Byte Setting: A5 3C FF ");
  ASSERT_NE(load, std::string::npos) << log;
  ASSERT_NE(change, std::string::npos) << log;
  ASSERT_NE(listing, std::string::npos) << log;
  // Positions in the joined text stand for order in time. The chip change comes before the
  // listing, so the listing shows the project's option bytes and not those set by the change.
  EXPECT_LT(load, change);
  EXPECT_LT(change, listing);
  EXPECT_EQ(loaded->console.images.optionBytes[3], 0xC3);
}

// ---------------------------------------------------------------------------
// The file itself.

TEST(ProjectFile, LayoutOfA256KJobWithoutOtp) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F403CCT6");
  job->fillImage(5);
  job->console.controls.countLimitOn = true;
  // 4660 is 0x1234; its two bytes differ, so a swapped byte order would be noticed.
  job->console.controls.countLimitText = "4660";
  const std::vector<uint8_t> f = ReadBytes(SaveJob(*job, dir, "job.prj"));
  // 265840 bytes up to the sum, four for the sum and 256 after it. Fatal, because the fixed
  // offsets below rely on this size.
  ASSERT_EQ(f.size(), 266100u);
  EXPECT_EQ(ProjectFileSize(256, 0), 266100u);

  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "Tarsol");
  EXPECT_EQ(f[6], 0x01);
  EXPECT_EQ(f[7], 0x2E);
  const std::string model = "VexlonXXX";
  for (std::size_t i = 0; i < 16; ++i) {
    // Names are masked with 0x6B letter by letter, and the rest of the field is plain 0. The
    // letter 'k' is 0x6B itself and masks to 0, so within a name it looks the same as the fill.
    EXPECT_EQ(f[8 + i], i < model.size() ? (static_cast<uint8_t>(model[i]) ^ 0x6B) : 0) << i;
  }
  EXPECT_EQ(f[24], 'A' ^ 0x6B);
  EXPECT_EQ(f[24 + 12], 0);  // "AT32F403CCT6" is 12 characters
  // The shift binds tighter than the |, so this puts a low-byte-first value together from two
  // bytes.
  EXPECT_EQ(f[156] | f[157] << 8, 4660);
  EXPECT_EQ(f[256], 4);  // big-endian serial numbers, hexadecimal display
  EXPECT_EQ(f[258] | f[259] << 8 | f[260] << 16, 256 * 1024);
  EXPECT_EQ(f[280] | f[281] << 8 | f[282] << 16 | f[283] << 24, 0x08000000);
  EXPECT_EQ(f[305], 0x00);
  EXPECT_EQ(f[322] | f[323] << 8, job->console.sums.obChecksum);
  EXPECT_EQ(f[326] | f[327] << 8, job->console.sums.obChecksum ^ 0xFFFF);
  for (std::size_t i : {92u, 155u, 160u, 243u, 257u, 264u, 279u, 292u, 304u, 330u, 353u}) EXPECT_EQ(f[i], 0) << i;

  EXPECT_EQ(f[kTagCfg], 'C' ^ 0x3D);
  EXPECT_EQ(f[kTagCfg + 1], 'F' ^ 0x3D);
  EXPECT_EQ(f[kTagCfg + 2], 'G' ^ 0x3D);
  // Configuration byte 0 is the block's magic "Z".
  EXPECT_EQ(f[2407] ^ f[354] ^ f[2406], 'Z');
  EXPECT_EQ(f[kTagMfm], 'M' ^ 0x59);
  EXPECT_EQ(f[kTagMfm + 2], 'M' ^ 0x59);
  // Image byte g lies at 3435 + g + g / 1024, masked with P[g % 1024] and its run's key.
  const auto& m = job->console.images.memory;
  // First and last byte of run 0, first byte of run 1, one inside a run, and the last byte of the
  // image. For 5000 the run is 4: the byte lies at 3435 + 5000 + 4 = 8439, its key at 3434 + 4 *
  // 1025 = 7534 and its pad byte at 354 + 904 = 1258.
  for (std::size_t g : {0u, 1023u, 1024u, 5000u, 262143u}) {
    const std::size_t at = 3435 + g + g / 1024;
    const uint8_t key = f[3434 + (g / 1024) * 1025];
    EXPECT_EQ(f[at] ^ f[354 + g % 1024] ^ key, m[g]) << g;
  }
  // This is 265835, while the last image byte lies at 265833. The place between them is where the
  // key of a further run would be, and it counts towards the layout even though no data follow it.
  const std::size_t eep = 3435 + 256 * 1025;
  EXPECT_EQ(f[eep], 'E' ^ 0x27);
  EXPECT_EQ(f[eep + 2], 'P' ^ 0x27);
  // The two-byte OTP count is 0, so the sum follows it directly.
  EXPECT_EQ(f[eep + 3], 0);
  EXPECT_EQ(f[eep + 4], 0);
  uint32_t sum = 0;
  // The sum starts at byte 0 and takes in header, pad, tags and count as they stand in the file,
  // still masked.
  for (std::size_t i = 0; i < eep + 5; ++i) sum += f[i];
  EXPECT_EQ(static_cast<uint32_t>(f[eep + 5] | f[eep + 6] << 8 | f[eep + 7] << 16 | f[eep + 8] << 24), sum);
  // Ties the fixture's formula to a real file; the tests that repair a sum depend on it.
  EXPECT_EQ(eep + 5, SumPosition(256, 0));
  // Pad bytes and keys are 0..254.
  EXPECT_TRUE(std::none_of(f.begin() + 354, f.begin() + 2403, [](uint8_t b) { return b == 255; }));
}

// One console saves twice, and its random source runs on between the saves, so the masks differ
// while the job stays the same.
TEST(ProjectFile, TwoSavesDifferButHoldTheSameJob) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F421K4U7");
  job->fillImage(5);
  const std::vector<uint8_t> a = ReadBytes(SaveJob(*job, dir, "a.prj"));
  const std::vector<uint8_t> b = ReadBytes(SaveJob(*job, dir, "b.prj"));
  ASSERT_EQ(a.size(), b.size());
  std::size_t differ = 0;
  // Counting starts after the header, which holds no random masks. The comparison adds 0 or 1 for
  // each byte.
  for (std::size_t i = 354; i < a.size(); ++i) differ += a[i] != b[i];
  // With masks of 0 to 254, two bytes agree about once in 255, so nine tenths leaves a wide
  // margin. Multiplying before dividing avoids rounding the size down first.
  EXPECT_GT(differ, (a.size() - 354) * 9 / 10);
  ProjectData da, db;
  ASSERT_EQ(ParseProject(a.data(), a.size(), da), kProjectOk);
  ASSERT_EQ(ParseProject(b.data(), b.size(), db), kProjectOk);
  EXPECT_EQ(da.image, db.image);
  // The block differs only in its random bytes and the checksums over them.
  EXPECT_TRUE(std::equal(da.config.begin() + 112, da.config.begin() + 304, db.config.begin() + 112));
}

TEST(ProjectFile, SavingKeepsChannelOnesPacketBuffer) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F421K4U7");
  job->fillImage(5);
  auto& packet = job->console.channel(1).packet;
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 31);
  // A copy, whereas packet is a reference to the live buffer. It has to be taken after the fill
  // and before the save.
  const auto before = packet;
  SaveJob(*job, dir, "job.prj");
  EXPECT_EQ(packet, before);
}

// The builder reads the images for the chip's whole flash and OTP area: it checks
// itself that they hold them, whoever calls it.
TEST(ProjectFile, BuilderRefusesAChipLargerThanTheImages) {
  auto job = MakeJob(3);
  job->choose("AT32F403CBT6");
  job->fillImage(5);
  TargetChip& chip = job->console.chip;
  struct Row {
    uint16_t flashKB;
    uint16_t eepSize;
    bool fits;
  };
  // 4096 KB and 4096 OTP bytes fill both images exactly and must pass; each of the other rows goes
  // one over in a single size. The record is changed directly, so no chip selection can catch it
  // first.
  for (const Row& row : {Row{4096, 4096, true}, Row{4097, 0, false}, Row{128, 4097, false}}) {
    SCOPED_TRACE(testing::Message() << row.flashKB << " KB, " << row.eepSize << " OTP bytes");
    chip.flashSizeKB = row.flashKB;
    chip.eepSize = row.eepSize;
    chip.otpSupported = row.eepSize > 0 ? 1 : 0;
    std::string problem;
    const std::vector<uint8_t> file = BuildProject(job->console, &problem);
    // A refusal returns an empty vector, and the text in problem is set in just those cases.
    EXPECT_EQ(file.size(), row.fits ? ProjectFileSize(row.flashKB, row.eepSize) : 0u);
    EXPECT_EQ(problem.empty(), row.fits) << problem;
    if (!row.fits) {
      EXPECT_NE(problem.find("is larger than the console's images"), std::string::npos) << problem;
    }
  }
  // The save says why and writes nothing.
  TempDir dir;
  // The chip record still holds the last row, 128 KB with 4097 OTP bytes, so this save must be
  // refused as well.
  EXPECT_FALSE(WriteProject(job->console, dir.file("big.prj")));
  // One error in total also shows that the direct calls to the builder above reported nothing to
  // the view themselves.
  ASSERT_EQ(job->view.errors.size(), 1u);
  EXPECT_NE(job->view.errors[0].find("is larger than the console's images"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.file("big.prj")));
}

// ---------------------------------------------------------------------------
// The reader.

TEST(ProjectReader, EverySingleByteChangeBeforeTheSumIsFound) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F421K4U7");  // 16 KB
  job->fillImage(5);
  const std::string path = SaveJob(*job, dir, "job.prj");
  const std::vector<uint8_t> good = ReadBytes(path);
  const std::size_t sumAt = SumPosition(16, 0);
  // The EEP tag's three letters and the two-byte count stand before the sum, so for 16 KB the tag
  // is at 19835 and the sum at 19840.
  const std::size_t eep = sumAt - 5;

  struct Probe {
    std::size_t at;
    int result;  // -1: one of the section codes 10, 13, 15
  };
  // The offsets sit on both edges of each part. For 16 KB, 2402 is the last pad byte, 2406 the
  // configuration key, 3430 the last configuration byte, 3434 the first image key and 3435 + 1024
  // the second. Damage to the first six bytes gives 5, a damaged tag a section code, and the other
  // probes 16.
  const Probe probes[] = {
      {0, 5}, {5, 5}, {6, 16}, {7, 16}, {8, 16}, {30, 16}, {60, 16}, {92, 16}, {156, 16}, {250, 16},
      {256, 16}, {259, 16}, {262, 16}, {281, 16}, {286, 16}, {290, 16}, {305, 16}, {306, 16}, {329, 16},
      {353, 16}, {354, 16}, {1400, 16}, {2402, 16}, {kTagCfg, -1}, {kTagCfg + 2, -1}, {2406, 16}, {2407, 16},
      {2407 + 600, 16}, {3430, 16}, {kTagMfm, -1}, {kTagMfm + 1, -1}, {3434, 16}, {3435, 16}, {3435 + 1024, 16},
      {3435 + 8000, 16}, {eep - 1, 16}, {eep, -1}, {eep + 2, -1}, {eep + 3, 16}, {eep + 4, 16}, {sumAt, 16},
      {sumAt + 3, 16},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.at);
    // Each probe starts from the sound bytes, so damage does not pile up.
    std::vector<uint8_t> bad = good;
    // Flipping the lowest bit changes the byte by exactly 1, so the computed sum, or the stored
    // one, is bound to differ.
    bad[p.at] ^= 0x01;
    WriteBytes(path, bad);
    job->view.messages.clear();
    const int r = ReadProject(job->console, path);
    // A missing tag moves the reader on by just three bytes, so later tags are looked for in the
    // wrong place and are missing too. The code then names the last missing section and need not
    // name the damaged one.
    if (p.result < 0) {
      EXPECT_TRUE(r == 10 || r == 13 || r == 15) << r;
    } else {
      EXPECT_EQ(r, p.result);
    }
    ASSERT_EQ(job->view.messages.size(), 1u);
    EXPECT_EQ(job->view.messages[0],
              r == 5 ? "Not Valid Tarsol Project File" : "Project File Data Has Been Corrupted!");
  }
  // The 256 bytes after the sum are not read.
  std::vector<uint8_t> tail = good;
  tail[sumAt + 4] ^= 0x01;
  tail.back() ^= 0x01;
  WriteBytes(path, tail);
  EXPECT_EQ(ReadProject(job->console, path), kProjectOk);
}

// Files made from a sound one by an edit; `flashKB` lets the sum be fixed afterwards.
struct BadFile {
  // Shown in the test trace, so a failure names its row.
  const char* what;
  // Changes the bytes of a sound file in place and may change its length.
  std::function<void(std::vector<uint8_t>&)> edit;
  // 0 for a sound file, 5 for a wrong magic, 10, 13 or 15 for a missing CFG, MFM or EEP section,
  // and 16 for the other failures in the table.
  int result;
  const char* message;
  std::string detail;  // the log line's account of what failed, after the file name
};

// Stores the low n bytes of v, lowest first, over bytes that are already there: 4097 in two bytes
// becomes 0x01, 0x10. The file has to reach at + n.
void PutLe(std::vector<uint8_t>& f, std::size_t at, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) f[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

const char* const kCorrupted = "Project File Data Has Been Corrupted!";
const char* const kNotProject = "Not Valid Tarsol Project File";
const char* const kNoMagic = "its first six bytes are not \"Tarsol\"";
// The offsets rise by three because a missing tag takes up its three letters and nothing else.
// After 2409 come those three and the four sum bytes, which gives the 2416 bytes read in the rows
// for early cuts.
const char* const kNoSections =
    "section \"CFG\" missing (no tag at offset 2403); section \"MFM\" missing (no tag at offset 2406); section "
    "\"EEP\" missing (no tag at offset 2409)";
// Stands for the two sums of the file under test, which the test puts in.
const char* const kSumDiffers = "stored sum STORED, computed COMPUTED";

// Edits of a 16 KB project without OTP data.
const BadFile kBadFiles[] = {
    {"foreign magic", [](auto& f) { f[5] = 'X'; }, 5, kNotProject, kNoMagic},
    {"empty file", [](auto& f) { f.clear(); }, 5, kNotProject, kNoMagic},
    // The size field reads as repeats of "l".
    {"the magic alone", [](auto& f) { f.resize(6); }, 16, kCorrupted,
     "the header announces 1819044972 flash bytes, more than the 4194304 of the image"},
    {"no configuration section",
     [](auto& f) {
       // Spoils the tag and also removes the key and the 1024 bytes behind it. The MFM tag then
       // stands where the reader looks next, three bytes on, so CFG is the one section reported
       // missing.
       f[kTagCfg] = 'x';
       f.erase(f.begin() + kTagCfg + 3, f.begin() + kTagCfg + 3 + 1025);
     },
     10, kCorrupted, "section \"CFG\" missing (no tag at offset 2403)"},
    {"no image section",
     [](auto& f) {
       // The same for the image: one key place and 16 runs of 1025 bytes go, which leaves the EEP
       // tag right behind the spoiled one.
       f[kTagMfm] = 'x';
       f.erase(f.begin() + kTagMfm + 3, f.begin() + kTagMfm + 3 + 1 + 16 * 1025);
     },
     13, kCorrupted, "section \"MFM\" missing (no tag at offset 3431)"},
    {"no OTP section tag", [](auto& f) { f[SumPosition(16, 0) - 5] ^= 0x40; }, 15, kCorrupted,
     "section \"EEP\" missing (no tag at offset 19835)"},
    {"sum off by one", [](auto& f) { f[SumPosition(16, 0)] ^= 0x01; }, 16, kCorrupted, kSumDiffers},
    // Bytes missing at the end read as repeats of the last byte: the tags after the
    // cut are missing, and the last one missing gives the result; a cut after the
    // OTP section's tag leaves it to the sum.
    {"ends before the sum", [](auto& f) { f.resize(SumPosition(16, 0) + 2); }, 16, kCorrupted,
     std::string(kSumDiffers) + "; the file ends after 19842 bytes, 19844 were read up to the sum"},
    {"ends inside the OTP count", [](auto& f) { f.resize(SumPosition(16, 0) - 1); }, 16, kCorrupted,
     std::string(kSumDiffers) + "; the file ends after 19839 bytes, 19844 were read up to the sum"},
    {"ends inside the OTP section's tag", [](auto& f) { f.resize(SumPosition(16, 0) - 3); }, 15, kCorrupted,
     "section \"EEP\" missing (no tag at offset 19835); the file ends after 19837 bytes, 19842 were read up to "
     "the sum"},
    {"ends inside the image", [](auto& f) { f.resize(9000); }, 15, kCorrupted,
     "section \"EEP\" missing (no tag at offset 19835); the file ends after 9000 bytes, 19842 were read up to "
     "the sum"},
    {"ends inside the configuration data", [](auto& f) { f.resize(3000); }, 15, kCorrupted,
     "section \"MFM\" missing (no tag at offset 3431); section \"EEP\" missing (no tag at offset 3434); the "
     "file ends after 3000 bytes, 3441 were read up to the sum"},
    {"ends inside the pad", [](auto& f) { f.resize(1000); }, 15, kCorrupted,
     std::string(kNoSections) + "; the file ends after 1000 bytes, 2416 were read up to the sum"},
    {"ends inside the header", [](auto& f) { f.resize(200); }, 15, kCorrupted,
     std::string(kNoSections) + "; the file ends after 200 bytes, 2416 were read up to the sum"},
    {"ends inside the magic", [](auto& f) { f.resize(4); }, 5, kNotProject, kNoMagic},
    {"lacks only the bytes after the sum", [](auto& f) { f.resize(SumPosition(16, 0) + 4); }, 0,
     "Project File Open Success!", ""},
    {"announces more flash than the image holds",
     [](auto& f) {
       // One KiB above 4 MiB, 4195328 in all. The bytes keep their places, so the sum is repaired
       // for the real 16 KB layout and cannot be the reason for the refusal.
       PutLe(f, 258, 4 * 1024 * 1024 + 1024, 4);
       FixSum(f, 16, 0);
     },
     16, kCorrupted, "the header announces 4195328 flash bytes, more than the 4194304 of the image"},
    {"announces more OTP data in the header than the OTP image holds",
     [](auto& f) {
       // One more than the 4096 that fit.
       PutLe(f, 262, 4097, 2);
       FixSum(f, 16, 0);
     },
     16, kCorrupted, "the header announces 4097 OTP bytes, more than the 4096 of the OTP image"},
    {"carries more OTP bytes than the OTP image holds",
     [](auto& f) {
       // A sound section of 4097 bytes, sum and all.
       const std::size_t n = SumPosition(16, 0) - 2;
       PutLe(f, n, 4097, 2);
       // A key, 4097 data bytes and four more keys, as 4097 / 1024 is 4: 4102 bytes that go in
       // between the count and the old sum.
       std::vector<uint8_t> otp(1 + 4097 + 4, 0x11);
       f.insert(f.begin() + static_cast<long>(n + 2), otp.begin(), otp.end());
       // The repair has to use the new OTP size, as the sum is now expected at 19840 + 4102 =
       // 23942.
       FixSum(f, 16, 4097);
     },
     16, kCorrupted, "the OTP section holds 4097 bytes, more than the 4096 of the OTP image"},
    {"a block whose flash size disagrees with the header",
     [](auto& f) {
       // A bit flipped in a masked byte is flipped in the plain byte too, so the block can be
       // edited without knowing its masks.
       f[2407 + 24] ^= 0x02;  // block flashSizeKB 16 -> 18
       FixSum(f, 16, 0);
     },
     16, kCorrupted, "the configuration block's flash size of 18 KB disagrees with the header's 16384 bytes"},
    {"a block whose OTP size exceeds the OTP image",
     [](auto& f) {
       // Byte 31 is the high byte of the size, so 0x20 there is worth 0x2000, or 8192.
       f[2407 + 31] ^= 0x20;  // block eepSize += 8192
       FixSum(f, 16, 0);
     },
     16, kCorrupted, "the configuration block's OTP size of 8192 bytes exceeds the 4096 of the OTP image"},
};

TEST(ProjectReader, ResultCodesAndMessages) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F421K4U7");
  job->fillImage(5);
  const std::string path = SaveJob(*job, dir, "job.prj");
  const std::vector<uint8_t> good = ReadBytes(path);
  for (const BadFile& b : kBadFiles) {
    SCOPED_TRACE(b.what);
    std::vector<uint8_t> f = good;
    b.edit(f);
    const std::string bad = dir.file("bad.prj");
    WriteBytes(bad, f);
    job->view.messages.clear();
    // Both records are emptied for each row, so the counts of one below belong to this file.
    job->console.infoLog.clear();
    EXPECT_EQ(ReadProject(job->console, bad), b.result);
    ASSERT_EQ(job->view.messages.size(), 1u);
    EXPECT_EQ(job->view.messages[0], b.message);
    // One line says what failed; a sound file logs nothing.
    std::string detail = b.detail;
    // Rows that name the sums carry a placeholder, because the values depend on the saved file's
    // random bytes. Those rows also have bytes left after the edit, which f.back() below needs.
    if (const std::size_t at = detail.find(kSumDiffers); at != std::string::npos) {
      // The stored sum as the file holds it (repeats of its last byte past its end),
      // the computed one that of the sound file, edited byte by byte.
      const std::size_t s = SumPosition(16, 0);
      // Cut one byte before the sum, the file ends in the count's low byte, 0. The repeats then
      // make the stored sum 0x00000000.
      uint32_t stored = 0, computed = 0;
      for (std::size_t i = 0; i < 4; ++i) stored |= uint32_t{s + i < f.size() ? f[s + i] : f.back()} << (8 * i);
      for (std::size_t i = 0; i < s; ++i) computed += i < f.size() ? f[i] : f.back();
      // Replaces just the placeholder's length, so the account of a cut file that follows it in
      // some rows is kept.
      detail.replace(at, std::strlen(kSumDiffers), strf("stored sum 0x%08X, computed 0x%08X", stored, computed));
    }
    if (detail.empty()) {
      EXPECT_TRUE(job->console.infoLog.empty());
    } else {
      ASSERT_EQ(job->console.infoLog.size(), 1u);
      EXPECT_EQ(job->console.infoLog[0], "> 10:20:30 Project file \"" + bad + "\": " + detail);
    }
  }
  // The unedited file, fixed sum and all, still reads: the edits alone are at fault.
  std::vector<uint8_t> same = good;
  FixSum(same, 16, 0);
  EXPECT_EQ(same, good);
}

TEST(ProjectReader, UnreadableFileIsReportedWithItsName) {
  TempDir dir;
  auto job = MakeJob(3);
  const std::string path = dir.file("missing.prj");
  EXPECT_EQ(ReadProject(job->console, path), kProjectUnreadable);
  // A file that cannot be read goes to the view's errors with its path; bad contents are reported
  // through messages, which stay empty here.
  ASSERT_EQ(job->view.errors.size(), 1u);
  EXPECT_NE(job->view.errors[0].find(path), std::string::npos);
  EXPECT_TRUE(job->view.messages.empty());
}

TEST(ProjectReader, NothingChangesUnlessTheFileChecksOut) {
  TempDir dir;
  auto source = MakeJob(3);
  source->choose("AT32F413RCT7");
  source->fillImage(5);
  source->console.controls.serialNumbersOn = true;
  source->console.controls.serialDecimal = true;
  const std::vector<uint8_t> good = ReadBytes(SaveJob(*source, dir, "job.prj"));

  // The target gets another chip, pattern and texts than the source, so that even a partly applied
  // load would change the description.
  auto job = MakeJob(4);
  job->choose("AT32F403CBT6");
  job->fillImage(77);
  job->console.controls.powerOffDelayMsText = "300";
  job->console.controls.serialStepText = "0x22";
  job->console.values.imageFromObjectFile = true;
  // The project holds no OTP data; filling this image shows whether a failed load clears it.
  for (std::size_t i = 0; i < kOtpImageSize; ++i) job->console.images.otp[i] = static_cast<uint8_t>(i);
  const std::string before = Describe(job->console);

  // One edit for each kind of refusal: magic, sum, cut file, first tag, last tag, and a flash size
  // too large under a correct sum.
  const std::function<void(std::vector<uint8_t>&)> edits[] = {
      [](auto& f) { f[0] = 't'; },
      [](auto& f) { f[5000] ^= 0x80; },
      [](auto& f) { f.resize(f.size() / 2); },
      [](auto& f) { f[kTagCfg] ^= 0x01; },
      [](auto& f) { f[SumPosition(256, 0) - 5] ^= 0x01; },
      [](auto& f) {
        // 8 MiB, twice what the image holds.
        PutLe(f, 258, 8u << 20, 4);
        FixSum(f, 256, 0);
      },
  };
  const std::string bad = dir.file("bad.prj");
  int n = 0;
  for (const auto& edit : edits) {
    SCOPED_TRACE(n++);
    std::vector<uint8_t> f = good;
    edit(f);
    WriteBytes(bad, f);
    EXPECT_NE(LoadProject(job->console, bad), kProjectOk);
    EXPECT_EQ(Describe(job->console), before);
  }
  EXPECT_EQ(LoadProject(job->console, dir.file("missing.prj")), kProjectUnreadable);
  EXPECT_EQ(Describe(job->console), before);
  // The sound file does change it.
  WriteBytes(bad, good);
  EXPECT_EQ(LoadProject(job->console, bad), kProjectOk);
  EXPECT_NE(Describe(job->console), before);
}

TEST(ProjectReader, ModelNameFallsBackForEveryFamilyCode) {
  // The counter is an int because a uint8_t would wrap at 255 and the loop would not end.
  for (int code = 0; code < 256; ++code) EXPECT_EQ(ProgrammerModelName(static_cast<uint8_t>(code)), "VexlonXXX");
}

// ---------------------------------------------------------------------------
// The commands.

TEST(ProjectCommands, SaveRefusesWithoutChipOrImage) {
  TempDir dir;
  auto job = MakeJob(3);
  // An answer is ready in advance, so a save that got past the checks would really write the file
  // and be noticed.
  job->view.fileAnswer = FileChoice{dir.file("job.prj"), 1};
  SaveProjectAs(job->console);
  EXPECT_EQ(job->view.information, std::vector<std::string>{"未选择芯片型号！"});
  job->choose("AT32F403CBT6");
  job->view.information.clear();
  // A chip is chosen now but no image was filled, which leads to the second refusal.
  SaveProjectAs(job->console);
  EXPECT_EQ(job->view.information, std::vector<std::string>{"未加载目标文件！"});
  // Both refusals come before the file dialog is shown.
  EXPECT_TRUE(job->view.fileDialogs.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("job.prj")));
}

TEST(ProjectCommands, SaveWritesThroughTheDialogAndReports) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F403CBT6");
  job->fillImage(5);
  job->console.controls.serialDecimal = true;
  job->console.controls.serialBigEndian = false;
  // A stale value on purpose: the save has to work out the checksum again, and 0x00FF below proves
  // that it did.
  job->console.sums.obChecksum = 0x1234;

  // No answer is set yet, which counts as cancelling. The dialog is recorded all the same, hence
  // two entries below.
  SaveProjectAs(job->console);  // cancelled
  EXPECT_FALSE(std::filesystem::exists(dir.file("job.prj")));

  const std::string path = dir.file("job.prj");
  job->view.fileAnswer = FileChoice{path, 1};
  job->console.clearLog();
  SaveProjectAs(job->console);
  EXPECT_EQ(job->view.fileDialogs, (std::vector<FileDialog>{FileDialog::ProjectSave, FileDialog::ProjectSave}));
  EXPECT_EQ(job->view.messages, std::vector<std::string>{"Created Project File : " + path});
  EXPECT_EQ(job->console.infoLog, std::vector<std::string>{"> 10:20:30 Created Project File : " + path});
  EXPECT_EQ(job->console.values.displayFlags, 1);
  EXPECT_EQ(job->console.sums.obChecksum, 0x00FF);  // the first rule over the AT32 defaults
  // 1 stands for decimal, little-endian display, the same value as displayFlags above; the
  // hexadecimal, big-endian job in the layout test has 4 here.
  EXPECT_EQ(ReadBytes(path)[256], 1);
}

TEST(ProjectCommands, SaveStopsAtATextThatIsNoNumber) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F403CBT6");
  job->fillImage(5);
  // The step text is read even though this test does not switch serial numbers on, and a bad one
  // stops the save before a file is made.
  job->console.controls.serialStepText = "zz";
  EXPECT_FALSE(SaveProject(job->console, dir.file("job.prj")));
  EXPECT_EQ(job->view.errors, std::vector<std::string>{"'zz' is not a valid integer value"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("job.prj")));
}

TEST(ProjectCommands, FailedSaveKeepsTheOldFile) {
  TempDir dir;
  auto job = MakeJob(3);
  job->choose("AT32F403CBT6");
  job->fillImage(5);
  const std::string path = dir.file("job.prj");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  WriteBytes(path, old);
  // Makes sure the old file is really there; otherwise the comparison after the failed save would
  // prove nothing.
  ASSERT_EQ(ReadBytes(path), old);
  // The write fails part-way.
  EXPECT_FALSE(vx::test::WithFileSizeLimit(4096, [&] { return SaveProject(job->console, path); }));
  EXPECT_EQ(ReadBytes(path), old);
  // One error that names the path, and no success message beside it.
  ASSERT_EQ(job->view.errors.size(), 1u);
  EXPECT_NE(job->view.errors[0].find(path), std::string::npos);
  EXPECT_TRUE(job->view.messages.empty());

  // No directory to write into: reported, nothing created.
  job->view.errors.clear();
  EXPECT_FALSE(WriteProject(job->console, dir.file("none/job.prj")));
  EXPECT_EQ(job->view.errors.size(), 1u);
}

TEST(ProjectCommands, LoadAsksForTheFile) {
  TempDir dir;
  auto saved = MakeJob(3);
  saved->choose("AT32F421K4U7");
  saved->fillImage(5);
  const std::string path = SaveJob(*saved, dir, "job.prj");

  auto job = MakeJob(4);
  // Without an answer the dialog counts as cancelled: no chip is set and nothing is logged.
  OpenProject(job->console);  // cancelled
  EXPECT_FALSE(job->console.chip.chipSelected);
  EXPECT_TRUE(job->console.infoLog.empty());

  job->view.fileAnswer = FileChoice{path, 1};
  OpenProject(job->console);
  // The cancelled call and the real one each asked once.
  EXPECT_EQ(job->view.fileDialogs, (std::vector<FileDialog>{FileDialog::ProjectOpen, FileDialog::ProjectOpen}));
  EXPECT_EQ(job->view.messages, std::vector<std::string>{"Project File Open Success!"});
  EXPECT_TRUE(job->console.chip.chipSelected);
  EXPECT_EQ(job->console.controls.chipNameText, "AT32F421K4U7");
  // A successful load also brings the chip setting page to the front.
  EXPECT_EQ(job->console.controls.page, Page::ChipSetting);
}

}  // namespace
}  // namespace vx::test
