// The console's whole exchange with simulated programmers over pseudo-terminals,
// through QSerialPort in an event loop. Each test runs its own simulator in a
// directory of its own; every failure must end only its own channel.
#include <fcntl.h>
#include <signal.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSerialPort>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/strf.h"
#include "engine/commands.h"
#include "engine/supervision.h"
#include "link/discovery.h"
#include "link/packets.h"
#include "sim/unit.h"
#include "tests/e2e/harness.h"

namespace vx::e2e {
namespace {

// A small chip keeps the transfers short: 32 KB, 8 blocks.
constexpr const char* kChip = "AT32F421C6T7";

#define ASSERT_IDLE(rig) ASSERT_TRUE((rig).idle()) << (rig).dump()

std::string Digits(int n, const char* format) { return strf(format, n); }

TEST(E2eDiscovery, FourUnitsFoundFifthPortListedButNotProbed) {
  Rig rig({"--units", "4"});
  ASSERT_TRUE(rig.sim->started()) << rig.sim->output();
  // A fifth programmer port: a terminal of our own that must never see a byte.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string slaveName = ttyname(slave);
  ASSERT_EQ(symlink(slaveName.c_str(), (rig.portDir() + "/sim5").c_str()), 0);

  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  EXPECT_EQ(rig.console.controls.portItems, (std::vector<std::string>{"sim1", "sim2", "sim3", "sim4", "sim5"}));
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(rig.hasLine(strf("查找设备%d............", n))) << rig.dump();
    EXPECT_TRUE(rig.hasLine(strf("找到设备%d ：%s!", n, sim::kDefaultIdentity))) << rig.dump();
    EXPECT_EQ(rig.console.channel(n).opKind, OpKind::Idle);
    EXPECT_TRUE(rig.console.controls.channelButtonEnabled[static_cast<std::size_t>(n - 1)]);
  }
  EXPECT_EQ(rig.console.controls.deviceIdentity, sim::kDefaultIdentity);
  Spin(50);
  fcntl(master, F_SETFL, O_NONBLOCK);
  uint8_t byte;
  EXPECT_EQ(read(master, &byte, 1), -1) << "the fifth port was written to";
  close(slave);
  close(master);

