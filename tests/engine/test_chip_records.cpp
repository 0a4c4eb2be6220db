// The record of each chip outcome as the engine hands it to the records sink.
#include <gtest/gtest.h>

#include <map>

#include "engine/chip_records.h"
#include "engine/commands.h"
#include "engine/dispatch.h"
#include "engine/startup.h"
#include "engine/supervision.h"
#include "fakes.h"
#include "link/packets.h"

namespace vx::test {
namespace {

// A clock whose two times stand still until a test moves them, so durations come out exact: steady
// += 1234 between start and end must give durationMs 1234. The wall time only stamps the record
// and is kept apart from the time that measures it.
class StepClock : public FakeClock {
 public:
  int64_t utcMs() override { return utc; }
  int64_t steadyMs() override { return steady; }
  int64_t utc = 1767173239123;  // 2025-12-31T09:27:19.123Z
  int64_t steady = 5000;
};

// Keeps the store failures passed to the view, so a test can compare them with what went to the
// log.
class RecordingStoreView : public RecordingView {
 public:
  void recordStoreFailed(const std::string& text) override { failures.push_back(text); }
  std::vector<std::string> failures;
};

// The rig for record tests: a chip, a job and four named programmers whose values must turn up in
// the records. The console holds pointers to members of this object, so a rig must stay where it
// was built and outlive every engine call.
struct RecordRig : Rig {
  FakeSink sink;
  StepClock stepClock;
  RecordingStoreView storeView;
  RecordRig() {
    console.records = &sink;
    // The base constructor has already set its own clock and view; these lines replace them.
    // stamped() still reads the base clock, which matches the log as long as no test changes the
    // time text of either clock.
    console.clock = &stepClock;
    console.view = &storeView;
    console.chip.chipName = "AT32F421C4T7";
    console.chip.seriesCode = 0x58;
    console.chip.chipIndex = 3;
    console.chip.flashSizeKB = 4;  // one block
    console.values.sourceFile = "/jobs/job.prj";
    console.values.sourceSha256 = "ab12";
    console.sums.flashCrc = 0x6A5A;
    console.sums.flashSum = 0x50AD;
    for (int n = 1; n <= 4; ++n) {
      ch(n).portName = "sim" + std::to_string(n);
      ch(n).identity = "VexlonMG-4 sim V1.0";
    }
  }
  // Puts a channel into a running operation without going through a command such as RunProgram;
  // the test then plays the programmer with feed(). connect() must come first, because it sets the
  // channel back to Idle and would wipe out the kind.
  void start(int n, OpKind kind, uint8_t autoChain = 0) {
    connect(n);
    ch(n).opKind = kind;
    ch(n).autoChain = autoChain;
    StartOperation(console, n, "");
    ArmChannel(console, n, 500);
  }
};

// The read-back of a chip that holds just what the image holds: the first 4096 bytes of image
// memory, the whole of the 4 KB chip. Fed to a verify step, it passes.
Bytes ImageBlock(const Rig& rig) {
  return DataReply(Bytes(rig.console.images.memory.begin(), rig.console.images.memory.begin() + 4096));
}

// Four replies drive the chain: blank check, program, read-back, option bytes. The single record
// comes with the last one and is named after the chain, not after the step that ended it.
TEST(ChipRecords, TheAutomaticChainIsOneRecordWithEveryField) {
  RecordRig rig;
  rig.start(2, OpKind::BlankCheck, 1);
  // The time moves before the first reply, so the duration only comes out as 1234 if it is
  // measured from the start of the chain.
  rig.stepClock.steady += 1234;
  rig.feed(2, CodeReply(0));  // blank
  rig.feed(2, CodeReply(0));  // the one block programmed
  rig.feed(2, ImageBlock(rig));
  ASSERT_TRUE(rig.sink.records.empty()) << "the chain is still running";
  rig.feed(2, CodeReply(0));  // option bytes
  ASSERT_FALSE(rig.ch(2).busy);
  ASSERT_EQ(rig.sink.records.size(), 1u);
  const ChipRecord& r = rig.sink.records[0];
  EXPECT_EQ(r.command, "auto");
  EXPECT_EQ(r.channel, 2);
  EXPECT_EQ(r.port, "sim2");
  EXPECT_EQ(r.programmer, "VexlonMG-4 sim V1.0");
  EXPECT_EQ(r.chip, "AT32F421C4T7");
  EXPECT_EQ(r.chipSeries, 0x58);
  EXPECT_EQ(r.chipIndex, 3);
  EXPECT_EQ(r.sourceFile, "/jobs/job.prj");
  EXPECT_EQ(r.sourceSha256, "ab12");
  EXPECT_EQ(r.imageCrc, 0x6A5A);
  EXPECT_EQ(r.imageSum, 0x50AD);
  // Serial numbers were not turned on in this rig and no chip ID was read, so both fields must
  // stay empty.
  EXPECT_FALSE(r.serialNumber);
  EXPECT_EQ(r.chipUid, "");
  EXPECT_EQ(r.result, RecordResult::Ok);
  EXPECT_EQ(r.resultCode, 0);
  EXPECT_EQ(r.resultText, "操作成功！");
  EXPECT_EQ(r.timeUtcMs, rig.stepClock.utc);
  EXPECT_EQ(r.durationMs, 1234);
}

// Each row runs one operation to its end on a rig of its own. The bad frame decodes to 3 bytes,
// fewer than the 10 that header and CRC alone take, so it gets code 42. Silence has no code at
// all, which a record must keep distinct from code 0, success.
TEST(ChipRecords, EachEndingGivesItsResultCodeAndText) {
  struct Case {
    const char* what;
    OpKind kind;
    std::optional<Bytes> reply;  // none: the programmer stays silent
    const char* command;
    RecordResult result;
    std::optional<int> code;
    const char* text;
  } cases[] = {
      {"erase done", OpKind::Erase, CodeReply(0), "erase", RecordResult::Ok, 0, "操作成功！"},
      {"a failure code", OpKind::Program, CodeReply(44), "program", RecordResult::Failed, 44, "Flash Memory错误！"},
      {"a bad frame", OpKind::Verify, Frame(Bytes{1, 2, 3}), "verify", RecordResult::Failed, 42, "数据包错误！"},
      {"not blank", OpKind::BlankCheck, CodeReply(21), "blank-check", RecordResult::Failed, 21, "当前芯片不为空!"},
      {"a download refused", OpKind::Download, CodeReply(69), "download", RecordResult::Failed, 69, "命令执行错误！"},
      {"silence", OpKind::WriteOptionBytes, std::nullopt, "write-option-bytes", RecordResult::TimedOut, std::nullopt,
       "操作超时！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordRig rig;
    rig.start(1, c.kind);
    if (c.reply) {
      rig.feed(1, *c.reply);
    } else {
      // Nothing is fed, so the ticks alone must use up the wait for the reply and end the
      // operation.
      for (int i = 0; i < kTicksReply; ++i) OnTick(rig.console);
    }
    ASSERT_FALSE(rig.ch(1).busy);
    ASSERT_EQ(rig.sink.records.size(), 1u);
    const ChipRecord& r = rig.sink.records[0];
    EXPECT_EQ(r.command, c.command);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.resultCode, c.code);
    EXPECT_EQ(r.resultText, c.text);
  }
}

// The verify reply is well formed with a valid CRC but carries other data than the image, hence
// code 49 and not the packet error 42. The twelve ID bytes become 24 upper-case hex digits in the
// order received.
TEST(ChipRecords, VerifyDifferenceIsCode49AndChipIdIsKept) {
  RecordRig rig;
  rig.start(1, OpKind::Verify);
  Bytes differs(4096, 0);
  differs[17] = 0xEE;
  rig.feed(1, DataReply(differs));
  rig.start(3, OpKind::ReadChipId);
  rig.feed(3, DataReply({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}));
  ASSERT_EQ(rig.sink.records.size(), 2u);
  EXPECT_EQ(rig.sink.records[0].result, RecordResult::Failed);
  EXPECT_EQ(rig.sink.records[0].resultCode, 49);
  EXPECT_EQ(rig.sink.records[0].resultText, "数据校验错误！");
  EXPECT_EQ(rig.sink.records[1].command, "read-chip-id");
  EXPECT_EQ(rig.sink.records[1].chipUid, "00112233445566778899AABB");
}

// Numbers start at 0x1230 and go up by 0x10 per chip, so channel n gets 0x1230 + (n - 1) * 0x10.
// Channel 4 gets 0x1260 even though channel 3 failed: a number is not handed out again.
TEST(ChipRecords, EachChipRecordsTheSerialNumberItWasGiven) {
  RecordRig rig;
  Console& c = rig.console;
  ReadyForChipCommands(c);
  for (int n = 1; n <= 4; ++n) rig.connect(n);
  ASSERT_TRUE(RunAuto(c).ok());
  for (int n = 1; n <= 4; ++n) {
    rig.feed(n, CodeReply(0));  // blank
    // Copy the program packet now: the next good reply moves the chain on to another packet. The
    // block data starts at byte 72, and it has to be this chip's own data because the serial
    // number differs from chip to chip.
    const Bytes block = rig.port(n).lastPacket();
    // Channel 3's chip fails while it is programmed: its number is used up all the same.
    rig.feed(n, CodeReply(n == 3 ? 44 : 0));
    // The failure ended this chain, so there is no read-back or option byte step left to answer.
    if (n == 3) continue;
    // The chip holds what its program block carried.
    rig.feed(n, DataReply(Bytes(block.begin() + 72, block.begin() + 72 + 4096)));
    rig.feed(n, CodeReply(0));  // option bytes
  }
  rig.start(2, OpKind::Erase);  // no serial number goes into a chip by erasing it
  rig.feed(2, CodeReply(0));
  c.controls.pcSerialNumbersOn = false;
  // This starts a program operation with serial numbers off. Only channel 1 is answered, so only
  // channel 1 adds a record.
  ASSERT_TRUE(RunProgram(c).ok());
  rig.feed(1, CodeReply(0));

  // Four chains, one erase and one program make six.
  ASSERT_EQ(rig.sink.records.size(), 6u);
  // Looks the chains up by channel; four distinct keys in the first four records prove that no
  // channel recorded twice. The pointers stay valid because nothing is submitted after this point.
  std::map<int, const ChipRecord*> chain;
  for (std::size_t i = 0; i < 4; ++i) chain[rig.sink.records[i].channel] = &rig.sink.records[i];
  ASSERT_EQ(chain.size(), 4u);
  const uint32_t given[] = {0x1230, 0x1240, 0x1250, 0x1260};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(chain[n]->command, "auto");
    EXPECT_EQ(chain[n]->serialNumber, given[n - 1]);
    EXPECT_EQ(chain[n]->result, n == 3 ? RecordResult::Failed : RecordResult::Ok) << chain[n]->resultText;
  }
  EXPECT_EQ(rig.sink.records[4].command, "erase");
  EXPECT_FALSE(rig.sink.records[4].serialNumber);
  EXPECT_EQ(rig.sink.records[5].command, "program");
  EXPECT_FALSE(rig.sink.records[5].serialNumber);
}

// A receive error and a hangup take different entry points but must leave the same result in the
// record.
TEST(ChipRecords, APortFailureUnderAnOperationIsCode224) {
  RecordRig rig;
  rig.start(1, OpKind::Program);
  HandleReceiveError(rig.console, 1);
  rig.start(2, OpKind::Verify);
  HandleHangup(rig.console, 2);
  ASSERT_EQ(rig.sink.records.size(), 2u);
  for (const ChipRecord& r : rig.sink.records) {
    SCOPED_TRACE(r.channel);
    EXPECT_EQ(r.result, RecordResult::Failed);
    EXPECT_EQ(r.resultCode, 224);
    EXPECT_EQ(r.resultText, "串口通讯错误！");
  }
  EXPECT_EQ(rig.sink.records[0].command, "program");
  EXPECT_EQ(rig.sink.records[1].command, "verify");
}

// Here the unit works on its own and the engine only hears its reports, so no start() is called.
// The first stage report starts the timing and a 0xF0 report ends a chip: status 6 is a pass, 0x21
// a failure.
TEST(ChipRecords, StandaloneCompletionsEachOneRecord) {
  RecordRig rig;
  rig.connect(4);
  rig.feed(4, Report(0x10, 0));
  rig.stepClock.steady += 800;
  rig.feed(4, Report(0x40, 0, 0, 16));
  rig.feed(4, Report(0xF0, 6));
  rig.feed(4, Report(0xF0, 0x21));  // no first stage seen: duration unknown
  Bytes badSum = ReportPacket(0xF0, 6);
  // The change is made before framing, so the frame still decodes and only the report's own
  // checksum is wrong. Such a report must add neither a record nor a count.
  badSum[7] ^= 1;
  rig.feed(4, Frame(badSum));
  ASSERT_EQ(rig.sink.records.size(), 2u);
  const ChipRecord& ok = rig.sink.records[0];
  EXPECT_EQ(ok.command, "standalone");
  EXPECT_EQ(ok.channel, 4);
  EXPECT_EQ(ok.port, "sim4");
  EXPECT_EQ(ok.result, RecordResult::Ok);
  EXPECT_EQ(ok.resultCode, 6);
  EXPECT_EQ(ok.resultText, "Successed!");
  EXPECT_EQ(ok.durationMs, 800);
  const ChipRecord& ng = rig.sink.records[1];
  EXPECT_EQ(ng.result, RecordResult::Failed);
  EXPECT_EQ(ng.resultCode, 0x21);
  EXPECT_EQ(ng.resultText, "Failed : Error=0x21!");
  // The first completion used up the start time. The second must not reuse it, or it would show
  // 800 as well.
  EXPECT_EQ(ng.durationMs, 0);
  EXPECT_EQ(rig.ch(4).passCount + rig.ch(4).failCount, 2u);
}

// A finished download leaves the channel with a copy of the job's chip, source and sums, and later
// standalone records use that copy. A channel without one falls back on the console's current
// values.
TEST(ChipRecords, StandaloneChipsCarryWhatTheirUnitWasDownloaded) {
  RecordRig rig;
  rig.start(1, OpKind::Download);
  rig.ch(1).transferPhase = 1;  // the configuration block went; the one data block answers
  // With a total of 4096 bytes, the one reply below completes the download; a larger total would
  // leave it waiting for more blocks.
  rig.ch(1).blockTotal = 4096;
  rig.feed(1, CodeReply(0));
  ASSERT_EQ(rig.sink.records.size(), 1u);
  ASSERT_EQ(rig.sink.records[0].command, "download");
  // The operator loads another job while the unit programs chips with the first.
  rig.console.chip.chipName = "AT32F403ACGU7";
  rig.console.values.sourceFile = "/jobs/other.prj";
  rig.console.sums.flashCrc = 0x1111;
  rig.feed(1, Report(0xF0, 6));
  rig.connect(2);  // downloaded before this run: only what the console holds now is known
  rig.feed(2, Report(0xF0, 6));
  ASSERT_EQ(rig.sink.records.size(), 3u);
  const ChipRecord& first = rig.sink.records[1];
  EXPECT_EQ(first.command, "standalone");
  EXPECT_EQ(first.chip, "AT32F421C4T7");
  EXPECT_EQ(first.sourceFile, "/jobs/job.prj");
  EXPECT_EQ(first.imageCrc, 0x6A5A);
  EXPECT_EQ(first.resultText, "Successed !");
  EXPECT_EQ(rig.sink.records[2].chip, "AT32F403ACGU7");
  EXPECT_EQ(rig.sink.records[2].sourceFile, "/jobs/other.prj");
}

// The flag in each notice marks a failure. Both notices are logged in order with a time stamp, but
// only the flagged one reaches the view, and without the stamp.
TEST(ChipRecords, StoreNoticesGoToTheLogAndFailuresToTheView) {
  RecordRig rig;
  rig.sink.notices = {{"Records: SQLite /w/records.sqlite", false}, {"Records: cannot store: disk full", true}};
  LogRecordNotices(rig.console);
  EXPECT_EQ(rig.log(), (std::vector<std::string>{rig.stamped("Records: SQLite /w/records.sqlite"),
                                                  rig.stamped("Records: cannot store: disk full")}));
  EXPECT_EQ(rig.storeView.failures, std::vector<std::string>{"Records: cannot store: disk full"});
  // The exit waits for the last records first.
  ShutDown(rig.console);
  EXPECT_EQ(rig.sink.finishes, 1);
}

// Channel 3 has finished before the exit and keeps its normal record, the first one. Channel 1 is
// still open, so the shutdown itself has to write its record; with no reply to draw on, that
// record has no result code.
TEST(ChipRecords, AnOperationCutShortByTheExitIsAFailedRecord) {
  RecordRig rig;
  rig.start(1, OpKind::BlankCheck, 1);
  rig.start(3, OpKind::Erase);
  rig.feed(3, CodeReply(0));
  rig.stepClock.steady += 700;
  ShutDown(rig.console);  // Ctrl+C, a stop signal: channel 1 is still in its chain
  ASSERT_EQ(rig.sink.records.size(), 2u);
  const ChipRecord& cut = rig.sink.records[1];
  EXPECT_EQ(cut.channel, 1);
  EXPECT_EQ(cut.command, "auto");
  EXPECT_EQ(cut.result, RecordResult::Failed);
  EXPECT_FALSE(cut.resultCode);
  EXPECT_EQ(cut.resultText, "stopped before it ended");
  EXPECT_EQ(cut.durationMs, 700);
  EXPECT_EQ(rig.sink.finishes, 1);
  EXPECT_FALSE(rig.ch(1).operation.open);
}

// The search and the refresh close every port. An operation under way there ends
// first, failed: one line, its Ended event, its record (not lost to the next
// command's), and a red bar that the reset leaves; an idle channel is left alone.
TEST(ChipRecords, ASearchOrRefreshUnderAnOperationEndsItAsFailed) {
  struct Case {
    const char* name;
    void (*press)(Console&);
  };
  // Both actions go through the same checks, each on a fresh rig.
  for (const Case& c : {Case{"search", SearchForProgrammers}, Case{"refresh", RefreshPortList}}) {
    SCOPED_TRACE(c.name);
    RecordRig rig;
    rig.lister.ports = {"sim1", "sim2", "sim3"};
    rig.connect(1);
    rig.start(2, OpKind::Program);
    rig.start(3, OpKind::Download);
    rig.stepClock.steady += 300;
    c.press(rig.console);

    // Channels 2 and 3 were working and give one record each, in channel order; idle channel 1
    // gives none.
    ASSERT_EQ(rig.sink.records.size(), 2u);
    // The log line names the chip for a chip command but the programmer for a download, so the two
    // prefixes differ.
    const struct {
      int channel;
      const char* command;
      const char* line;
    } cut[] = {{2, "program", "芯片2 ：操作中断：串口 sim2 已关闭（连接设备/刷新列表）！"},
               {3, "download", "编程器3 ：操作中断：串口 sim3 已关闭（连接设备/刷新列表）！"}};
    for (std::size_t i = 0; i < 2; ++i) {
      const ChipRecord& r = rig.sink.records[i];
      EXPECT_EQ(r.channel, cut[i].channel);
      EXPECT_EQ(r.command, cut[i].command);
      EXPECT_EQ(r.result, RecordResult::Failed);
      EXPECT_FALSE(r.resultCode);
      EXPECT_EQ(r.resultText, "stopped before it ended");
      EXPECT_EQ(r.durationMs, 300);
      EXPECT_EQ(rig.count(rig.stamped(cut[i].line)), 1u);
      const ChannelState& ch = rig.ch(cut[i].channel);
      EXPECT_FALSE(ch.busy);
      EXPECT_FALSE(ch.operation.open);
      EXPECT_EQ(ch.gauge.color, GaugeColor::Red);
      EXPECT_EQ(ch.gauge.label, GaugeLabel::Failed);
      // The failed bar is full, not stopped where the work broke off.
      EXPECT_EQ(ch.gauge.progress, ch.gauge.maximum);
      const std::vector<SeenEvent> seen = rig.events.of(cut[i].channel);
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().kind, EventKind::Ended);
      EXPECT_EQ(seen.back().ending, Ending::Failed);
    }
    EXPECT_NE(rig.ch(1).gauge.color, GaugeColor::Red);
    // An idle channel may have no events at all, so emptiness is tested before back() is called.
    EXPECT_TRUE(rig.events.of(1).empty() || rig.events.of(1).back().kind != EventKind::Ended);

    // The next command on the channel is a record of its own.
    rig.start(2, OpKind::Erase);
    rig.feed(2, CodeReply(0));
    ASSERT_EQ(rig.sink.records.size(), 3u);
    EXPECT_EQ(rig.sink.records[2].command, "erase");
    EXPECT_EQ(rig.sink.records[2].result, RecordResult::Ok);
  }
}

}  // namespace
}  // namespace vx::test
