// The channel events the engine emits: for each way a channel's work goes, the
// sequence of one channel, each event with its kind, outcome, code and the log line
// that goes with it, in the order of the lines.
#include <gtest/gtest.h>

#include <functional>

#include "engine/commands.h"
#include "engine/receive.h"
#include "engine/reports.h"
#include "engine/supervision.h"
#include "fakes.h"
#include "link/discovery.h"

namespace vx::test {
namespace {

// One event as a case expects it. The defaults keep a start line or a plain stage down to kind and
// text, yet code and ending are still compared, so a stray result code on such an event fails the
// test.
struct Expected {
  EventKind kind;
  std::string text;
  std::optional<ResultCode> code = std::nullopt;
  Ending ending = Ending::None;
};

// A 4 KB chip (one block), an image and the PC serial numbers from 0x1230 on.
struct EventRig : Rig {
  // With 4 KB of flash the image is a single 4096-byte block, so one reply completes the
  // programming and one data reply completes the verify. The port names set here, sim1 to sim4,
  // are the ones the expected texts and the port check name.
  EventRig() {
    console.chip.chipName = "AT32F421C4T7";
    console.chip.flashSizeKB = 4;
    ReadyForChipCommands(console);
    for (int n = 1; n <= 4; ++n) ch(n).portName = "sim" + std::to_string(n);
  }
  // The text of the one logged line that contains part.
  std::string loggedText(const std::string& part) const {
    // The first 11 characters of a logged line are its stamp. Events carry their text without it,
    // so it is cut off to make the two comparable.
    for (const std::string& line : log())
      if (line.find(part) != std::string::npos) return line.substr(11);
    // With no such line the result is empty, which then differs from the event's text and shows up
    // as a failed comparison.
    return "";
  }
};

TEST(ChannelEvents, EachWayAChannelGoesIsItsSequenceOfEvents) {
  // Both halves of a case are functions because the expected events may depend on the run: the
  // serial number's line is taken from the log, so expected is called on the same rig after run
  // has finished.
  const struct Case {
    const char* name;
    std::function<void(EventRig&)> run;
    std::function<std::vector<Expected>(const EventRig&)> expected;
  } cases[] = {
      {"auto on a blank chip: every step, the serial number, one ending",
       [](EventRig& rig) {
         rig.connect(1);
         ASSERT_TRUE(RunAuto(rig.console).ok());
         // Each reply makes the chain send its next step, so the replies must come in the order
         // blank check, program, verify, option bytes.
         rig.feed(1, CodeReply(0));  // blank
         // Taken now, while the last packet is still the program block; the next reply moves the
         // chain on to the verify.
         const Bytes block = rig.port(1).lastPacket();
         rig.feed(1, CodeReply(0));  // programmed
         // The block's data starts at byte 72 of the packet. Sending back exactly those 4096 bytes
         // makes the verify match, including the serial number that was put into the image for
         // this chip.
         rig.feed(1, DataReply(Bytes(block.begin() + 72, block.begin() + 72 + 4096)));
         rig.feed(1, CodeReply(6));  // option bytes
       },
       [](const EventRig& rig) {
         // Only the first step is Started. The later steps' start lines and the successes in
         // between are Stage events, and the one Ended event belongs to the last step.
         return std::vector<Expected>{
             {EventKind::Started, "芯片1 ：芯片查空......"},
             {EventKind::Stage, rig.loggedText("序列号")},
             {EventKind::Stage, "芯片1 ：当前芯片为空!", ResultCode::Ok},
             {EventKind::Stage, "芯片1 ：开始芯片编程..."},
             {EventKind::Stage, "芯片1 ：编程操作成功!", ResultCode::Ok},
             {EventKind::Stage, "芯片1 ：开始数据校验......"},
             {EventKind::Stage, "芯片1 ：Flash数据校验成功!", ResultCode::Ok},
             {EventKind::Stage, "芯片1 ：写Option Byte......"},
             {EventKind::Ended, "芯片1 ：写Option Byte操作成功!", ResultCode::Ok, Ending::Succeeded},
         };
       }},
      {"a failure code",
       [](EventRig& rig) {
         rig.connect(1);
         ASSERT_TRUE(RunProgram(rig.console).ok());
         rig.feed(1, CodeReply(44));
       },
       [](const EventRig& rig) {
         // The serial number is announced before the unit answers, so its line is there even
         // though the programming fails.
         return std::vector<Expected>{
             {EventKind::Started, "芯片1 ：开始芯片编程 ......"},
             {EventKind::Stage, rig.loggedText("序列号")},
             {EventKind::Ended, "芯片1 ：Flash Memory错误！", ResultCode::FlashError, Ending::Failed},
         };
       }},
      {"a chip that is not blank, alone",
       [](EventRig& rig) {
         rig.connect(1);
         ASSERT_TRUE(RunBlankCheck(rig.console).ok());
         // Code 21 ends a blank check that runs alone as Failed. In the automatic chain the same
         // code leads on to an erase instead, as WhatTheyCarry shows.
         rig.feed(1, CodeReply(21));
       },
       [](const EventRig&) {
         return std::vector<Expected>{
             {EventKind::Started, "芯片1 ：芯片查空......"},
             {EventKind::Ended, "芯片1 ：当前芯片不为空!", ResultCode::NotBlank, Ending::Failed},
         };
       }},
      {"a silent unit times out",
       [](EventRig& rig) {
         rig.connect(1);
         ASSERT_TRUE(RunDownload(rig.console).ok());
         while (rig.ch(1).busy) OnTick(rig.console);
       },
       [](const EventRig&) {
         // Nothing was received, so the ending carries no result code.
         return std::vector<Expected>{
             {EventKind::Started, "编程器1 ：下载数据......"},
             {EventKind::Ended, "编程器 1 ：操作超时！", std::nullopt, Ending::TimedOut},
         };
       }},
      {"a hang-up under the operation, then one while idle",
       [](EventRig& rig) {
         // The first hang-up finds a verify running, so the Ended event takes the log line and the
         // HungUp event after it has empty text. After the reconnect the channel is idle, and
         // there the HungUp event carries the line itself.
         rig.connect(1);
         ASSERT_TRUE(RunVerify(rig.console).ok());
         HandleHangup(rig.console, 1);
         rig.connect(1);
         HandleHangup(rig.console, 1);
       },
       [](const EventRig&) {
         return std::vector<Expected>{
             {EventKind::Started, "芯片1 ：开始数据校验......"},
             {EventKind::Ended, "编程器1  ：串口通讯错误！串口 sim1 已断开！", ResultCode::PortError, Ending::Failed},
             {EventKind::HungUp, ""},
             {EventKind::HungUp, "编程器1  ：串口 sim1 已断开！"},
         };
       }},
      {"a unit on its own: its stages, a progress report without a line, the completion",
       [](EventRig& rig) {
         rig.connect(1);
         rig.feed(1, Report(0x10, 0));
         rig.feed(1, Report(0x40, 0, 0, 4));
         // Same stage as the report before, now at 2 of 4: the event is emitted but no second line
         // is logged for it.
         rig.feed(1, Report(0x40, 0, 2, 4));
         rig.feed(1, Report(0x13, 0));  // a stage no table knows: its empty text
         rig.feed(1, Report(0xF0, 0x21));
       },
       [](const EventRig&) {
         // No console operation is running, so there is neither Started nor Ended. Even the
         // completion is a Report, and the ending and code sit on it.
         return std::vector<Expected>{
             {EventKind::Report, "Channel 1 : Initial Programming Interface ...."},
             {EventKind::Report, "Channel 1 : Do Main Flash Programming...."},
             {EventKind::Report, ""},
             {EventKind::Report, ""},
             {EventKind::Report, "Channel 1 : Progrmming Completed : Failed : Error=0x21!", ResultCode{0x21},
              Ending::Failed},
         };
       }},
      {"line noise: a bad frame, its repeat counted, noisy, quiet again",
       [](EventRig& rig) {
         rig.connect(1);
         // Three bytes in a valid frame are still no valid packet. The three frames add up as one
         // logged, one counted as a repeat and one ignored.
         for (int i = 0; i < 3; ++i) rig.feed(1, Frame(Bytes{1, 2, 3}));
         for (int t = 0; t < kQuietTicks; ++t) OnTick(rig.console);
       },
       [](const EventRig&) {
         return std::vector<Expected>{
             {EventKind::Noise, "芯片1 ：数据包错误！", ResultCode::MalformedFrame},
             {EventKind::Noise, "芯片1 ：数据包错误！ (repeated 1 times)", ResultCode::MalformedFrame},
             {EventKind::Noise,
              "编程器1  ：串口 sim1 线路噪声，停止计数 (noisy: nothing it sends is counted until it has been quiet "
              "for 2 s)"},
             {EventKind::Noise, "编程器1  ：串口 sim1 线路恢复，重新计数 (quiet again; 1 frames ignored)"},
         };
       }},
      {"a port that does not open, a unit found",
       [](EventRig& rig) {
         rig.lister.ports = {"sim1", "sim2"};
         // Only sim1 refuses to open. The answer on sim2 belongs to channel 2 and must add nothing
         // to the events of channel 1, the only ones compared.
         rig.port(1).refusal = PortRefusal::Busy;
         FindProgrammers(rig.console);
         rig.feed(2, Frame(Bytes{0xA3, 0xA5, 0x35, 1}));  // not the identity of a programmer
       },
       [](const EventRig&) {
         return std::vector<Expected>{{EventKind::PortError, "串口 sim1 无法打开：in use by another program"}};
       }},
      {"the program ends while the operation runs",
       [](EventRig& rig) {
         rig.connect(1);
         ASSERT_TRUE(RunErase(rig.console).ok());
         CutShortOperations(rig.console);
       },
       [](const EventRig&) {
         // Cutting the erase short still closes the sequence with an Ended event, but its text is
         // empty and no line is looked for in the log.
         return std::vector<Expected>{
             {EventKind::Started, "芯片1 ：芯片擦除......"},
             {EventKind::Ended, "", std::nullopt, Ending::Failed},
         };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRig rig;
    c.run(rig);
    const std::vector<SeenEvent> seen = rig.events.of(1);
    const std::vector<Expected> expected = c.expected(rig);
    // Must stop the test on a mismatch, since the loop below indexes expected by the position in
    // seen.
    ASSERT_EQ(seen.size(), expected.size());
    std::size_t line = 0;  // the log line after the last event's
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].kind, expected[i].kind);
      EXPECT_EQ(seen[i].text, expected[i].text);
      EXPECT_EQ(seen[i].code, expected[i].code);
      EXPECT_EQ(seen[i].ending, expected[i].ending);
      EXPECT_EQ(seen[i].port, "sim1");
      // Each event's line is in the log, stamped, in the events' order.
      if (seen[i].text.empty()) continue;
      while (line < rig.log().size() && rig.log()[line] != rig.stamped(seen[i].text)) ++line;
      // The search only moves forward, so a line that is missing or logged before its
      // predecessor's runs it to the end of the log. Lines of no event, such as the OK and NG
      // counts of a completion, are skipped.
      EXPECT_LT(line, rig.log().size()) << seen[i].text;
      ++line;
    }
  }
}

// Lines of the idle channel that came again are counted when a command starts there:
// after its start line, yet the count is of the idle lines, of no operation.
TEST(ChannelEvents, TheCountOfIdleLinesIsOfNoOperationWhenACommandStarts) {
  const struct Case {
    const char* name;
    void (*twice)(EventRig&);
    EventKind kind;
    std::string line;
  } cases[] = {
      {"a bad frame", [](EventRig& rig) { for (int i = 0; i < 2; ++i) rig.feed(1, Frame(Bytes{1, 2, 3})); },
       EventKind::Noise, "芯片1 ：数据包错误！"},
      {"a port fault", [](EventRig& rig) { for (int i = 0; i < 2; ++i) HandlePortFault(rig.console, 1, "EIO"); },
       EventKind::PortError, "编程器1  ：串口错误：EIO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventRig rig;
    rig.connect(1);
    // The first line is logged at once; the second, being the same, is only counted. That makes
    // "repeated 1 times" for two occurrences.
    c.twice(rig);
    ASSERT_TRUE(RunErase(rig.console).ok());
    const std::vector<SeenEvent> seen = rig.events.of(1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, c.line);
    EXPECT_EQ(seen[1].kind, EventKind::Started);
    EXPECT_EQ(seen[2].kind, c.kind);
    EXPECT_EQ(seen[2].text, c.line + " (repeated 1 times)");
    EXPECT_EQ(seen[2].repeats, 1u);
    // The count arrives after Started, but must not take over the erase's operation or command
    // from the channel.
    for (const SeenEvent* e : {&seen[0], &seen[2]}) {
      EXPECT_EQ(e->operation, OpKind::Idle);
      EXPECT_EQ(e->command, "");
    }
    // Guards the n - 2 below, which would wrap round for a shorter log.
    const std::size_t n = rig.log().size();
    ASSERT_GE(n, 2u);
    EXPECT_EQ(rig.log()[n - 2], rig.stamped("芯片1 ：芯片擦除......"));
    EXPECT_EQ(rig.log()[n - 1], rig.stamped(c.line + " (repeated 1 times)"));
  }
}

// Follows the fields of the events through a chain that fails, a chip ID read, a unit's own
// completion and a search.
TEST(ChannelEvents, WhatTheyCarry) {
  EventRig rig;
  rig.connect(2);
  ASSERT_TRUE(RunAuto(rig.console).ok());
  const uint16_t sent = rig.console.sums.flashCrc;  // the image with the first serial number
  // The events of the running chain must keep the sum taken at its start, so this new value may
  // not appear in them.
  rig.console.sums.flashCrc = 0x6A5A;  // another image loaded while the chain runs
  std::vector<SeenEvent> two = rig.events.of(2);
  ASSERT_GE(two.size(), 2u);
  EXPECT_EQ(two[0].imageCrc, sent);
  EXPECT_EQ(two[0].command, "auto");
  EXPECT_EQ(two[0].operation, OpKind::BlankCheck);
  EXPECT_EQ(two[0].serialNumber, 0x1230u);
  EXPECT_EQ(two[1].serialNumber, 0x1230u);  // the line that gives it
  // The chip is not blank, so the chain goes on: the last event is the start line of the erase,
  // still under the command "auto".
  rig.feed(2, CodeReply(21));
  two = rig.events.of(2);
  EXPECT_EQ(two.back().text, "芯片2 ：芯片擦除......");
  EXPECT_EQ(two.back().operation, OpKind::Erase);  // the step the chain goes on with
  EXPECT_EQ(two.back().command, "auto");
  rig.feed(2, CodeReply(0x44));
  const SeenEvent ended = rig.events.of(2).back();
  EXPECT_EQ(ended.kind, EventKind::Ended);
  EXPECT_EQ(ended.operation, OpKind::Erase);
  EXPECT_EQ(ended.serialNumber, 0x1230u);
  EXPECT_EQ(ended.imageCrc, sent);
  EXPECT_EQ(ended.resultText, ResultText(ResultCode{0x44}, Language::Chinese));

  // The progress of the operation under way, from its first figure to its last.
  std::vector<uint16_t> figures;
  // Read from the full list of events; the sequences compared in the first test hold no Progress
  // events.
  for (const SeenEvent& e : rig.events.seen)
    if (e.channel == 2 && e.kind == EventKind::Progress) figures.push_back(e.progress);
  ASSERT_FALSE(figures.empty());
  EXPECT_EQ(figures.front(), 1);

  // The chip ID read, and what a completion says of the unit's image and counts.
  rig.connect(3);
  ASSERT_TRUE(RunReadChipId(rig.console).ok());
  // Twelve bytes become 24 hex digits, in the order received and without separators.
  rig.feed(3, DataReply({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}));
  EXPECT_EQ(rig.events.of(3).back().chipId, "00112233445566778899AABB");
  EXPECT_EQ(rig.events.of(3).back().command, "read-chip-id");
  rig.feed(3, Report(0xF0, 6));
  const SeenEvent done = rig.events.of(3).back();
  EXPECT_EQ(done.command, "standalone");
  EXPECT_EQ(done.ending, Ending::Succeeded);
  EXPECT_EQ(done.code, ResultCode::Done);
  EXPECT_EQ(done.resultText, "Successed!");
  // The chip ID read before it succeeded too but is not counted as a chip, so the count is 1 and
  // not 2.
  EXPECT_EQ(done.ok, 1u);
  EXPECT_EQ(done.ng, 0u);
  // This completion carries the sum the console holds now, unlike channel 2's ending, which kept
  // the one from its start.
  EXPECT_EQ(done.imageCrc, 0x6A5A);
  EXPECT_EQ(done.progress, done.maximum);

  // What the search finds and what it cannot open belong to no operation yet.
  EventRig search;
  search.lister.ports = {"sim1", "sim2"};
  search.port(2).refusal = PortRefusal::Busy;
  FindProgrammers(search.console);
  search.feed(1, Frame(ProbePacket("VexlonMG-4 sim V1.0")));
  ASSERT_EQ(search.events.of(1).size(), 1u);
  const SeenEvent found = search.events.of(1)[0];
  EXPECT_EQ(found.kind, EventKind::Found);
  EXPECT_EQ(found.identity, "VexlonMG-4 sim V1.0");
  EXPECT_EQ(found.text, "找到设备1 ：VexlonMG-4 sim V1.0!");
  EXPECT_EQ(found.operation, OpKind::Idle);
  ASSERT_EQ(search.events.of(2).size(), 1u);
  EXPECT_EQ(search.events.of(2)[0].kind, EventKind::PortError);
  EXPECT_EQ(search.events.of(2)[0].operation, OpKind::Idle);
}

}  // namespace
}  // namespace vx::test