  // The simulator takes its entries away when it ends, owner files included.
  EXPECT_TRUE(rig.sim->stop());
  for (int n = 1; n <= 4; ++n) {
    struct stat st;
    EXPECT_NE(lstat((rig.portDir() + "/sim" + std::to_string(n)).c_str(), &st), 0) << n;
    EXPECT_NE(lstat((rig.portDir() + "/.sim" + std::to_string(n) + ".owner").c_str(), &st), 0) << n;
  }
}

TEST(E2eSimulator, EntriesOfAKilledSimulatorAreNotListedAndANewOneTakesThemOver) {
  Rig rig({"--units", "2"}, 2);
  ASSERT_TRUE(rig.sim->started()) << rig.sim->output();
  ASSERT_EQ(rig.search(2), 2) << rig.dump();
  rig.sim->stop(SIGKILL);  // no chance to remove its links
  ASSERT_TRUE(WaitFor([&] { return rig.console.channel(1).connected == 0 && rig.console.channel(2).connected == 0; }))
      << rig.dump();
  // The terminal sim1 leads to now belongs to another program.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string sim1 = rig.portDir() + "/sim1";
  ASSERT_EQ(unlink(sim1.c_str()), 0);
  ASSERT_EQ(symlink(ttyname(slave), sim1.c_str()), 0);

  EXPECT_EQ(rig.search(0), 0);
  EXPECT_TRUE(rig.console.controls.portItems.empty()) << rig.dump();
  Spin(50);
  fcntl(master, F_SETFL, O_NONBLOCK);
  uint8_t byte;
  EXPECT_EQ(read(master, &byte, 1), -1) << "the other program's terminal was probed";

  // A new simulator takes both names over.
  rig.sim = std::make_unique<SimProcess>(rig.portDir(), std::vector<std::string>{"--units", "2"}, 2);
  ASSERT_TRUE(rig.sim->started()) << rig.sim->output();
  char target[256] = {};
  ASSERT_GT(readlink(sim1.c_str(), target, sizeof target - 1), 0);
  EXPECT_NE(std::string(target), std::string(ttyname(slave)));
  EXPECT_EQ(rig.search(2), 2) << rig.dump();
  EXPECT_EQ(rig.console.controls.portItems, (std::vector<std::string>{"sim1", "sim2"}));
  close(slave);
  close(master);
}

TEST(E2eSimulator, RegistersWhileItRunsAndNeverTakesALiveEntry) {
  QTemporaryDir temp;
  const std::string dir = temp.path().toStdString() + "/ports";
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
  auto exists = [&](const std::string& name) {
    struct stat st;
    return lstat((dir + "/" + name).c_str(), &st) == 0;
  };
  // A link left behind by a simulator that was killed is taken over.
  ASSERT_EQ(symlink("/dev/pts/no-such-terminal", (dir + "/sim2").c_str()), 0);
  {
    SimProcess sim(dir, {"--units", "2"}, 2);
    ASSERT_TRUE(sim.started()) << sim.output();
    char target[256] = {};
    ASSERT_GT(readlink((dir + "/sim2").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
    EXPECT_TRUE(sim.stop(SIGINT)) << sim.output();
    EXPECT_FALSE(exists("sim1"));
    EXPECT_FALSE(exists("sim2"));
  }
  // One that leads to a device in use is refused, and nothing is left behind.
  ASSERT_EQ(symlink("/dev/null", (dir + "/sim2").c_str()), 0);
  SimProcess refused(dir, {"--units", "2"}, 2);
  EXPECT_FALSE(refused.started());
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.output().find("sim2 exists"), std::string::npos) << refused.output();
  EXPECT_FALSE(exists("sim1"));
}

TEST(E2eDiscovery, BusyPortIsLeftOutOfTheList) {
  Rig rig({"--units", "3"}, 3);
  ASSERT_TRUE(rig.sim->started()) << rig.sim->output();
  QSerialPort other;
  other.setPortName(QString::fromStdString(rig.portDir() + "/sim2"));
  ASSERT_TRUE(other.open(QIODevice::ReadWrite));
  ASSERT_EQ(rig.search(2), 2) << rig.dump();
  EXPECT_EQ(rig.console.controls.portItems, (std::vector<std::string>{"sim1", "sim3"}));
  // Named once with its reason, though the search lists the ports twice.
  EXPECT_EQ(rig.countLines("串口 " + rig.portDir() + "/sim2 无法打开：in use by another program"), 1) << rig.dump();
  other.close();
}

TEST(E2eDiscovery, IdentityMustBeginWithAnAcceptedModelName) {
  Rig rig({"--unit", "2:identity=vexlonMG-4 lower case", "--unit", "3:identity=VexlonGD-8 other unit",
           "--fault", "4:mute"});
  ASSERT_TRUE(rig.sim->started()) << rig.sim->output();
  rig.search(2);
  Spin(200);
  EXPECT_EQ(rig.console.channel(1).connected, 1);
  EXPECT_EQ(rig.console.channel(2).connected, 0);
  EXPECT_EQ(rig.console.channel(3).connected, 1);
  EXPECT_EQ(rig.console.channel(4).connected, 0);
  EXPECT_EQ(rig.countLines("未找到设备!"), 1) << rig.dump();
  EXPECT_TRUE(rig.hasLine("找到设备3 ：VexlonGD-8 other unit!")) << rig.dump();
}

TEST(E2eChain, AutoOnFourChannelsWithDifferentChips) {
  Rig rig({"--unit", "2:chip=programmed", "--unit", "3:chip=read-protected", "--fault",
           "4:verify-diff=0x08000100"});
  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  rig.chooseChip(kChip);
  ASSERT_TRUE(RunAuto(rig.console).ok());
  ASSERT_IDLE(rig);

  auto chain = [&](int n) {
    for (const char* text : {"芯片%d ：开始芯片编程...", "芯片%d ：编程操作成功!", "芯片%d ：开始数据校验......",
                             "芯片%d ：Flash数据校验成功!", "芯片%d ：写Option Byte......",
                             "芯片%d ：写Option Byte操作成功!"})
      EXPECT_TRUE(rig.hasLine(Digits(n, text))) << n << " " << text << "\n" << rig.dump();
  };
  EXPECT_TRUE(rig.hasLine("芯片1 ：当前芯片为空!"));
  chain(1);
  EXPECT_TRUE(rig.hasLine("芯片2 ：当前芯片不为空!"));
  EXPECT_TRUE(rig.hasLine("芯片2 ：芯片擦除......"));
  EXPECT_TRUE(rig.hasLine("芯片2 ：擦除芯片操作成功!"));
  chain(2);
  EXPECT_TRUE(rig.hasLine("芯片3 ：芯片已保护，擦除芯片..."));
  EXPECT_TRUE(rig.hasLine("芯片3 ：擦除芯片操作成功!"));
  chain(3);

  // Channel 4: one dialog for the one wrong byte, then code 49; nothing else of it.
  ASSERT_EQ(rig.view.compareTexts.size(), 1u) << rig.dump();
  const uint8_t expected = rig.console.images.memory[0x100];
  EXPECT_EQ(rig.view.compareTexts[0],
            strf("Chip 4 ：Buffer Address 0x08000100 = 0x%02X, Chip = 0x%02X", expected,
                 static_cast<unsigned>(expected ^ 0xFF)));
  EXPECT_TRUE(rig.hasLine("芯片4 ：数据校验错误！")) << rig.dump();
  EXPECT_FALSE(rig.hasLine("芯片4 ：Flash数据校验成功!"));
  EXPECT_EQ(rig.console.channel(4).gauge.color, GaugeColor::Red);
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(rig.console.channel(n).gauge.color, GaugeColor::Blue) << n;
  EXPECT_EQ(rig.console.values.onlineCount, 3u);
  EXPECT_EQ(rig.console.controls.statusPanel[3], "联机计数器：3");

  // What channel 1's chip now holds is the image: read it back into a cleared image.
  const std::vector<uint8_t> image(rig.console.images.memory.begin(), rig.console.images.memory.begin() + 32 * 1024);
  std::fill(rig.console.images.memory.begin(), rig.console.images.memory.begin() + 32 * 1024, 0);
  ASSERT_TRUE(RunReadChipMemory(rig.console).ok());
  ASSERT_IDLE(rig);
  EXPECT_TRUE(rig.hasLine("芯片 ：Main Flash读取成功!")) << rig.dump();
  EXPECT_TRUE(std::equal(image.begin(), image.end(), rig.console.images.memory.begin()));
}

// The production records' port, keeping what it is handed.
class KeptRecords : public RecordSink {
 public:
  void submit(const ChipRecord& record) override { records.push_back(record); }
  std::vector<RecordNotice> takeNotices() override { return {}; }
  void finish() override {}
  std::string sha256Hex(const std::vector<uint8_t>&) override { return {}; }
  std::vector<ChipRecord> records;
};

TEST(E2eChain, NoTwoChipsOfARunCarryOneSerialNumberAlsoWhenAChainFails) {
  // Unit 3 refuses its third program block (its fourth command packet), after the
  // block that holds the serial number at 0x08001FF0.
  Rig rig({"--fault", "3:result=program:0x2C@4"});
  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  rig.chooseChip(kChip);
  KeptRecords kept;
  rig.console.records = &kept;
  Controls& c = rig.console.controls;
  c.serialNumbersOn = true;
  c.pcSerialNumbersOn = true;
  c.serialStartText[0] = "0x00A00000";
  c.serialStepText = "0x10";

  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(RunAuto(rig.console).ok());
    ASSERT_IDLE(rig);
  }
  EXPECT_TRUE(rig.hasLine("芯片3 ：Flash Memory错误！")) << rig.dump();
  EXPECT_EQ(rig.console.values.onlineCount, 7u);
  // Eight chips, eight numbers, in the order the channels started; the failed chip's
  // number is not handed out again.
  ASSERT_EQ(kept.records.size(), 8u);
  std::map<uint32_t, int> serials;
  for (const ChipRecord& r : kept.records) {
    ASSERT_TRUE(r.serialNumber) << r.channel;
    serials[*r.serialNumber] = r.channel;
    EXPECT_EQ(r.result, r.channel == 3 && *r.serialNumber == 0x00A00020 ? RecordResult::Failed : RecordResult::Ok)
        << r.channel << " " << r.resultText;
  }
  EXPECT_EQ(serials, (std::map<uint32_t, int>{{0xA00000, 1}, {0xA00010, 2}, {0xA00020, 3}, {0xA00030, 4},
                                              {0xA00040, 1}, {0xA00050, 2}, {0xA00060, 3}, {0xA00070, 4}}));
  EXPECT_EQ(c.serialStartText[0], "0x00A00080");
  // The second run's lines: each chip's number and the sum of its own image (the
  // image's sum with its last serial byte in place of the shared one's 0x40).
  for (int n = 1; n <= 4; ++n) {
    const unsigned sum = static_cast<uint16_t>(rig.console.sums.flashSum - 0x10 * (n - 1));
    EXPECT_TRUE(rig.hasLine(strf("芯片%d ：序列号 = 0x00A000%X0, Main Flash ACC CheckSum = 0x%08X", n, n + 3, sum)))
        << n << "\n" << rig.dump();
  }

  // What each chip holds, read back into the image: the shared image with the
  // chip's own number, big-endian, at 0x08001FF0.
  using Bytes = std::vector<uint8_t>;
  const Bytes image(rig.console.images.memory.begin(), rig.console.images.memory.begin() + 32 * 1024);
  EXPECT_EQ(Bytes(image.begin() + 0x1FF0, image.begin() + 0x1FF4), (Bytes{0x00, 0xA0, 0x00, 0x40}));
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ChannelState& ch = rig.console.channel(n);
    ch.opKind = OpKind::ReadChipMemory;
    ArmChannel(rig.console, n, rig.console.chip.flashSizeKB);
    SendReadBlock(rig.console, n);
    ASSERT_IDLE(rig);
    Bytes expected = image;
    expected[0x1FF3] = static_cast<uint8_t>(0x40 + 0x10 * (n - 1));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rig.console.images.memory.begin()));
    EXPECT_EQ(rig.console.images.memory[0x1FF3], expected[0x1FF3]);
  }
}

