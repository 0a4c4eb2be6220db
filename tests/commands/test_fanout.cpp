// The commands that fan out over the four channels: preconditions, what each
// channel gets, and the commands' own rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/commands.h"
#include "fakes.h"

namespace vx {
namespace {

using testing::Bytes;
using testing::FakeClock;
using testing::FakePort;
using testing::RecordingView;
using testing::FixedRandom;
using testing::Unframe;

using Command = CommandResult (*)(Console&);

class FanOutTest : public testing::CommandRig {
 protected:
  FanOutTest() : CommandRig(1024, 0x48) {}

  // Lines that name a channel's start, e.g. "> 12:00:00 芯片1 ：芯片查空......".
  std::vector<std::string> TimedLines() const {
    std::vector<std::string> out;
    for (const std::string& line : console.infoLog)
      if (line.rfind("> 12:00:00 ", 0) == 0) out.push_back(line.substr(11));
    return out;
  }
};

struct FanOutCase {
  const char* name;
  Command command;
  OpKind opKind;
  int autoChain;  // what the command sets: 0 or 1, or kKept
  const char* logFormat;
  uint16_t barMaximum;  // on a 1024 KB chip
  uint16_t timeoutTicks;
  uint8_t code;
  uint16_t argument;
  bool preamble;  // separator and option-byte listing before the checks
  int focus;
};

constexpr int kKept = -1;  // the channel's previous value stays

const FanOutCase kFanOut[] = {
    {"Download", RunDownload, OpKind::Download, kKept, "编程器%d ：下载数据......", 1024, 300, 0x53, 0, true, 1},
    {"Auto", RunAuto, OpKind::BlankCheck, 1, "芯片%d ：芯片查空......", 500, 1000, 0x93, 5, true, 1},
    {"BlankCheck", RunBlankCheck, OpKind::BlankCheck, 0, "芯片%d ：芯片查空......", 500, 1000, 0x93, 5, false, 0},
    {"Erase", RunErase, OpKind::Erase, 0, "芯片%d ：芯片擦除......", 1104, 1204, 0x93, 3, false, 0},
    {"Program", RunProgram, OpKind::Program, 0, "芯片%d ：开始芯片编程 ......", 1024, 1000, 0x95, 0, false, 0},
    {"Verify", RunVerify, OpKind::Verify, 0, "芯片%d ：开始数据校验......", 1024, 300, 0x9B, 0, false, 1},
    {"ReadOptionBytes", RunReadOptionBytes, OpKind::ReadOptionBytes, kKept, "芯片%d ：读Option Byte ......", 500, 1000,
     0x93, 0x33, false, 0},
    {"WriteOptionBytes", RunWriteOptionBytes, OpKind::WriteOptionBytes, 0, "芯片%d ：写Option Byte ......", 500, 1000,
     0x93, 0x35, false, 0},
    {"ReadChipId", RunReadChipId, OpKind::ReadChipId, kKept, "芯片%d ：读取芯片......", 1024, 1000, 0x93, 0x3C, false, 0},
    {"WriteOtp", RunWriteOtp, OpKind::ProgramOtp, 0, "芯片%d ：编程芯片OTP数据 ......", 4, 1000, 0x99, 0x5000, false,
     0},
};

TEST_F(FanOutTest, EveryCommandStartsEveryIdleChannelWithItsFirstPacket) {
  // Each command twice: a chain flag it keeps must be seen kept from either value.
  for (const FanOutCase& c : kFanOut) {
    for (bool chainedBefore : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(chainedBefore);
      Reset();
      for (ChannelState& ch : console.channels) ch.autoChain = chainedBefore;
      console.controls.page = Page::MainFlash;

      CommandResult r = c.command(console);

      ASSERT_EQ(r.status, CommandStatus::Started);
      EXPECT_EQ(r.count(), 4);
      EXPECT_TRUE(view.information.empty());
      EXPECT_EQ(console.controls.page, Page::ChipSetting);
      EXPECT_EQ(view.focusCalls, c.focus);
      EXPECT_EQ(!console.infoLog.empty() && console.infoLog.front() == kSeparator, c.preamble);

      std::vector<std::string> expectedLines;
      for (int n = 1; n <= 4; ++n) {
        char line[128];
        std::snprintf(line, sizeof line, c.logFormat, n);
        expectedLines.push_back(line);
      }
      std::vector<std::string> timed = TimedLines();
      // Download and Auto list the option bytes first; the start lines come last.
      ASSERT_GE(timed.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(timed.end() - 4, timed.end()), expectedLines);
      if (!c.preamble) {
        EXPECT_EQ(timed.size(), 4u);
      }

      for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const ChannelState& ch = console.channel(n);
        EXPECT_TRUE(ch.busy);
        EXPECT_EQ(ch.opKind, c.opKind);
        EXPECT_EQ(ch.autoChain, c.autoChain == kKept ? chainedBefore : c.autoChain == 1);
        EXPECT_EQ(ch.gauge.maximum, c.barMaximum);
        EXPECT_EQ(ch.timeoutTicks, c.timeoutTicks);
        ASSERT_EQ(ports[n - 1].written.size(), 1u);
        Bytes packet = Unframe(ports[n - 1].written[0]);
        ASSERT_GE(packet.size(), 8u);
        EXPECT_EQ(packet[0], c.code);
        EXPECT_EQ(packet[1] | (packet[2] << 8), c.argument);
        EXPECT_EQ(packet[3], 0x2E);
        EXPECT_EQ(packet[4], 0x48);
      }
    }
  }
}

struct RefusalCase {
  const char* name;
  Command command;
  bool needsImage;
  bool preamble;
};

const RefusalCase kCommands[] = {
    {"Download", RunDownload, true, true},
    {"Auto", RunAuto, true, true},
    {"BlankCheck", RunBlankCheck, false, false},
    {"Erase", RunErase, false, false},
    {"Program", RunProgram, true, false},
    {"Verify", RunVerify, true, false},
    {"ReadOptionBytes", RunReadOptionBytes, false, false},
    {"WriteOptionBytes", RunWriteOptionBytes, false, false},
    {"ReadChipId", RunReadChipId, false, false},
    {"WriteOtp", RunWriteOtp, true, false},
};

TEST_F(FanOutTest, PreconditionsRefuseBeforeAnythingIsArmedOrSent) {
  for (const RefusalCase& c : kCommands) {
    SCOPED_TRACE(c.name);
    // No chip chosen: every command refuses, image or not.
    Reset();
    console.chip.chipSelected = false;
    CommandResult r = c.command(console);
    EXPECT_EQ(r.status, CommandStatus::NoChip);
    EXPECT_EQ(view.information, std::vector<std::string>{"请选择并确认芯片型号！"});
    EXPECT_EQ(Writes(), 0);
    for (const ChannelState& ch : console.channels) EXPECT_FALSE(ch.busy);
    // The separator, listing and focus of Download and Auto come before the check.
    EXPECT_EQ(!console.infoLog.empty() && console.infoLog.front() == kSeparator, c.preamble);
    EXPECT_EQ(console.infoLog.empty(), !c.preamble);

    // No image: only the commands that send image data refuse.
    Reset();
    console.values.imageLoaded = false;
    r = c.command(console);
    if (c.needsImage) {
      EXPECT_EQ(r.status, CommandStatus::NoImage);
      EXPECT_EQ(view.information, std::vector<std::string>{"请加载目标文件！"});
      EXPECT_EQ(Writes(), 0);
    } else {
      EXPECT_EQ(r.status, CommandStatus::Started);
      EXPECT_EQ(Writes(), 4);
    }

    // Nothing connected.
    Reset();
    for (ChannelState& ch : console.channels) ch.connected = false;
    r = c.command(console);
    EXPECT_EQ(r.status, CommandStatus::NoChannel);
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(view.information, std::vector<std::string>{"请连接好设备！"});
    EXPECT_EQ(Writes(), 0);
  }
}

TEST_F(FanOutTest, BusyChannelsAreSkippedAndKeepTheirOperation) {
  console.channel(2).connected = false;
  console.channel(4).connected = false;
  ChannelState& three = console.channel(3);
  three.busy = true;
  three.opKind = OpKind::Program;
  three.timeoutTicks = 77;
  three.gauge.maximum = 256;

  CommandResult r = RunBlankCheck(console);
  EXPECT_EQ(r.status, CommandStatus::Started);
  EXPECT_EQ(r.started, (std::array<bool, 4>{true, false, false, false}));
  EXPECT_EQ(TimedLines(), std::vector<std::string>{"芯片1 ：芯片查空......"});
  EXPECT_EQ(ports[0].written.size(), 1u);
  EXPECT_TRUE(ports[2].written.empty());
  EXPECT_EQ(three.opKind, OpKind::Program);
  EXPECT_EQ(three.timeoutTicks, 77);
  EXPECT_EQ(three.gauge.maximum, 256);
  EXPECT_TRUE(view.information.empty());

  // Now channel 1 is busy as well: nobody is left to start.
  r = RunBlankCheck(console);
  EXPECT_EQ(r.status, CommandStatus::NoChannel);
  EXPECT_EQ(view.information, std::vector<std::string>{"请连接好设备！"});
  EXPECT_EQ(TimedLines().size(), 1u);
  EXPECT_EQ(ports[0].written.size(), 1u);
}

TEST_F(FanOutTest, EraseBudgetGoesToEveryChannelThatWasIdle) {
  console.channel(3).connected = false;  // idle, not connected
  ChannelState& four = console.channel(4);
  four.busy = true;
  four.opKind = OpKind::Verify;
  four.timeoutTicks = 77;

  CommandResult r = RunErase(console);
  EXPECT_EQ(r.started, (std::array<bool, 4>{true, true, false, false}));
  for (int n : {1, 2}) {
    EXPECT_EQ(console.channel(n).gauge.maximum, 1104);
    EXPECT_EQ(console.channel(n).timeoutTicks, 1204);
  }
  EXPECT_EQ(console.channel(3).timeoutTicks, 1204);
  EXPECT_FALSE(console.channel(3).busy);
  EXPECT_EQ(four.timeoutTicks, 77);
  EXPECT_EQ(four.opKind, OpKind::Verify);

  // A smaller chip: 128 / 5 = 25.
  Reset();
  SelectChip(128);
  RunErase(console);
  EXPECT_EQ(console.channel(1).gauge.maximum, 925);
  EXPECT_EQ(console.channel(1).timeoutTicks, 1025);
}

TEST_F(FanOutTest, ReadChipIdSendsThePreviousSettings) {
  console.controls.stopWhenNotBlank = true;
  console.controls.interfaceVoltage = 0;
  console.settings.progOptions = 0x01;
  console.controls.serialStepText = "no number";  // would stop a command that gathers

  CommandResult r = RunReadChipId(console);
  EXPECT_EQ(r.status, CommandStatus::Started);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(console.settings.blankOptions, 0);
  EXPECT_EQ(console.settings.progOptions, 0x01);

  // The same controls gathered by Read option bytes change the snapshot.
  console.controls.serialStepText = "0x01";
  for (ChannelState& ch : console.channels) ch.busy = false;
  RunReadOptionBytes(console);
  EXPECT_EQ(console.settings.blankOptions, 1);
  EXPECT_EQ(console.settings.progOptions & 0x01, 0);
}

TEST_F(FanOutTest, ConversionErrorStopsTheCommand) {
  struct Field {
    const char* name;
    std::function<void(Controls&)> spoil;
    const char* message;
  };
  const Field fields[] = {
      {"serial-number step", [](Controls& c) { c.serialStepText = "0xZZ"; }, "'0xZZ' is not a valid integer value"},
      {"serial-number start 3",
       [](Controls& c) {
         c.serialNumbersOn = true;
         c.serialStartText[2] = "12a";
       },
       "'12a' is not a valid integer value"},
      {"serial-number address",
       [](Controls& c) {
         c.serialNumbersOn = true;
         c.serialAddressText = "";
       },
       "'' is not a valid integer value"},
  };
  for (const RefusalCase& c : kCommands) {
    if (c.command == RunReadChipId) continue;  // it does not gather
    for (const Field& f : fields) {
      SCOPED_TRACE(std::string(c.name) + " " + f.name);
      Reset();
      f.spoil(console.controls);
      CommandResult r = c.command(console);
      EXPECT_EQ(r.status, CommandStatus::ConversionError);
      EXPECT_EQ(view.errors, std::vector<std::string>{f.message});
      EXPECT_TRUE(view.information.empty());
      EXPECT_EQ(Writes(), 0);
      EXPECT_TRUE(TimedLines().size() == 0 || c.preamble);
      for (const ChannelState& ch : console.channels) EXPECT_FALSE(ch.busy);
    }
  }
}

TEST_F(FanOutTest, DownloadComputesTheOptionByteChecksumFirst) {
  console.images.optionBytes.fill(0xFF);
  console.images.optionBytes[0] = 0xA5;
  console.images.optionBytes[1] = 0x5A;
  for (int i = 3; i <= 15; i += 2) console.images.optionBytes[static_cast<std::size_t>(i)] = 0;
  console.sums.obChecksum = 0x1234;
  RunDownload(console);
  EXPECT_EQ(console.sums.obChecksum, 0x00FF);
  EXPECT_EQ(console.sums.obChecksumInv, 0xFF00);
}

TEST_F(FanOutTest, SpaceAndEnterStartAuto) {
  const struct {
    char key;
    bool starts;
  } keys[] = {{' ', true}, {'\r', true}, {'\n', false}, {'a', false}, {'0', false}};
  for (const auto& k : keys) {
    SCOPED_TRACE(static_cast<int>(k.key));
    Reset();
    HandleKey(console, k.key);
    EXPECT_EQ(console.channel(1).busy, k.starts ? 1 : 0);
    EXPECT_EQ(Writes(), k.starts ? 4 : 0);
    if (k.starts) {
      EXPECT_EQ(console.channel(1).opKind, OpKind::BlankCheck);
      EXPECT_TRUE(console.channel(1).autoChain);
    }
  }
}

}  // namespace
}  // namespace vx
