#include <gtest/gtest.h>

#include <cstring>

#include "engine/receive.h"
#include "engine/supervision.h"
#include "fakes.h"
#include "link/discovery.h"

namespace vx::test {
namespace {

TEST(ProbeReply, AcceptedModelNamesArePrefixesCaseSensitive) {
  struct Case {
    Bytes packet;
    bool accepted;
    const char* why;
  } cases[] = {
      {ProbePacket("VexlonGD"), true, "exact name"},
      {ProbePacket("VexlonMG"), true, "other name"},
      {ProbePacket("VexlonGD-4 V2.1 extra"), true, "prefix match"},
      {ProbePacket("VexlonMG-4 sim V1.0"), true, "simulator identity"},
      {ProbePacket("vexlonGD"), false, "lower-case v"},
      {ProbePacket("VexlonGd"), false, "case of the last letter"},
      {ProbePacket("VexlonG"), false, "too short"},
      {ProbePacket("Vexlon\x01GD"), false, "control byte ends the text"},
      {ProbePacket("Vexlon\xC0GD"), false, "byte at 0x80 and above ends the text"},
      {ProbePacket("XVexlonGD"), false, "not at the start"},
      {ProbePacket("VexlonGD", 0), false, "byte 3 zero"},
      {ProbePacket("VexlonGD", 1, {0xA3, 0xA5, 0x36}), false, "signature"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProbeReplyMatches(c.packet.data(), c.packet.size()), c.accepted) << c.why;
}

TEST(ProbeReply, IdentityStopsAtTheStringEndAndAtTheReceivedBytes) {
  Bytes p = ProbePacket("VexlonMG-4\x1Fjunk");
  EXPECT_EQ(ProbeIdentity(p.data(), p.size()), "VexlonMG-4");
  // 51 bytes at most.
  Bytes longer = ProbePacket(std::string(60, 'A'));
  EXPECT_EQ(ProbeIdentity(longer.data(), longer.size()), std::string(51, 'A'));
  // A reply that ends inside the name is no match, whatever the buffer held before.
  Bytes cut = ProbePacket("VexlonGD");
  EXPECT_FALSE(ProbeReplyMatches(cut.data(), 22 + 5));
  EXPECT_EQ(ProbeIdentity(cut.data(), 22 + 5), "Vexlo");
}

TEST(ListPorts, EmptyListLastItemAndDeniedPorts) {
  Rig rig;
  ListPorts(rig.console);
  EXPECT_TRUE(rig.console.controls.portItems.empty());
  EXPECT_EQ(rig.console.controls.portText, "无可用的串口");
  EXPECT_TRUE(rig.log().empty());

  rig.lister.ports = {"/dev/ttyACM0", "/dev/ttyACM1"};
  rig.lister.refused = {{"/dev/ttyACM7", PortRefusal::Denied, {}}};
  ListPorts(rig.console);
  EXPECT_EQ(rig.console.controls.portItems, rig.lister.ports);
  EXPECT_EQ(rig.console.controls.portText, "/dev/ttyACM1");
  ASSERT_EQ(rig.log().size(), 1u);
  EXPECT_NE(rig.log()[0].find("/dev/ttyACM7"), std::string::npos);
  EXPECT_NE(rig.log()[0].find("dialout"), std::string::npos);
  EXPECT_NE(rig.log()[0].find("重新登录"), std::string::npos);

  // Listing again (start-up lists three times) says it once while it lasts,
  // and again once the port was usable in between.
  ListPorts(rig.console);
  RefreshPorts(rig.console);
  EXPECT_EQ(rig.log().size(), 1u);
  rig.lister.refused.clear();
  ListPorts(rig.console);
  rig.lister.refused = {{"/dev/ttyACM7", PortRefusal::Denied, {}}};
  ListPorts(rig.console);
  EXPECT_EQ(rig.log().size(), 2u);
  // Now busy: a new reason is said again.
  rig.lister.refused = {{"/dev/ttyACM7", PortRefusal::Busy, {}}};
  ListPorts(rig.console);
  EXPECT_EQ(rig.log().size(), 3u);
  EXPECT_EQ(rig.log().back(), rig.stamped("串口 /dev/ttyACM7 无法打开：in use by another program"));
  EXPECT_EQ(rig.view.problems.size(), 3u);

  Console bare;  // no lister at all
  ListPorts(bare);
  EXPECT_EQ(bare.controls.portText, "无可用的串口");
}

TEST(FindProgrammers, FirstFourPortsProbedInListOrderFifthOnlyListed) {
  Rig rig;
  rig.lister.ports = {"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM10", "/dev/ttyACM2", "/dev/ttyACM3"};
  rig.port(3).refusal = PortRefusal::Busy;  // a busy port: named with its reason, then skipped
  for (int n = 1; n <= 4; ++n) {
    rig.connect(n);
    rig.ch(n).probeAnswered = true;  // by an earlier search
  }
  // Each port has settled its full wait before its probe: while the console waits,
  // all four have been opened and none probed.
  std::vector<std::size_t> openedAtWait, probedAtWait;
  rig.clock.onSleep = [&] {
    for (int n = 1; n <= 4; ++n) {
      openedAtWait.push_back(rig.port(n).openedAs.size());
      probedAtWait.push_back(rig.port(n).written.size());
    }
  };
  FindProgrammers(rig.console);
  EXPECT_EQ(openedAtWait, (std::vector<std::size_t>{1, 1, 1, 1}));
  EXPECT_EQ(probedAtWait, (std::vector<std::size_t>{0, 0, 0, 0}));

  const Bytes probe = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(rig.ch(n).connected);
    EXPECT_FALSE(rig.ch(n).probeAnswered);
    EXPECT_EQ(rig.ch(n).portName, rig.lister.ports[n - 1]);
    ASSERT_EQ(rig.port(n).openedAs.size(), 1u);
    EXPECT_EQ(rig.port(n).openedAs[0], rig.lister.ports[n - 1]);
    EXPECT_EQ(rig.port(n).closes, 1);  // closed first by the refresh step
    if (n == 3) {
      EXPECT_TRUE(rig.port(n).written.empty());
    } else {
      ASSERT_EQ(rig.port(n).written.size(), 1u);
      EXPECT_EQ(rig.port(n).written[0], probe);
    }
    EXPECT_FALSE(rig.ch(n).busy);
  }
  EXPECT_EQ(rig.clock.sleeps, std::vector<int>{50});  // the ports settle at the same time
  EXPECT_EQ(rig.console.controls.portItems.size(), 5u);
  EXPECT_EQ(rig.console.controls.portText, "/dev/ttyACM3");
  const std::string busy = "串口 /dev/ttyACM10 无法打开：in use by another program";
  EXPECT_EQ(rig.log(), (std::vector<std::string>{rig.stamped("查找设备1............"),
                                                 rig.stamped("查找设备2............"),
                                                 rig.stamped("查找设备3............"), rig.stamped(busy),
                                                 rig.stamped("查找设备4............")}));
  EXPECT_EQ(rig.view.problems, std::vector<std::string>{busy});
}

TEST(FindProgrammers, APortThatDoesNotOpenIsNamedWithItsReason) {
  struct Case {
    PortRefusal reason;
    std::string text;
  } cases[] = {
      {PortRefusal::Busy, "串口 sim2 无法打开：in use by another program"},
      {PortRefusal::Denied,
       "串口 sim2 无访问权限，无法打开：请将当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录。"},
      {PortRefusal::Absent, "串口 sim2 无法打开：设备不存在"},
      {PortRefusal::Other, "串口 sim2 无法打开：未知原因"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.lister.ports = {"sim1", "sim2"};
    rig.port(2).refusal = c.reason;
    FindProgrammers(rig.console);
    EXPECT_EQ(rig.view.problems, std::vector<std::string>{c.text});
    EXPECT_EQ(rig.port(1).written.size(), 1u);  // the other port is probed
    EXPECT_TRUE(rig.logged(rig.stamped(c.text))) << c.text;
  }
  Rig none;  // no port opened: nothing to settle
  none.lister.ports = {"sim1"};
  none.port(1).refusal = PortRefusal::Busy;
  FindProgrammers(none.console);
  EXPECT_TRUE(none.clock.sleeps.empty());
  EXPECT_EQ(PortRefusalText({"/dev/ttyACM0", PortRefusal::Other, "Input/output error"}, Language::Chinese),
            "串口 /dev/ttyACM0 无法打开：Input/output error");
  EXPECT_EQ(PortRefusalText({"/dev/ttyACM0", PortRefusal::Other, ""}, Language::English),
            "Serial port /dev/ttyACM0 cannot be opened: unknown reason");
}

TEST(FindProgrammers, ToleratesAMissingClockAndFewerPorts) {
  Rig rig;
  rig.console.clock = nullptr;
  rig.lister.ports = {"simA"};
  FindProgrammers(rig.console);
  EXPECT_EQ(rig.port(1).written.size(), 1u);
  EXPECT_TRUE(rig.port(2).openedAs.empty());
}

// What a port sends after its search is over and nothing connected it is dropped:
// said once, counted, and the count said when the port closes. A refused answer is
// said once in a search, however often it comes.
TEST(FindProgrammers, AfterTheSearchAnUnconnectedPortIsDroppedQuietly) {
  Rig rig;
  rig.lister.ports = {"p1", "p2", "p3"};
  FindProgrammers(rig.console);
  const Bytes other = Frame(ProbePacket("Other 1"));
  const Bytes report = Frame(ReportPacket(0xF0, 0x21));
  // p3 answers in time.
  rig.feed(3, Frame(ProbePacket("VexlonMG-4 sim V1.0")));
  // p1 answers with an identity that is not accepted, among noise of its own.
  for (int i = 0; i < 50; ++i) rig.feed(1, Concat({other, report}));
  // p2 sends reports that are no answer while it is probed, then answers too late.
  for (int t = 0; t < kTicksProbe - 1; ++t) {
    rig.feed(2, report);
    OnTick(rig.console);
  }
  OnTick(rig.console);
  rig.feed(2, Frame(ProbePacket("VexlonMG-4 sim V1.0")));
  // p3 reports on its own.
  rig.feed(3, report);
  EXPECT_FALSE(rig.ch(1).connected || rig.ch(2).connected);
  EXPECT_EQ(rig.ch(3).failCount, 1u);
  EXPECT_EQ(rig.console.values.totalNg, 1u);
  EXPECT_EQ(rig.count(rig.stamped("未找到设备!")), 2u);  // once for p1, once for p2
  const std::string dropped = " 未连接，收到的数据不予处理 (not connected: what it sends is dropped until the next search)";
  EXPECT_EQ(rig.count(rig.stamped("串口 p1" + dropped)), 1u);
  EXPECT_EQ(rig.count(rig.stamped("串口 p2" + dropped)), 1u);
  EXPECT_FALSE(rig.logged(rig.stamped("串口 p3" + dropped)));
  EXPECT_EQ(rig.ch(1).droppedBytes, 49 * (other.size() + report.size()));
  EXPECT_EQ(rig.ch(2).droppedBytes, Frame(ProbePacket("VexlonMG-4 sim V1.0")).size());
  EXPECT_LT(rig.log().size(), 20u);

  // The next search says what was dropped, and listens again.
  FindProgrammers(rig.console);
  EXPECT_TRUE(rig.logged(rig.stamped(strf("串口 p1 未连接期间丢弃 %zu 字节 (dropped while not connected)",
                                          49 * (other.size() + report.size())))));
  EXPECT_EQ(rig.ch(1).droppedBytes, 0u);
  rig.feed(1, other);
  EXPECT_EQ(rig.count(rig.stamped("未找到设备!")), 3u);
  // The CLI ends the search by its clock: from then on the same holds.
  EndSearch(rig.console);
  rig.feed(2, Frame(ProbePacket("VexlonMG-4 sim V1.0")));
  EXPECT_FALSE(rig.ch(2).connected);
  EXPECT_EQ(rig.count(rig.stamped("串口 p2" + dropped)), 2u);
}

TEST(RefreshPorts, ClosesAndResetsButKeepsConnected) {
  Rig rig;
  rig.connect(1);
  rig.ch(1).busy = true;
  rig.ch(1).rxLength = 9;
  rig.ch(1).gauge.enabled = true;
  rig.ch(1).gauge.setProgress(40);
  rig.ch(1).gauge.color = GaugeColor::Red;
  rig.ch(1).passCount = 3;
  rig.console.controls.channelButtonEnabled = {true, true, false, false};
  rig.lister.ports = {"p"};
  RefreshPorts(rig.console);
  const ChannelState& ch = rig.ch(1);
  EXPECT_TRUE(ch.connected);
  EXPECT_FALSE(ch.busy);
  EXPECT_EQ(ch.rxLength, 0);
  EXPECT_FALSE(ch.gauge.enabled);
  EXPECT_EQ(ch.gauge.progress, 0);
  EXPECT_EQ(ch.gauge.color, GaugeColor::Blue);
  EXPECT_EQ(ch.passCount, 3u);
  EXPECT_FALSE(rig.port(1).isOpen());
  EXPECT_EQ(rig.console.controls.channelButtonEnabled, (std::array<bool, 4>{}));
  EXPECT_EQ(rig.console.controls.portItems, std::vector<std::string>{"p"});
  EXPECT_TRUE(rig.port(1).written.empty());
}

TEST(ProbeReplyPath, AcceptedOnChannelTwoRejectedOnChannelOne) {
  Rig rig;
  for (int n = 1; n <= 4; ++n) rig.probing(n);
  rig.ch(2).opKind = OpKind::Download;  // the start value before any probe reply
  rig.feed(2, Frame(ProbePacket("VexlonMG-4 sim V1.0")));
  EXPECT_TRUE(rig.ch(2).connected);
  EXPECT_TRUE(rig.ch(2).probeAnswered);
  EXPECT_EQ(rig.ch(2).opKind, OpKind::Idle);
  EXPECT_FALSE(rig.ch(2).busy);
  EXPECT_TRUE(rig.ch(2).gauge.enabled);
  EXPECT_TRUE(rig.console.controls.channelButtonEnabled[1]);
  EXPECT_EQ(rig.console.controls.deviceIdentity, "Device = ??????");  // channel 1 only
  EXPECT_EQ(rig.log().back(), rig.stamped("找到设备2 ：VexlonMG-4 sim V1.0!"));

  rig.feed(1, Frame(ProbePacket("VexlonGD")));
  EXPECT_EQ(rig.console.controls.deviceIdentity, "VexlonGD");
  EXPECT_EQ(rig.log().back(), rig.stamped("找到设备1 ：VexlonGD!"));
  // A found unit waits idle: no time-out runs on it, however long it stays quiet.
  const std::size_t lines = rig.log().size();
  for (int t = 0; t < 5000; ++t) OnTick(rig.console);
  EXPECT_EQ(rig.log().size(), lines);
  EXPECT_TRUE(rig.ch(1).connected && rig.ch(2).connected);
  EXPECT_EQ(rig.ch(2).gauge.label, GaugeLabel::None);

  Rig other;
  other.probing(1);
  other.probing(3);
  other.feed(1, Frame(ProbePacket("vexlonGD")));
  EXPECT_FALSE(other.ch(1).connected);
  EXPECT_TRUE(other.ch(1).probeAnswered);  // the search need not wait for it
  EXPECT_EQ(other.console.controls.deviceIdentity, "未找到设备!");
  EXPECT_EQ(other.log(), std::vector<std::string>{other.stamped("未找到设备!")});

  // A stage report of a unit programming on its own is judged as the window does,
  // but it does not answer the probe: the search waits on.
  Rig reporting;
  reporting.probing(4);
  reporting.feed(4, Frame(Bytes{0xA5, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4B}));
  EXPECT_FALSE(reporting.ch(4).connected);
  EXPECT_FALSE(reporting.ch(4).probeAnswered);
  EXPECT_EQ(reporting.log(), std::vector<std::string>{reporting.stamped("未找到设备!")});
  reporting.feed(4, Frame(ProbePacket("VexlonMG-4 sim V1.0")));
  EXPECT_TRUE(reporting.ch(4).connected);
  EXPECT_TRUE(reporting.ch(4).probeAnswered);

  // A frame that does not decode is ignored on an unconnected channel.
  other.feed(3, {0xC0, 0x01, 0x02, 0xC0});
  EXPECT_EQ(other.log().size(), 1u);
  EXPECT_FALSE(other.ch(3).probeAnswered);
  EXPECT_EQ(other.ch(3).gauge.color, GaugeColor::Blue);
}

TEST(ProbeReplyPath, LateProbeReplyAfterAcceptanceGoesToTheReportPath) {
  Rig rig;
  rig.probing(1);
  Bytes first = ProbePacket("VexlonGD");
  // Bytes 4..7 chosen so that the header sums to 0: as a report, an unknown stage.
  first[4] = 0;
  first[5] = 0;
  first[6] = 0;
  uint8_t sum = 0;
  for (int i = 0; i < 7; ++i) sum = static_cast<uint8_t>(sum + first[i]);
  first[7] = static_cast<uint8_t>(0x100 - sum);
  rig.feed(1, Concat({Frame(first), Frame(first)}));  // two in one chunk
  // The second is judged as a report, and is none (73 bytes): dropped, counted as
  // a bad frame.
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("找到设备1 ：VexlonGD!")});
  EXPECT_EQ(rig.ch(1).badFrames, 1u);
  rig.feed(1, Frame(first));
  EXPECT_EQ(rig.count(rig.stamped("找到设备1 ：VexlonGD!")), 1u);
  EXPECT_TRUE(rig.ch(1).connected);
  EXPECT_EQ(rig.ch(1).badFrames, 2u);
}

TEST(Hangup, NamesThePortEndsABusyChannelAndDeletesItsOwnItem) {
  Rig rig;
  rig.console.controls.portItems = {"A", "B", "C"};
  rig.console.controls.portText = "C";
  for (int n = 1; n <= 3; ++n) {
    rig.connect(n);
    rig.ch(n).portName = std::string(1, static_cast<char>('A' + n - 1));
  }
  rig.ch(2).opKind = OpKind::Program;
  ArmChannel(rig.console, 2, 32);
  rig.console.controls.channelButtonEnabled = {true, true, true, false};

  HandleHangup(rig.console, 1);
  EXPECT_EQ(rig.console.controls.portItems, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(rig.log().back(), rig.stamped("编程器1  ：串口 A 已断开！"));
  EXPECT_EQ(rig.ch(1).gauge.label, GaugeLabel::Disconnected);
  // Channel 2's own item goes, not what now sits at its position.
  HandleHangup(rig.console, 2);
  EXPECT_EQ(rig.console.controls.portItems, (std::vector<std::string>{"C"}));
  EXPECT_EQ(rig.log().back(), rig.stamped("编程器2  ：串口通讯错误！串口 B 已断开！"));
  EXPECT_FALSE(rig.ch(2).busy);
  EXPECT_EQ(rig.ch(2).opKind, OpKind::Idle);
  EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Red);
  EXPECT_EQ(rig.ch(2).gauge.label, GaugeLabel::Disconnected);  // not merely failed
  EXPECT_FALSE(rig.ch(2).connected);
  EXPECT_FALSE(rig.port(2).isOpen());
  EXPECT_FALSE(rig.console.controls.channelButtonEnabled[1]);
  // Nothing more of it: the tick finds no busy channel to time out.
  for (int t = 0; t < 1200; ++t) OnTick(rig.console);
  EXPECT_EQ(rig.log().size(), 2u);

  HandleHangup(rig.console, 3);
  EXPECT_TRUE(rig.console.controls.portItems.empty());
  EXPECT_EQ(rig.console.controls.portText, "请选择通讯口......");
  EXPECT_EQ(rig.log().size(), 3u);
  EXPECT_EQ(rig.log().back(), rig.stamped("编程器3 ：串口 C 已断开！"));
}

}  // namespace
}  // namespace vx::test