TEST(E2eCommands, EverySingleCommand) {
  Rig rig({"--unit", "2:chip=programmed"});
  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  rig.chooseChip(kChip);
  auto run = [&](CommandResult (*command)(Console&)) {
    rig.console.infoLog.clear();
    CommandResult r = command(rig.console);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_TRUE(rig.idle()) << rig.dump();
  };

  run(RunBlankCheck);
  EXPECT_TRUE(rig.hasLine("芯片1 ：当前芯片为空!")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片2 ：当前芯片不为空!"));
  EXPECT_EQ(rig.console.channel(2).gauge.color, GaugeColor::Red);

  run(RunProgram);
  EXPECT_TRUE(rig.hasLine("芯片1 ：编程操作成功!")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片2 ：芯片未擦除！")) << rig.dump();  // programmed over data

  run(RunErase);
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(rig.hasLine(Digits(n, "芯片%d ：擦除芯片操作成功!"))) << rig.dump();

  run(RunProgram);
  run(RunVerify);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(rig.hasLine(Digits(n, "芯片%d ：Flash数据校验成功!"))) << rig.dump();
    EXPECT_EQ(rig.console.channel(n).gauge.color, GaugeColor::Blue);
  }

  run(RunWriteOptionBytes);
  EXPECT_TRUE(rig.hasLine("芯片4 ：写Option Byte操作成功!")) << rig.dump();
  run(RunReadOptionBytes);
  std::string values;
  for (int i = 0; i < 48; i += 2) values += strf("%02X ", rig.console.images.optionBytes[static_cast<std::size_t>(i)]);
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(rig.hasLine(strf("Read Chip %d Option Byte : ", n) + values)) << rig.dump();

  run(RunReadChipId);
  for (int n = 1; n <= 4; ++n) {
    sim::Chip chip = sim::MakeChip(sim::ChipState::Blank, n);
    std::string uid;
    for (uint8_t b : chip.uid) uid += strf("%02X ", b);
    EXPECT_TRUE(rig.hasLine(strf("芯片%d ：UID=", n) + uid)) << rig.dump();
  }

  rig.console.chip.otpSupported = 1;
  rig.console.chip.eepSize = 512;
  for (std::size_t i = 0; i < 528; ++i) rig.console.images.otp[i] = static_cast<uint8_t>(i * 3);
  run(RunWriteOtp);
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(rig.hasLine(Digits(n, "芯片%d ：OTP数据编程操作成功！"))) << rig.dump();
  const std::vector<uint8_t> otp(rig.console.images.otp.begin(), rig.console.images.otp.begin() + 512);
  rig.console.images.otp.fill(0);
  run(RunReadOtp);
  EXPECT_TRUE(rig.hasLine("芯片1 ：读取OTP数据成功！")) << rig.dump();
  EXPECT_TRUE(std::equal(otp.begin(), otp.end(), rig.console.images.otp.begin()));

  rig.view.readAddress = {true, "0x08000013", "32"};
  run(RunReadAddress);
  for (int row = 0; row < 2; ++row) {
    std::string line = strf("0x%08X : ", 0x08000010 + 16 * row);
    for (int i = 0; i < 16; ++i) line += strf("%02X ", rig.console.images.memory[static_cast<std::size_t>(0x10 + 16 * row + i)]);
    EXPECT_TRUE(rig.hasLine(line)) << line << "\n" << rig.dump();
  }

  run(RunDownload);
  for (int n = 1; n <= 4; ++n) EXPECT_TRUE(rig.hasLine(Digits(n, "编程器%d : 下载操作成功!"))) << rig.dump();
}

TEST(E2eStandalone, DownloadThenReportsCountedAndSummarySavedAtTheFiveHundredth) {
  // 130 chips a unit, a failure on every tenth chip of unit 3, and unit 2 writing
  // its reports two frames at a time: 520 completions in all.
  Rig rig({"--standalone", "130", "--period", "3", "--fault", "3:status=0x70:0x31/10", "--fault", "2:double"});
  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  rig.chooseChip(kChip);
  ASSERT_TRUE(RunDownload(rig.console).ok());
  ASSERT_IDLE(rig);
  ASSERT_TRUE(WaitFor([&] { return rig.console.values.totalOk + rig.console.values.totalNg >= 520; }, 60000))
      << rig.console.values.totalOk << " " << rig.console.values.totalNg;
  Spin(100);
  EXPECT_EQ(rig.console.values.totalOk, 507u);
  EXPECT_EQ(rig.console.values.totalNg, 13u);
  EXPECT_EQ(rig.console.values.reportsSinceSave, 20u);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(rig.console.channel(n).passCount, n == 3 ? 117u : 130u) << n;
    EXPECT_EQ(rig.console.channel(n).failCount, n == 3 ? 13u : 0u) << n;
  }
  EXPECT_TRUE(rig.hasLine("Channel 1 : Progrmming Completed : Successed !"));
  EXPECT_TRUE(rig.hasLine("Channel 2 : Progrmming Completed : Successed!"));
  EXPECT_TRUE(rig.hasLine("Channel 3 : Progrmming Completed : Failed : Error=0x31!"));
  EXPECT_TRUE(rig.hasLine("Channel 3 : OK=117, NG=13."));
  EXPECT_TRUE(rig.hasLine("Total OK Number is : 507, NG is 13"));

  std::vector<std::string> summaries;
  for (const auto& e : std::filesystem::directory_iterator(rig.workDir()))
    if (e.path().filename().string().rfind("ZERa_", 0) == 0) summaries.push_back(e.path().string());
  ASSERT_EQ(summaries.size(), 1u);
  std::ifstream in(summaries[0], std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int totals = 0;
  for (std::size_t at = 0; (at = text.find("Total OK Number is : ", at)) != std::string::npos; ++at) ++totals;
  EXPECT_EQ(totals, 500);
}

TEST(E2eFaults, TimeOutsWithProgrammerAndChipTexts) {
  // Fast ticks: the budgets of 300 and 1000 ticks pass in well under a few seconds.
  // Unit 1 never answers the download; unit 2 stops answering after it (the
  // download of a 32 KB chip is 10 packets).
  Rig rig({"--fault", "1:no-reply", "--fault", "2:no-reply@11"}, 4, 2);
  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  rig.chooseChip(kChip);
  ASSERT_TRUE(RunDownload(rig.console).ok());
  ASSERT_IDLE(rig);
  EXPECT_TRUE(rig.hasLine("编程器 1 ：操作超时！")) << rig.dump();
  for (int n = 2; n <= 4; ++n) EXPECT_TRUE(rig.hasLine(Digits(n, "编程器%d : 下载操作成功!"))) << rig.dump();

  rig.console.infoLog.clear();
  ASSERT_TRUE(RunBlankCheck(rig.console).ok());
  ASSERT_IDLE(rig);
  EXPECT_TRUE(rig.hasLine("芯片 1 ：操作超时！")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片 2 ：操作超时！")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片3 ：当前芯片为空!")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片4 ：当前芯片为空!")) << rig.dump();
  EXPECT_EQ(rig.console.channel(2).gauge.color, GaugeColor::Red);
  EXPECT_EQ(rig.console.channel(3).gauge.color, GaugeColor::Blue);
}

TEST(E2eFaults, HangUpInTheMiddleOfAProgramTransfer) {
  Rig rig({"--fault", "2:hangup=5"}, 4, 2);
  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  rig.chooseChip(kChip);
  ASSERT_TRUE(RunProgram(rig.console).ok());
  ASSERT_TRUE(WaitFor([&] { return rig.console.channel(2).connected == 0; })) << rig.dump();
  EXPECT_FALSE(rig.console.channel(2).port->isOpen());
  EXPECT_EQ(rig.console.controls.portItems, (std::vector<std::string>{"sim1", "sim3", "sim4"}));
  ASSERT_IDLE(rig);
  // Ended at once by the hang-up, in one line that names the port; no time-out.
  EXPECT_EQ(rig.countLines("编程器2  ：串口通讯错误！串口 sim2 已断开！"), 1) << rig.dump();
  EXPECT_EQ(rig.console.channel(2).gauge.color, GaugeColor::Red);
  Spin(100);
  EXPECT_FALSE(rig.hasLine("芯片 2 ：操作超时！")) << rig.dump();
  for (int n : {1, 3, 4}) EXPECT_TRUE(rig.hasLine(Digits(n, "芯片%d ：编程操作成功!"))) << rig.dump();
  struct stat st;
  EXPECT_NE(lstat((rig.portDir() + "/sim2").c_str(), &st), 0);
  // The other units go on serving.
  rig.console.infoLog.clear();
  ASSERT_TRUE(RunVerify(rig.console).ok());
  ASSERT_IDLE(rig);
  for (int n : {1, 3, 4}) EXPECT_TRUE(rig.hasLine(Digits(n, "芯片%d ：Flash数据校验成功!"))) << rig.dump();
}

TEST(E2eFaults, SplitRepliesBadCrcMalformedAndShortFrames) {
  Rig rig({"--fault", "1:split=4", "--fault", "2:bad-crc@3", "--fault", "3:malformed@2", "--fault", "4:short=read:100"});
  ASSERT_EQ(rig.search(4), 4) << rig.dump();
  rig.chooseChip(kChip);
  ASSERT_TRUE(RunProgram(rig.console).ok());
  ASSERT_IDLE(rig);
  EXPECT_TRUE(rig.hasLine("芯片1 ：编程操作成功!")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片2 ：数据包校验错误！")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片3 ：数据包错误！")) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片4 ：编程操作成功!")) << rig.dump();
  EXPECT_EQ(rig.console.channel(2).gauge.color, GaugeColor::Red);
  EXPECT_EQ(rig.console.channel(3).gauge.color, GaugeColor::Red);

  // Channels 2 and 3 recover with the next command; channel 4's short read-back
  // fails as a malformed packet without touching anything else.
  rig.console.infoLog.clear();
  ASSERT_TRUE(RunErase(rig.console).ok());
  ASSERT_IDLE(rig);
  ASSERT_TRUE(RunProgram(rig.console).ok());
  ASSERT_IDLE(rig);
  rig.console.infoLog.clear();
  ASSERT_TRUE(RunVerify(rig.console).ok());
  ASSERT_IDLE(rig);
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(rig.hasLine(Digits(n, "芯片%d ：Flash数据校验成功!"))) << rig.dump();
  EXPECT_TRUE(rig.hasLine("芯片4 ：数据包错误！")) << rig.dump();
  EXPECT_TRUE(rig.view.compareTexts.empty());
}

