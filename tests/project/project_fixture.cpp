/*
 * Builds the consoles and the edited files that the project tests work on. A Job ties one console
 * to its own fakes; a chip has to be chosen before the image is filled, because the chip's flash
 * size sets how much is filled. The byte helpers read a saved project, write back a damaged copy
 * and repair its sum, with the position of the sum worked out from the flash and OTP sizes.
 * Describe turns a console into text, so that two states can be compared as strings.
 */
#include "tests/project/project_fixture.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string_view>
#include <unistd.h>

#include <gtest/gtest.h>

#include "chips/catalogue.h"
#include "core/strf.h"
#include "files/project.h"

namespace vx::test {

// The console keeps the addresses of its sibling members, which is why Job cannot be copied: a
// copy's console would still use the first job's fakes. The console is declared last, so it is
// destroyed before them.
Job::Job(uint32_t seed) : random(seed) {
  console.view = &view;
  console.random = &random;
  console.clock = &clock;
}

std::unique_ptr<Job> MakeJob(uint32_t seed) { return std::make_unique<Job>(seed); }

void Job::choose(const std::string& name) {
  const auto found = FindChip(name);
  // A fatal assertion leaves just this function. The calling test runs on with the chip it had
  // before.
  ASSERT_TRUE(found.has_value()) << name;
  chooseTyped(found->first, found->second, name);
}

// The second step takes the name that the selection stored in the chip record, not the text passed
// in.
void Job::chooseTyped(int series, int index, const std::string& text) {
  ApplyChipSelection(console, series, index, text);
  SetChipNameText(console, console.chip.chipName);
}

// Needs a chosen chip. The factor 7 is odd, so 256 neighbouring bytes are all different; the
// second term shifts each KiB by 3, and the third sets one MiB apart from the next, as the first
// two repeat every 256 KiB. With salt 5, byte 0 is 5 and byte 1024 is 0 + 3 + 5 = 8.
void Job::fillImage(uint32_t salt) {
  const std::size_t n = static_cast<std::size_t>(console.chip.flashSizeKB) * 1024;
  for (std::size_t i = 0; i < n; ++i) {
    console.images.memory[i] = static_cast<uint8_t>(i * 7 + (i >> 10) * 3 + (i >> 20) * 0x55 + salt);
  }
  console.values.imageLoaded = true;
  console.controls.productNameText = "app.hex";
}

// Process id and counter keep parallel test programs and several folders in one test apart. Ids
// are used again by the system, so a folder left by an earlier run is cleared first.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          strf("vx-project-%d-%d", static_cast<int>(getpid()), counter.fetch_add(1));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

// The error_code form does not throw for a failed removal; an exception leaving a destructor would
// end the program.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The terms follow the file: header, pad, tag, key and 1024 configuration bytes, tag, key, 1025
// bytes for each flash KB, tag and a two-byte count. 16 KB without OTP data gives 19840. OTP data
// add a key, the bytes and one more key after each full 1024: 1100 bytes take 1102.
std::size_t SumPosition(uint32_t flashKB, uint32_t otpBytes) {
  std::size_t p = 354 + 2049 + 3 + 1 + 1024 + 3 + 1 + static_cast<std::size_t>(flashKB) * 1025 + 3 + 2;
  if (otpBytes > 0) p += 1 + otpBytes + otpBytes / 1024;
  return p;
}

// The sum is taken modulo 2^32 over the bytes before it and stored low byte first. The sizes must
// match the file's real layout, and the file must reach at least four bytes past that position.
void FixSum(std::vector<uint8_t>& file, uint32_t flashKB, uint32_t otpBytes) {
  const std::size_t p = SumPosition(flashKB, otpBytes);
  uint32_t sum = 0;
  for (std::size_t i = 0; i < p; ++i) sum += file[i];
  for (int i = 0; i < 4; ++i) file[p + static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
}

namespace {

// std::hash need not give the same value in another run, so the result suits comparisons within
// one process and not stored text.
std::size_t Hash(const uint8_t* data, std::size_t n) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), n));
}

}  // namespace

