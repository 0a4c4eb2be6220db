// Start values, the start-up steps, Exit and the exit log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/startup.h"
#include "fakes.h"
#include "link/discovery.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeLister;
using testing::FakePort;
using testing::RecordingView;
using testing::FixedRandom;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.view = &view;
    console.clock = &clock;
    console.random = &random;
    console.lister = &lister;
    for (int n = 1; n <= 4; ++n) console.channel(n).port = &ports[n - 1];
    dir = fs::temp_directory_path() /
          ("vx-startup-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Console console;
  RecordingView view;
  FakeClock clock{"12:00:00", "2021-5-25"};
  FixedRandom random;
  FakeLister lister;
  FakePort ports[4];
  fs::path dir;
};

TEST_F(StartupTest, InitConsolePutsTheStartValues) {
  // Scribble over everything InitConsole sets.
  TargetChip& chip = console.chip;
  ProgSettings& s = console.settings;
  chip = {};
  chip.chipSelected = true;
  chip.flashSizeKB = 512;
  chip.sectorSize = 2048;
  chip.sectorCount = 256;
  chip.seriesCode = 0x58;
  chip.familyCode = 0x2E;
  chip.chipIndex = 9;
  chip.eepSize = 20;
  s.chipOptions = 0x01;
  s.programOptionBytes = false;
  s.deviceFlags = 0x03;
  s.progOptions = s.outputOptions = s.blankOptions = s.extraOptions = 0xFF;
  s.serialAddress = 0xFFFFFFFF;
  s.countLimit = 1234;  // not one of InitConsole's fields
  console.values.imageLoaded = console.values.imageFromObjectFile = true;
  console.controls.page = Page::MainFlash;
  console.controls.chipNameText = "AT32F421G4U7";
  console.controls.otpPageVisible = true;

  InitConsole(console);

  EXPECT_EQ(s.chipOptions, 0x7C);
  EXPECT_FALSE(console.values.imageFromObjectFile);
  EXPECT_FALSE(console.values.imageLoaded);
  EXPECT_FALSE(chip.chipSelected);
  EXPECT_TRUE(s.programOptionBytes);
  EXPECT_EQ(chip.flashSizeKB, 128);
  EXPECT_EQ(chip.sectorSize, 1024);
  EXPECT_EQ(chip.sectorCount, 128);
  EXPECT_EQ(chip.seriesCode, 0);
  EXPECT_EQ(chip.familyCode, 0x3B);
  EXPECT_EQ(chip.chipIndex, 0);
  EXPECT_EQ(s.deviceFlags, 0x83);  // gains bit 7, keeps the rest
  EXPECT_EQ(chip.eepSize, 0);
  EXPECT_EQ(s.progOptions, 0);
  EXPECT_EQ(s.outputOptions, 0);
  EXPECT_EQ(s.blankOptions, 0);
  EXPECT_EQ(s.extraOptions, 0);
  EXPECT_EQ(s.serialAddress, 0x08001FF0u);
  EXPECT_EQ(s.countLimit, 1234u);
  EXPECT_EQ(console.controls.page, Page::ChipSetting);
  EXPECT_EQ(console.controls.chipNameText, "请选择目标MCU的型号...");
  EXPECT_FALSE(console.controls.otpPageVisible);
  EXPECT_GE(view.controlsCalls, 1);
}