TEST(E2eFaults, AResultReplyWithoutItsByteFailsAndCodeSixWithoutOptionBytesIsAccepted) {
  // Unit 1 answers the blank check with a length field of 1 and no byte (10 bytes:
  // the low CRC byte, 0x56 for this chip, would otherwise be read as the result; for
  // the erase it happens to be 42); unit 2 answers the option-byte read with code 6
  // and no values.
  Rig rig({"--units", "2", "--fault", "1:no-payload=blank", "--fault", "2:result=read-ob:6"}, 2);
  ASSERT_EQ(rig.search(2), 2) << rig.dump();
  rig.chooseChip(kChip);
  ASSERT_TRUE(RunBlankCheck(rig.console).ok());
  ASSERT_IDLE(rig);
  EXPECT_TRUE(rig.hasLine("芯片1 ：数据包错误！")) << rig.dump();
  EXPECT_EQ(rig.console.channel(1).gauge.color, GaugeColor::Red);
  EXPECT_TRUE(rig.hasLine("芯片2 ：当前芯片为空!")) << rig.dump();

  rig.console.infoLog.clear();
  ASSERT_TRUE(RunReadOptionBytes(rig.console).ok());
  ASSERT_IDLE(rig);
  std::string none;
  for (int i = 0; i < 24; ++i) none += "-- ";
  EXPECT_TRUE(rig.hasLine("Read Chip 2 Option Byte : " + none)) << rig.dump();
  EXPECT_FALSE(rig.hasLine("芯片2 ：数据包错误！")) << rig.dump();
  EXPECT_EQ(rig.console.channel(2).gauge.color, GaugeColor::Blue);
  EXPECT_EQ(rig.countLines("Read Chip 1 Option Byte : " + none), 0) << rig.dump();
}