std::string Describe(const Console& c) {
  std::ostringstream o;
  const TargetChip& t = c.chip;
  // The int casts make one-byte fields print as numbers, since a stream writes a uint8_t as a
  // character. A field added to the records must be added here too, or the "nothing changed" tests
  // cannot see it.
  o << "chip " << int(t.familyCode) << ' ' << int(t.seriesCode) << ' ' << int(t.chipIndex) << ' ' << t.chipName << ' '
    << int(t.chipSelected) << ' ' << t.flashSizeKB << ' ' << t.savedFlashKB << ' ' << t.sectorSize << ' '
    << t.sectorCount << ' ' << t.eepSize << ' ' << t.flashStart << ' ' << t.flashEnd << ' ' << t.eepStart << ' '
    << t.eepEnd << ' ' << t.rangeStart << ' ' << t.rangeEnd << ' ' << int(t.optionByteCount) << ' '
    << int(t.otpSupported) << ' ' << int(t.hasEopb0) << ' ' << int(t.hasHid) << ' ' << int(t.hasBankKey) << '\n';
  const ProgSettings& s = c.settings;
  o << "settings " << int(s.chipOptions) << ' ' << int(s.progOptions) << ' ' << int(s.outputOptions) << ' '
    << int(s.deviceFlags) << ' ' << int(s.blankOptions) << ' ' << int(s.extraOptions) << ' ' << int(s.autoDetect)
    << ' ' << int(s.powerOnDelay) << ' ' << int(s.powerOffDelay) << ' ' << s.runShutTime << ' ' << s.insertSettle
    << ' ' << s.removeSettle << ' ' << int(s.serialOn) << ' ' << int(s.serialWidth) << ' ' << s.serialStep << ' '
    << s.serialAddress << ' ' << s.serialStart[0] << ' ' << s.serialStart[1] << ' ' << s.serialStart[2] << ' '
    << s.serialStart[3] << ' ' << int(s.countLimitOn) << ' ' << s.countLimit << ' ' << int(s.programOptionBytes)
    << '\n';
  const Checksums& k = c.sums;
  o << "sums " << k.flashCrc << ' ' << k.flashSum << ' ' << k.otpCrc << ' ' << k.otpSum << ' ' << k.obChecksum << ' '
    << k.obChecksumInv << ' ' << k.fileSum << '\n';
  const ConsoleValues& v = c.values;
  o << "values " << int(v.imageLoaded) << ' ' << int(v.imageFromObjectFile) << ' ' << v.fileStart << ' ' << v.fileEnd
    << ' ' << v.binOffset << ' ' << v.readAddress << ' ' << v.readLength << ' ' << v.workDir << ' ' << v.modelName
    << ' ' << v.productName << ' ' << int(v.displayFlags) << ' ' << int(v.projectFlags) << ' ' << v.projectSpare
    << ' ' << v.totalOk << ' ' << v.totalNg << ' ' << v.reportsSinceSave << ' ' << v.onlineCount << '\n';
  const Controls& w = c.controls;
  // Bars stand between the texts so that characters moving from one field into its neighbour still
  // change the result.
  o << "controls " << w.chipNameText << '|' << w.productNameText << '|' << w.flashSizeText << '|'
    << w.otpSizeText << '|' << w.interfaceVoltage << w.interfaceVoltageEnabled << w.stopWhenNotBlank
    << w.programOptionBytesOn << w.programOptionBytesVisible << w.programOtpOn << w.programOtpVisible
    << w.trimHscClock << w.trimHscClockVisible << w.enableReadProtection << w.enableReadProtectionVisible
    << w.optionByteButtonVisible << w.serialNumbersOn << '|' << w.serialStartText[0] << '|'
    << w.serialStartText[1] << '|' << w.serialStartText[2] << '|' << w.serialStartText[3] << '|'
    << w.serialStepText << '|' << w.serialAddressText << '|' << w.serialBigEndian << w.pcSerialNumbersOn
    << w.serialDecimal << w.serialControlsEnabled << w.countLimitOn << '|' << w.countLimitText << '|'
    << w.countLimitFieldEnabled << w.chipDetectionOn << '|' << w.insertSettleMsText << '|'
    << w.removeSettleMsText << '|' << w.settleFieldsEnabled << w.runThenShut << '|' << w.runShutMsText << '|'
    << w.powerOffAfterProgramming << w.runAfterProgramming << '|' << w.powerOnDelayMsText << '|'
    << w.powerOffDelayMsText << '|' << w.resetOutput << '|' << w.portText << '|' << w.deviceIdentity << '|'
    << w.statusPanel[0] << '|' << w.statusPanel[1] << '|' << w.statusPanel[2] << '|' << w.statusPanel[3]
    << '|' << w.otpPageVisible << w.otpMenusVisible << int(w.page) << w.settingsPage << w.portItems.size()
    << '\n';
  o << "images " << Hash(c.images.memory.data(), c.images.memory.size()) << ' '
    << Hash(c.images.otp.data(), c.images.otp.size()) << ' '
    << Hash(c.images.optionBytes.data(), c.images.optionBytes.size()) << '\n';
  for (const ChannelState& ch : c.channels) {
    o << "channel " << int(ch.connected) << int(ch.busy) << int(ch.opKind) << ' '
      << Hash(ch.packet.data(), ch.packet.size()) << '\n';
  }
  return o.str();
}

}  // namespace vx::test