TEST_F(StartupTest, StartUpRunsItsStepsInOrder) {
  console.controls.settingsPage = 2;
  console.values.onlineCount = 9;
  for (ChannelState& ch : console.channels) {
    ch.connected = ch.autoChain = ch.busy = true;
    ch.blockTotal = ch.blockPos = 8;
  }
  console.chip.chipSelected = true;
  console.images.optionBytes.fill(0);
  console.chip.flashEnd = 0x0801FFFF;

  // The port search comes last: by then the records hold their start values.
  bool searchedAfterSetUp = false;
  lister.onList = [&] {
    searchedAfterSetUp = console.chip.chipSelected == 0 && console.images.optionBytes[0] == 0xA5 &&
                         console.images.optionBytes[3] == 0x00 && console.chip.flashEnd == 0 &&
                         console.values.onlineCount == 0 && console.channel(1).connected == 0 &&
                         fs::is_directory(dir / "Log") && console.infoLog.size() >= 2;
  };

  StartUp(console, dir.string());

  EXPECT_EQ(console.values.workDir, dir.string());
  EXPECT_EQ(console.controls.settingsPage, 0);
  ASSERT_GE(console.infoLog.size(), 2u);
  EXPECT_EQ(console.infoLog[0], "Hello! VexlonMG User!");
  EXPECT_EQ(console.infoLog[1], "");
  EXPECT_TRUE(fs::is_directory(dir / "Log"));
  EXPECT_EQ(console.values.onlineCount, 0u);
  for (const ChannelState& ch : console.channels) {
    EXPECT_FALSE(ch.autoChain);
    EXPECT_FALSE(ch.busy);
    EXPECT_EQ(ch.blockPos, 0);
    EXPECT_EQ(ch.blockTotal, 0);
  }
  EXPECT_EQ(console.controls.chipNameText, "请选择目标MCU的型号...");
  EXPECT_EQ(console.chip.eepStart, 0x08080000u);
  EXPECT_EQ(console.chip.eepEnd, 0x08080FFFu);
  EXPECT_GE(lister.calls, 1);
  EXPECT_TRUE(searchedAfterSetUp);

  // A Log directory that exists already is kept, with its files.
  std::ofstream(dir / "Log" / "old.log") << "x";
  StartUp(console, dir.string());
  EXPECT_TRUE(fs::exists(dir / "Log" / "old.log"));
}

TEST_F(StartupTest, StartUpListsThePortsOnceForItsThreeSteps) {
  lister.ports = {"simA", "simB"};
  StartUp(console, dir.string());
  EXPECT_EQ(lister.calls, 1);
  EXPECT_EQ(console.controls.portItems, lister.ports);
  EXPECT_EQ(ports[0].openedAs.back(), "simA");  // the search got the listing too
  EXPECT_EQ(ports[1].openedAs.back(), "simB");
  EXPECT_EQ(console.lister, &lister);  // the console's own lister again afterwards

  // Later searches look at the system again.
  lister.ports = {"simC"};
  FindProgrammers(console);
  EXPECT_EQ(lister.calls, 2);
  EXPECT_EQ(ports[0].openedAs.back(), "simC");
}

TEST_F(StartupTest, ExitLogIsWrittenOnlyPastSixLines) {
  console.values.workDir = dir.string();
  fs::create_directories(dir / "Log");
  clock.date = "2021-5-25";
  clock.time = "14:03:07";
  const fs::path file = dir / "Log" / "GD_2021_5_25_14_03_07.log";

  for (int i = 0; i < 6; ++i) console.logPlain("line " + std::to_string(i));
  EXPECT_FALSE(ShutDown(console));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(dir / "Log"));

  console.logInfo("芯片1 ：操作成功！");
  EXPECT_TRUE(ShutDown(console));
  ASSERT_TRUE(fs::exists(file));
  std::string expected;
  for (const std::string& line : console.infoLog) expected += line + "\r\n";
  EXPECT_EQ(Slurp(file), expected);
  EXPECT_TRUE(view.messages.empty());

  // The same name again (a second run in the same second) keeps the first file.
  console.logPlain("one more");
  EXPECT_TRUE(ShutDown(console));
  EXPECT_EQ(Slurp(file), expected);
  EXPECT_EQ(Slurp(dir / "Log" / "GD_2021_5_25_14_03_07_2.log"), expected + "one more\r\n");
  EXPECT_TRUE(ShutDown(console));
  EXPECT_TRUE(fs::exists(dir / "Log" / "GD_2021_5_25_14_03_07_3.log"));
}