TEST(E2eFaults, LineNoiseOnOneUnitIsSaidOnceAndTheOtherUnitWorks) {
  // About 6,000 malformed frames a second on unit 2.
  Rig rig({"--units", "2", "--fault", "2:noise=50000"}, 2);
  ASSERT_EQ(rig.search(2), 2) << rig.dump();
  rig.chooseChip(kChip);
  ASSERT_TRUE(RunBlankCheck(rig.console).ok());
  ASSERT_TRUE(WaitFor([&] { return rig.console.channel(1).busy == 0; })) << rig.dump();
  Spin(1500);
  EXPECT_TRUE(rig.hasLine("芯片1 ：当前芯片为空!")) << rig.dump();
  int channel2 = 0;
  for (const std::string& line : rig.console.infoLog)
    if (line.find("芯片2 ：") != std::string::npos || line.find("编程器2") != std::string::npos ||
        line.find("Channel 2") != std::string::npos)
      ++channel2;
  EXPECT_EQ(rig.countLines("编程器2  ：串口 sim2 线路噪声，停止计数 (noisy: nothing it sends is counted until it has "
                           "been quiet for 2 s)"),
            1)
      << rig.dump();
  EXPECT_LT(channel2, 10) << rig.dump();
  const ChannelState& ch = rig.console.channel(2);
  EXPECT_GT(ch.badFrames, 1000u);
  EXPECT_TRUE(ch.noisy);
  EXPECT_EQ(ch.passCount + ch.failCount, 0u);
  EXPECT_EQ(rig.console.values.totalOk + rig.console.values.totalNg, 0u);
}

}  // namespace
}  // namespace vx::e2e

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