TEST_F(StartupTest, MemoryKeepsTheLastLinesTheExitLogEveryLine) {
  clock.time = "14:03:07";
  StartUp(console, dir.string());
  const std::vector<std::string> startLines = console.infoLog;
  const int lines = static_cast<int>(kLogKeptLines) * 3 + 17;
  for (int i = 0; i < lines; ++i) console.logPlain("line " + std::to_string(i));
  EXPECT_LE(console.infoLog.size(), kLogKeptLines + kLogTrimLines);
  EXPECT_GE(console.infoLog.size(), kLogKeptLines);
  EXPECT_EQ(console.infoLog.back(), "line " + std::to_string(lines - 1));
  EXPECT_EQ(console.linesLogged, startLines.size() + static_cast<std::size_t>(lines));
  // The store is on disk as the run goes.
  std::size_t stored = 0;
  for (const auto& e : fs::directory_iterator(dir / "Log")) stored += fs::file_size(e.path());
  EXPECT_GT(stored, static_cast<std::size_t>(lines) * 8);

  ASSERT_TRUE(ShutDown(console));
  std::string expected;
  for (const std::string& l : startLines) expected += l + "\r\n";
  for (int i = 0; i < lines; ++i) expected += "line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(Slurp(dir / "Log" / "GD_2021_5_25_14_03_07.log"), expected);
  // The store goes with the console: only the exit log stays.
  console.logStore.reset();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "Log")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"GD_2021_5_25_14_03_07.log"});
}

// The operator left while chips were still at work: one line names their channels.
TEST_F(StartupTest, ExitLogNamesTheChannelsLeftUnfinished) {
  console.values.workDir = dir.string();
  fs::create_directories(dir / "Log");
  clock.date = "2021-5-25";
  clock.time = "14:03:07";
  for (int i = 0; i < 7; ++i) console.logPlain("x");
  const struct {
    std::vector<int> busy;
    std::string line;  // "" none
  } cases[] = {
      {{}, ""},
      {{2}, "> 14:03:07 芯片2 ：操作未完成，程序已退出！"},
      {{1, 3, 4}, "> 14:03:07 芯片1、3、4 ：操作未完成，程序已退出！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (int n = 1; n <= 4; ++n) console.channel(n).busy = false;
    for (int n : c.busy) console.channel(n).busy = true;
    for (const auto& e : fs::directory_iterator(dir / "Log")) fs::remove(e.path());
    ASSERT_TRUE(ShutDown(console));
    const std::string saved = Slurp(dir / "Log" / "GD_2021_5_25_14_03_07.log");
    EXPECT_EQ(saved.find("操作未完成") != std::string::npos, !c.line.empty()) << saved;
    if (!c.line.empty()) {
      EXPECT_EQ(saved.substr(saved.size() - c.line.size() - 2), c.line + "\r\n") << saved;
    }
  }
}

TEST_F(StartupTest, ExitLogNameKeepsPointsAndReplacesOtherSeparators) {
  console.values.workDir = dir.string();
  fs::create_directories(dir / "Log");
  for (int i = 0; i < 7; ++i) console.logPlain("x");
  clock.date = "25.5.2021";
  clock.time = "09:00:01";
  EXPECT_TRUE(ShutDown(console));
  EXPECT_TRUE(fs::exists(dir / "Log" / "GD_25.5.2021_09_00_01.log"));
  clock.date = "2021/05/25";
  EXPECT_TRUE(ShutDown(console));
  EXPECT_TRUE(fs::exists(dir / "Log" / "GD_2021_05_25_09_00_01.log"));
}

TEST_F(StartupTest, ExitLogFailureIsReportedOnce) {
  console.values.workDir = (dir / "missing").string();  // no Log directory there
  for (int i = 0; i < 7; ++i) console.logPlain("x");
  std::string failure;
  EXPECT_FALSE(ShutDown(console, &failure));
  EXPECT_EQ(view.messages, std::vector<std::string>{"Write Log File error!"});
  // The headless program names the file and the reason.
  EXPECT_EQ(failure.rfind((dir / "missing" / "Log" / "GD_").string(), 0), 0u) << failure;
  EXPECT_NE(failure.find(".log: "), std::string::npos) << failure;
}

TEST_F(StartupTest, ExitAndCloseShutTheOpenPorts) {
  ports[2].opened = false;  // a channel without a programmer
  RunExit(console);
  for (int n : {0, 1, 3}) {
    EXPECT_FALSE(ports[n].isOpen());
    EXPECT_EQ(ports[n].closes, 1);
  }
  EXPECT_EQ(ports[2].closes, 0);

  ports[1].opened = true;
  console.values.workDir = dir.string();
  ShutDown(console);
  EXPECT_FALSE(ports[1].isOpen());
  EXPECT_EQ(ports[1].closes, 2);
  EXPECT_EQ(ports[0].closes, 1);  // already closed: not closed again
}

}  // namespace
}  // namespace vx
