/*
 * Runs the command handlers against fake ports and checks the packets they write, the log lines,
 * the progress bar and the tick budget. For a whole conversation a test arms a channel, has the
 * first packet sent, and lets Serve hand each written packet to a Unit and feed the answer back;
 * that answer makes a handler write the next packet, until the channel goes idle. For a single
 * reply the test only arms the channel and feeds a hand-made frame. The Rig holds the console side
 * (channels, ports, image, log) and the Unit the chip side, so cases build fresh ones to keep
 * results apart. Image, chip settings and options are set before the first packet goes out,
 * because the handlers read them as the chain proceeds.
 */
#include <gtest/gtest.h>

#include "core/strf.h"
#include "engine/commands.h"
#include "engine/dispatch.h"
#include "engine/supervision.h"
#include "fakes.h"
#include "link/packets.h"

namespace vx::test {
namespace {

// Answers the last command written to a channel as a programmer unit would, from a
// chip image of its own.
struct Unit {
  // Within reply only a program block changes these bytes. An erase is merely acknowledged, so the
  // old contents stay until they are programmed over.
  Bytes flash = Bytes(kMemoryImageSize, 0xFF);
  Bytes optionBytes = Bytes(48, 0);
  Bytes uid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
  Bytes otp = Bytes(528, 0);
  // Kept apart from code so that a blank check can report a used or protected chip while the
  // erase, program and option byte steps that follow still succeed.
  uint8_t blankCode = 0;
  uint8_t code = 0;  // for every other one-byte reply
  // Applied to the copy being sent, not to flash itself: programming still succeeds and the fault
  // first shows when the block is read back.
  std::vector<std::size_t> misread;  // flash offsets that read back inverted

  // Answers one packet without keeping any conversation state, so the order of commands is
  // entirely up to the handlers. The packet needs at least three bytes, since the argument is
  // taken from the second and third.
  Bytes reply(const Bytes& packet) {
    const uint8_t cmd = packet.at(0);
    // The argument is little-endian with its top bit masked off, because a program command carries
    // the last-block flag there. The last block of 128 KB arrives as 7C 80: 0x807C becomes 0x7C =
    // 124, which is offset 124 * 1024 = 0x1F000.
    const uint16_t arg = static_cast<uint16_t>(packet[1] | ((packet[2] & 0x7F) << 8));
    if (cmd == kCmdProgramBlock) {
      // The block's data starts at byte 72 of the packet, and the argument counts in KB, so
      // argument 4 lands at offset 4096. The packet must hold at least 72 + 4096 bytes.
      std::copy_n(packet.begin() + 72, 4096, flash.begin() + static_cast<std::ptrdiff_t>(arg) * 1024);
      return CodeReply(code);
    }
    if (cmd == kCmdReadBlock) {
      const std::size_t at = static_cast<std::size_t>(arg) * 1024;
      Bytes block(flash.begin() + static_cast<std::ptrdiff_t>(at), flash.begin() + static_cast<std::ptrdiff_t>(at) + 4096);
      // The offsets are absolute, so each is tested against this block's range and then made
      // relative to it; offset 0x100 only affects the block read with argument 0.
      for (std::size_t m : misread)
        if (m >= at && m < at + 4096) block[m - at] = static_cast<uint8_t>(~block[m - at]);
      return DataReply(block);
    }
    if (cmd == kCmdReadOtpBlock) return DataReply(otp);
    if (cmd == kCmdChipOp && arg == kOpBlankCheck) return CodeReply(blankCode);
    if (cmd == kCmdChipOp && arg == kOpReadOptionBytes) return DataReply(optionBytes);
    if (cmd == kCmdChipOp && arg == kOpReadChipId) return DataReply(uid);
    // Everything not handled above ends here, including the download packets, the erase and the
    // writing of option bytes.
    return CodeReply(code);
  }
};

// Replies to each command until the channel is idle; returns the commands seen,
// consecutive repeats counted ("95 x32").
std::vector<std::string> Serve(Rig& rig, int n, Unit& unit) {
  std::vector<std::string> seen;
  std::size_t answered = 0;
  int repeat = 0;
  auto name = [](const Bytes& p) {
    // Chip operations share one command byte, so the low argument byte is added to tell them
    // apart: a blank check shows as "93:5" and an erase as "93:3".
    return p[0] == kCmdChipOp ? strf("%02X:%X", p[0], p[1]) : strf("%02X", p[0]);
  };
  // Feeding a reply may append to written, which is what keeps the loop going. It stops when the
  // channel is idle or nothing is left unanswered; the 5000 limit ends a run in which a handler
  // keeps sending for ever.
  while (rig.ch(n).busy && answered < rig.port(n).written.size() && answered < 5000) {
    Bytes p = rig.port(n).packet(answered++);
    std::string what = name(p);
    // Compares only the start of the last entry, because it may already carry a count: "95" has to
    // match "95 x31" to turn it into "95 x32". A command seen once keeps its bare name.
    if (!seen.empty() && seen.back().rfind(what, 0) == 0) {
      seen.back() = what + strf(" x%d", ++repeat);
    } else {
      repeat = 1;
      seen.push_back(what);
    }
    rig.feed(n, unit.reply(p));
  }
  return seen;
}

// Connects and arms a channel without sending anything, so a test either sends the first packet
// itself or feeds a reply straight away. The port's written list is still empty afterwards.
void Start(Rig& rig, int n, OpKind kind, uint16_t barMaximum, uint8_t autoChain = 0) {
  rig.connect(n);
  rig.ch(n).opKind = kind;
  rig.ch(n).autoChain = autoChain;
  ArmChannel(rig.console, n, barMaximum);
}

// Gives image and chip the same bytes, so that a verify finds no difference unless a test adds
// one.
void FillImageAndChip(Rig& rig, Unit& unit, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    // i * 7 alone repeats every 256 bytes; adding i >> 8 shifts each page, so neighbouring blocks
    // differ and a block read from the wrong place is noticed. Offset 0 holds 0x00 and offset
    // 0x1000 holds 0x10.
    rig.console.images.memory[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    unit.flash[i] = rig.console.images.memory[i];
  }
}

std::vector<std::string> Stamped(const Rig& rig, std::initializer_list<const char*> texts) {
  std::vector<std::string> out;
  for (const char* t : texts) out.push_back(rig.stamped(t));
  return out;
}

// Feeds each command one reply code it does not accept and expects the same ending everywhere:
// idle, a full red bar, one log line and no further packet. Code 6 counts as a failure for the
// commands listed with it here, although an erase accepts it, and its text comes with a beep.
TEST(Dispatch, EveryHandlerFailsOutsideItsAcceptedCodes) {
  struct Case {
    OpKind kind;
    uint8_t code;
    const char* line;
    int beeps;
  } cases[] = {
      {OpKind::Download, 69, "编程器1  ：命令执行错误！", 0},
      {OpKind::Erase, 132, "芯片1 ：芯片未擦除！", 0},
      {OpKind::BlankCheck, 96, "芯片1 ：初始化编程接口错误！", 0},
      {OpKind::Program, 44, "芯片1 ：Flash Memory错误！", 0},
      {OpKind::Verify, 6, "芯片1 ：操作成功！", 1},  // 0 only: a red bar behind a success text
      {OpKind::ReadChipMemory, 11, "芯片1 ：芯片没有响应！", 0},
      {OpKind::WriteOptionBytes, 79, "芯片1 ：写Option Byte出错！", 0},
      {OpKind::ReadOptionBytes, 37, "芯片1 ：不认识的命令！", 0},
      {OpKind::ReadChipId, 6, "芯片1 ：操作成功！", 1},
      {OpKind::ProgramOtp, 45, "芯片1 ：写EEP/OTP数据错误！", 0},
      {OpKind::ReadOtp, 6, "芯片1 ：操作成功！", 1},
      {OpKind::ReadAddress, 85, "芯片1 ：地址空间超出芯片范围！", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Rig rig;
    Start(rig, 1, c.kind, 500);
    rig.feed(1, CodeReply(c.code));
    EXPECT_FALSE(rig.ch(1).busy);
    EXPECT_EQ(rig.ch(1).opKind, OpKind::Idle);
    EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Red);
    // The bar jumps to the maximum given to Start even though no work was done; a failed command
    // ends full, not at the point it reached.
    EXPECT_EQ(rig.ch(1).gauge.progress, 500);
    EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped(c.line)});
    EXPECT_EQ(rig.events.beeps(), c.beeps);
    EXPECT_TRUE(rig.port(1).written.empty());
  }
}

TEST(Dispatch, CrcMismatchAndUndecodableFrames) {
  Rig rig;
  Start(rig, 2, OpKind::Program, 128);
  Bytes bad = ReplyPacket({0}, 1);
  // The payload is 0, which a program step would accept, so only the damaged last byte can make
  // this reply fail. It is changed before framing, which leaves the frame itself well formed.
  bad.back() ^= 0x01;
  rig.feed(2, Frame(bad));
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("芯片2 ：数据包校验错误！")});
  EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Red);

  // An idle channel: a frame of two bytes ends it again, red and full.
  Rig idle;
  idle.connect(1);
  // Starts the bar part way, so that finding it at the maximum afterwards proves that the bad
  // frame moved it.
  idle.ch(1).gauge.setProgress(30);
  idle.feed(1, {0xC0, 0x01, 0x02, 0xC0});
  EXPECT_EQ(idle.log(), std::vector<std::string>{idle.stamped("芯片1 ：数据包错误！")});
  EXPECT_EQ(idle.ch(1).gauge.color, GaugeColor::Red);
  EXPECT_EQ(idle.ch(1).gauge.progress, idle.ch(1).gauge.maximum);
  EXPECT_EQ(idle.ch(1).opKind, OpKind::Idle);

  // A download reports with the programmer prefix.
  Rig download;
  Start(download, 3, OpKind::Download, 128);
  download.feed(3, {0xC0, 0x01, 0xC0});
  EXPECT_EQ(download.log(), std::vector<std::string>{download.stamped("编程器3 ：数据包错误！")});
}

TEST(Download, ConfigurationThenThirtyTwoBlocksThenTheEnd) {
  Rig rig;
  Start(rig, 1, OpKind::Download, 128);
  SendDownloadStep(rig.console, 1);
  Unit unit;
  // The reply to the 32nd block makes the channel idle just as the end packet is written, so Serve
  // lists 33 packets while the port holds 34: one configuration, 32 blocks and the end.
  EXPECT_EQ(Serve(rig, 1, unit), (std::vector<std::string>{"53", "55 x32"}));
  ASSERT_EQ(rig.port(1).written.size(), 34u);
  EXPECT_EQ(rig.port(1).packet(0).size(), kConfigPacketSize);
  for (int b = 0; b < 32; ++b) {
    Bytes p = rig.port(1).packet(1 + b);
    EXPECT_EQ(p.size(), kDownloadBlockPacketSize);
    // Blocks are addressed in KB, so the 4096-byte blocks count 0, 4, 8 and so on up to 124.
    EXPECT_EQ(GetU16(&p[1]), b * 4);
  }
  EXPECT_EQ(rig.port(1).packet(33).size(), kEndDownloadPacketSize);
  EXPECT_EQ(rig.port(1).packet(33)[0], kCmdEndDownload);
  EXPECT_EQ(rig.log(), Stamped(rig, {"编程器1 : 下载操作成功!"}));
  EXPECT_FALSE(rig.ch(1).busy);
  EXPECT_EQ(rig.ch(1).gauge.progress, 128);
  EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Blue);
  // The reply to the end-of-download packet arrives idle: a status report.
  rig.feed(1, CodeReply(0));
  // Still only the success line: a good reply on an idle channel adds nothing to the log.
  EXPECT_EQ(rig.log().size(), 1u);
}

TEST(Download, BlocksReloadTheShortBudgetAndMoveTheBar) {
  Rig rig;
  Start(rig, 2, OpKind::Download, 128);
  SendDownloadStep(rig.console, 2);
  rig.feed(2, CodeReply(6));  // configuration acknowledged
  EXPECT_EQ(rig.ch(2).transferPhase, 1);
  // The receive path has just set 1000 for the incoming bytes, so 300 shows that the download
  // handler puts its own shorter budget in afterwards.
  EXPECT_EQ(rig.ch(2).timeoutTicks, 300);
  EXPECT_EQ(rig.ch(2).gauge.progress, 1);
  rig.feed(2, CodeReply(0));
  EXPECT_EQ(rig.ch(2).blockPos, 4096u);
  // One for the configuration plus four for the 4 KB block just acknowledged.
  EXPECT_EQ(rig.ch(2).gauge.progress, 5);
  EXPECT_EQ(rig.ch(2).timeoutTicks, 300);
  EXPECT_EQ(rig.port(2).lastPacket()[0], kCmdDownloadBlock);
}

TEST(Program, BlocksAndTheLastBlockFlag) {
  struct Case {
    uint16_t flashKB;
    // Sizes are rounded up to whole 4 KB blocks: 10 KB takes three, at 0, 4 and 8 KB, and 2 KB
    // still takes one.
    std::size_t blocks;
  } cases[] = {{128, 32}, {4, 1}, {2, 1}, {10, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flashKB);
    Rig rig;
    rig.console.chip.flashSizeKB = c.flashKB;
    Start(rig, 1, OpKind::Program, c.flashKB);
    SendProgramBlock(rig.console, 1);
    Unit unit;
    Serve(rig, 1, unit);
    ASSERT_EQ(rig.port(1).written.size(), c.blocks);
    for (std::size_t b = 0; b < c.blocks; ++b) {
      Bytes p = rig.port(1).packet(b);
      EXPECT_EQ(p[0], kCmdProgramBlock);
      EXPECT_EQ(p[1], static_cast<uint8_t>(b * 4));
      // Block numbers up to 124 fit in the byte before, so this byte holds nothing but the flag.
      // With a single block, the first packet is also the last and carries it.
      EXPECT_EQ(p[2], b + 1 == c.blocks ? 0x80 : 0x00);
    }
    EXPECT_EQ(rig.log(), Stamped(rig, {"芯片1 ：编程操作成功!"}));
    EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Blue);
  }
}

TEST(Verify, EqualBlocksSucceed) {
  Rig rig;
  Unit unit;
  FillImageAndChip(rig, unit, 128 * 1024);
  Start(rig, 3, OpKind::Verify, 128);
  SendReadBlock(rig.console, 3);
  EXPECT_EQ(Serve(rig, 3, unit), (std::vector<std::string>{"9B x32"}));
  EXPECT_EQ(rig.log(), Stamped(rig, {"芯片3 ：Flash数据校验成功!"}));
  // The position is back at the start after a success, although 32 blocks were read.
  EXPECT_EQ(rig.ch(3).blockPos, 0);
  EXPECT_TRUE(rig.view.compareTexts.empty());
}

// Answering Yes goes on to the next differing byte of the same 16-byte row, and Abort asks no
// more. Either way the verify fails once that row is done, so later rows and blocks are left
// alone.
TEST(Verify, DifferencesAskPerByteAndEndWithCode49) {
  struct Case {
    // Listed in rising order, the order in which the bytes are compared, because the dialogs are
    // matched to these offsets by index.
    std::vector<uint32_t> wrong;   // image offsets the chip holds differently
    std::deque<CompareAnswer> answers;
    std::size_t dialogs;
  } cases[] = {
      {{0x5234}, {CompareAnswer::Yes}, 1},
      {{0x5234}, {CompareAnswer::Abort}, 1},
      {{0x5231, 0x5234, 0x523F}, {CompareAnswer::Yes, CompareAnswer::Yes, CompareAnswer::Yes}, 3},
      {{0x5231, 0x5234, 0x523F}, {CompareAnswer::Yes, CompareAnswer::Abort}, 2},
      {{0x5234, 0x5240}, {CompareAnswer::Yes, CompareAnswer::Yes}, 1},  // the next row is not compared
      {{0x5FFF}, {CompareAnswer::Yes}, 1},                               // the block's last byte
      {{0x5FF0, 0x5FF8}, {CompareAnswer::Yes, CompareAnswer::Yes}, 2},   // its last row
  };
  for (const Case& c : cases) {
    Rig rig;
    Unit unit;
    FillImageAndChip(rig, unit, 128 * 1024);
    // The chip's contents are changed here instead of using misread, so the value expected in the
    // dialog can be read directly from unit.flash.
    for (uint32_t at : c.wrong) unit.flash[at] = static_cast<uint8_t>(~unit.flash[at]);
    rig.view.compareAnswers = c.answers;
    Start(rig, 1, OpKind::Verify, 128);
    SendReadBlock(rig.console, 1);
    Serve(rig, 1, unit);
    ASSERT_EQ(rig.view.compareTexts.size(), c.dialogs);
    for (std::size_t i = 0; i < c.dialogs; ++i) {
      uint32_t at = c.wrong[i];
      EXPECT_EQ(rig.view.compareTexts[i], strf("Chip 1 ：Buffer Address 0x%08X = 0x%02X, Chip = 0x%02X", 0x08000000 + at,
                                          rig.console.images.memory[at], unit.flash[at]));
    }
    EXPECT_EQ(rig.port(1).written.size(), 6u);  // blocks 0..20 KB; the rest never read
    EXPECT_EQ(rig.log(), Stamped(rig, {"芯片1 ：数据校验错误！"}));
    EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Red);
    EXPECT_FALSE(rig.ch(1).busy);
  }
  // Pins the format string used above to literal text, so that padding is checked with known
  // numbers: 0x0F keeps its leading zero and the address has eight digits.
  EXPECT_EQ(strf("Chip 1 ：Buffer Address 0x%08X = 0x%02X, Chip = 0x%02X", 0x08005234u, 0xABu, 0x0Fu),
            "Chip 1 ：Buffer Address 0x08005234 = 0xAB, Chip = 0x0F");
}

// Codes 0 and 6 count as blank and go straight to programming, while 21, 19 and 16 put an erase in
// between. The commands and log lines must match in full and in order, so a skipped or doubled
// step fails the case.
TEST(Chain, BlankProgramVerifyOptionBytesAndErasingFirstWhenNeeded) {
  struct Case {
    uint8_t blankCode;
    // With 0 the chain ends after the verify and still counts as a success; with 1 the option
    // bytes are written last.
    uint8_t programOptionBytes;
    std::vector<std::string> commands;
    std::vector<const char*> texts;
  } cases[] = {
      {0, 1, {"93:5", "95 x32", "9B x32", "93:35"},
       {"当前芯片为空!", "开始芯片编程...", "编程操作成功!", "开始数据校验......", "Flash数据校验成功!",
        "写Option Byte......", "写Option Byte操作成功!"}},
      {6, 0, {"93:5", "95 x32", "9B x32"},
       {"当前芯片为空!", "开始芯片编程...", "编程操作成功!", "开始数据校验......", "Flash数据校验成功!"}},
      {21, 1, {"93:5", "93:3", "95 x32", "9B x32", "93:35"},
       {"当前芯片不为空!", "芯片擦除......", "擦除芯片操作成功!", "开始芯片编程...", "编程操作成功!",
        "开始数据校验......", "Flash数据校验成功!", "写Option Byte......", "写Option Byte操作成功!"}},
      {19, 1, {"93:5", "93:3", "95 x32", "9B x32", "93:35"},
       {"芯片已保护，擦除芯片...", "擦除芯片操作成功!", "开始芯片编程...", "编程操作成功!", "开始数据校验......",
        "Flash数据校验成功!", "写Option Byte......", "写Option Byte操作成功!"}},
      {16, 0, {"93:5", "93:3", "95 x32", "9B x32"},
       {"芯片已保护，擦除芯片...", "擦除芯片操作成功!", "开始芯片编程...", "编程操作成功!", "开始数据校验......",
        "Flash数据校验成功!"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.blankCode));
    Rig rig;
    Unit unit;
    FillImageAndChip(rig, unit, 128 * 1024);
    unit.blankCode = c.blankCode;
    rig.console.settings.programOptionBytes = c.programOptionBytes;
    Start(rig, 2, OpKind::BlankCheck, 500, 1);
    // Only this first command comes from the test; the packets after it are written by the
    // handlers as replies arrive.
    SendCommand(rig.console, 2, kCmdChipOp, kOpBlankCheck);
    EXPECT_EQ(Serve(rig, 2, unit), c.commands);
    std::vector<std::string> expected;
    for (const char* t : c.texts) expected.push_back(rig.stamped(std::string("芯片2 ：") + t));
    EXPECT_EQ(rig.log(), expected);
    EXPECT_FALSE(rig.ch(2).busy);
    EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Blue);
    // Counted once for the finished chain, not once for each step in it.
    EXPECT_EQ(rig.console.values.onlineCount, 1u);
    EXPECT_EQ(rig.console.controls.statusPanel[3], "联机计数器：1");
    EXPECT_TRUE(rig.ch(2).autoChain);  // kept until the next command
  }
}

// Each chip programs and verifies its own PC serial number; the numbers advance when
// the command hands them out, not again when the chains finish.
TEST(Chain, EachChipVerifiesItsOwnSerialNumberAndTheNumbersAdvanceOnce) {
  struct Case {
    bool serialNumbersOn, pcSerialNumbersOn;
    std::array<const char*, 4> fieldsAfter;
  } cases[] = {
      {true, true, {"0x00000005", "0x00000006", "0x00000007", "0x00000008"}},
      {true, false, {"0x00000001", "0x00000002", "0x00000003", "0x00000004"}},  // "允许联机序列号" off
      {false, false, {"0x00000001", "0x00000002", "0x00000003", "0x00000004"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(strf("%d %d", c.serialNumbersOn, c.pcSerialNumbersOn));
    Rig rig;
    Unit units[2];
    FillImageAndChip(rig, units[0], 128 * 1024);
    // A separate copy for each chip, since the two end up with different serial numbers in flash.
    units[1] = units[0];
    TargetChip& chip = rig.console.chip;
    chip.chipSelected = true;
    // The end address is inclusive, hence the minus one.
    chip.flashEnd = chip.flashStart + 128 * 1024 - 1;
    rig.console.values.imageLoaded = true;
    Controls& controls = rig.console.controls;
    controls.serialNumbersOn = c.serialNumbersOn;
    controls.pcSerialNumbersOn = c.pcSerialNumbersOn;
    controls.serialAddressText = "0x08005FFE";  // the last two bytes of a block and the first two of the next
    controls.serialStartText = {"0x00000001", "0x00000002", "0x00000003", "0x00000004"};
    // With a step of 2 and two channels connected, all four fields rise by 4, including those of
    // the channels without a chip. A second advance at the end of the chains would take the first
    // field past 0x00000005.
    controls.serialStepText = "2";
    rig.connect(1);
    rig.connect(3);
    ASSERT_TRUE(RunAuto(rig.console).ok());
    // The first chip runs to its end before the second is answered at all, so the second must
    // still get its own number after the fields have moved on and another chain has finished.
    Serve(rig, 1, units[0]);
    Serve(rig, 3, units[1]);
    for (int n : {1, 3}) {
      SCOPED_TRACE(n);
      // Writing the option bytes is the last step, so this line shows that the chain got through
      // programming and verifying.
      EXPECT_TRUE(rig.logged(rig.stamped(strf("芯片%d ：写Option Byte操作成功!", n)))) << rig.log().back();
      // No dialog means that the verify compared against the image with this chip's own number in
      // it; compared with the plain image, the serial bytes would differ.
      EXPECT_TRUE(rig.view.compareTexts.empty());
    }
    EXPECT_EQ(rig.console.values.onlineCount, 2u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(controls.serialStartText[i], c.fieldsAfter[i]) << i;
    // What each chip holds at the address: 1 and 3 (big-endian) with serial numbers,
    // else the image's own bytes.
    const Bytes one = {units[0].flash.begin() + 0x5FFE, units[0].flash.begin() + 0x6002};
    const Bytes three = {units[1].flash.begin() + 0x5FFE, units[1].flash.begin() + 0x6002};
    if (c.pcSerialNumbersOn) {
      EXPECT_EQ(one, (Bytes{0, 0, 0, 1}));
      EXPECT_EQ(three, (Bytes{0, 0, 0, 3}));
    } else {
      EXPECT_EQ(one, Bytes(rig.console.images.memory.begin() + 0x5FFE, rig.console.images.memory.begin() + 0x6002));
      EXPECT_EQ(three, one);
    }
  }
}

TEST(Program, EachAcknowledgedBlockReloadsTheFullBudget) {
  // Called as the dispatcher does, without the receive path (which reloads 1000
  // for any bytes and would hide a handler that forgot to).
  Rig rig;
  rig.console.chip.flashSizeKB = 16;
  Start(rig, 1, OpKind::Program, 16);
  // Sends the first of four blocks. The three acknowledgements below send the other three, and a
  // fourth would finish the command, which is why the loop stops there.
  SendProgramBlock(rig.console, 1);
  for (int block = 1; block < 4; ++block) {
    // A low value that the handler has to replace, so that a missing reload cannot go unnoticed.
    rig.ch(1).timeoutTicks = 7;
    HandleProgramStep(rig.console, 1, ResultCode::Ok);
    EXPECT_EQ(rig.ch(1).timeoutTicks, kTicksReply) << block;
    EXPECT_EQ(rig.port(1).written.size(), static_cast<std::size_t>(block + 1));
    EXPECT_TRUE(rig.ch(1).busy);
  }
  // The budget runs from the last acknowledgement: 999 ticks leave it alive.
  for (int t = 0; t < 999; ++t) OnTick(rig.console);
  EXPECT_TRUE(rig.ch(1).busy);
  // The 1000th tick since the last acknowledgement uses up the budget and ends the command with
  // the timeout text.
  OnTick(rig.console);
  EXPECT_EQ(rig.log(), Stamped(rig, {"芯片 1 ：操作超时！"}));
}

// Feeds bare reply codes with no Unit behind them, so the channel can be examined between steps.
// Each step has to replace the bar maximum and budget of the one before: 500 for the erase, 128
// for programming, then 256 and 300 ticks for the verify.
TEST(Chain, ArmsEachStepWithItsBarAndBudget) {
  Rig rig;
  Start(rig, 1, OpKind::BlankCheck, 500, 1);
  rig.feed(1, CodeReply(21));
  EXPECT_EQ(rig.ch(1).opKind, OpKind::Erase);
  EXPECT_EQ(rig.ch(1).gauge.maximum, 500);
  EXPECT_EQ(rig.ch(1).timeoutTicks, 1000);
  rig.feed(1, CodeReply(0));
  EXPECT_EQ(rig.ch(1).opKind, OpKind::Program);
  EXPECT_EQ(rig.ch(1).gauge.maximum, 128);
  for (int b = 0; b < 32; ++b) rig.feed(1, CodeReply(0));
  EXPECT_EQ(rig.ch(1).opKind, OpKind::Verify);
  EXPECT_EQ(rig.ch(1).gauge.maximum, 256);
  EXPECT_EQ(rig.ch(1).timeoutTicks, 300);
  // Programming has just run through all 32 blocks, so the verify must go back to the first one.
  EXPECT_EQ(rig.ch(1).blockPos, 0);
}

TEST(Chain, FailuresStopTheChainOnThatChannelOnly) {
  Rig rig;
  Unit unit;
  FillImageAndChip(rig, unit, 128 * 1024);
  for (int n : {1, 2}) {
    Start(rig, n, OpKind::BlankCheck, 500, 1);
    SendCommand(rig.console, n, kCmdChipOp, kOpBlankCheck);
  }
  // Copied before the fault is added, so that only channel 1 gets the bad byte.
  Unit good = unit;
  unit.misread = {0x100};
  // Channel 2 already has its blank check waiting while channel 1 runs and fails, which shows that
  // the failure leaves the other channel's command alone.
  Serve(rig, 1, unit);
  Serve(rig, 2, good);
  EXPECT_TRUE(rig.logged(rig.stamped("芯片1 ：数据校验错误！")));
  EXPECT_TRUE(rig.logged(rig.stamped("芯片2 ：写Option Byte操作成功!")));
  EXPECT_EQ(rig.console.values.onlineCount, 1u);

  Rig silent;
  Unit none;
  // A code that means neither blank, used nor protected ends the chain at the first step: one
  // error line, no erase and nothing counted.
  none.blankCode = 11;
  Start(silent, 4, OpKind::BlankCheck, 500, 1);
  SendCommand(silent.console, 4, kCmdChipOp, kOpBlankCheck);
  Serve(silent, 4, none);
  EXPECT_EQ(silent.log(), std::vector<std::string>{silent.stamped("芯片4 ：芯片没有响应！")});
  EXPECT_EQ(silent.console.values.onlineCount, 0u);
}

// The same blank check codes that make a chain go on to erase or program end the command here,
// with no packet sent and nothing counted. The two protection codes also get a text each, where
// the chain logs one text for both.
TEST(SingleCommands, BlankCheckEraseAndOptionBytesNotChained) {
  struct Case {
    OpKind kind;
    uint8_t code;
    std::vector<const char*> lines;
    GaugeColor color;
  } cases[] = {
      {OpKind::BlankCheck, 0, {"芯片1 ：当前芯片为空!"}, GaugeColor::Blue},
      {OpKind::BlankCheck, 21, {"芯片1 ：当前芯片不为空!"}, GaugeColor::Red},  // no result text follows
      {OpKind::BlankCheck, 19, {"芯片1 ：芯片已被读保护！"}, GaugeColor::Red},
      {OpKind::BlankCheck, 16, {"芯片1 ：芯片已被写保护！"}, GaugeColor::Red},
      {OpKind::Erase, 6, {"芯片1 ：擦除芯片操作成功!"}, GaugeColor::Blue},
      {OpKind::WriteOptionBytes, 0, {"芯片1 ：写Option Byte操作成功!"}, GaugeColor::Blue},
  };
  for (const Case& c : cases) {
    Rig rig;
    Start(rig, 1, c.kind, 500);
    rig.feed(1, CodeReply(c.code));
    std::vector<std::string> expected;
    for (const char* l : c.lines) expected.push_back(rig.stamped(l));
    EXPECT_EQ(rig.log(), expected);
    EXPECT_FALSE(rig.ch(1).busy);
    EXPECT_EQ(rig.ch(1).gauge.color, c.color);
    EXPECT_TRUE(rig.port(1).written.empty());
    EXPECT_EQ(rig.console.values.onlineCount, 0u);
  }
}

TEST(SingleCommands, ChipIdListsTwelveBytesAndAShortReplyFails) {
  Rig rig;
  Start(rig, 2, OpKind::ReadChipId, 128);
  // Thirteen bytes arrive but only the first twelve are listed, so the trailing 0xCC must not
  // appear. Each byte is followed by a space, the last one too.
  rig.feed(2, DataReply({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(rig.log(), Stamped(rig, {"芯片2 ：UID=00 11 22 33 44 55 66 77 88 99 AA BB "}));
  EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Blue);

  Rig shortReply;
  Start(shortReply, 2, OpKind::ReadChipId, 128);
  shortReply.feed(2, DataReply(Bytes(11, 0x42)));
  EXPECT_EQ(shortReply.log(), Stamped(shortReply, {"芯片2 ：数据包错误！"}));
  EXPECT_EQ(shortReply.ch(2).gauge.color, GaugeColor::Red);
}

TEST(SingleCommands, ReadChipMemoryFillsTheImageAndAShortBlockChangesNothing) {
  Rig rig;
  rig.console.chip.rangeStart = 0x08000000;
  // An inclusive end address; both bounds are passed unchanged to the view when it rebuilds the
  // listing below.
  rig.console.chip.rangeEnd = 0x0801FFFF;
  Unit unit;
  for (std::size_t i = 0; i < 128 * 1024; ++i) unit.flash[i] = static_cast<uint8_t>(i ^ (i >> 9));
  Start(rig, 1, OpKind::ReadChipMemory, 128);
  SendReadBlock(rig.console, 1);
  EXPECT_EQ(Serve(rig, 1, unit), (std::vector<std::string>{"9B x32"}));
  EXPECT_TRUE(std::equal(unit.flash.begin(), unit.flash.begin() + 128 * 1024, rig.console.images.memory.begin()));
  // The chip holds 0xFF at this offset and the image started as 0, so a 0 here shows that the copy
  // stopped at 128 KB.
  EXPECT_EQ(rig.console.images.memory[128 * 1024], 0);  // nothing past the chip
  EXPECT_EQ(rig.log()[0], rig.stamped("芯片 ：Main Flash读取成功!"));
  EXPECT_TRUE(rig.console.values.imageLoaded);
  ASSERT_EQ(rig.view.flashRebuilds.size(), 1u);
  EXPECT_EQ(rig.view.flashRebuilds[0], std::make_pair(0x08000000u, 0x0801FFFFu));
  EXPECT_TRUE(rig.logged(kSeparator));  // the checksum report followed

  Rig shortBlock;
  Start(shortBlock, 1, OpKind::ReadChipMemory, 128);
  // One byte short of a block. The filler is not 0, so even a partial copy into the image would
  // show.
  shortBlock.feed(1, DataReply(Bytes(4095, 0x77)));
  EXPECT_EQ(shortBlock.log(), Stamped(shortBlock, {"芯片1 ：数据包错误！"}));
  EXPECT_EQ(shortBlock.console.images.memory[0], 0);
  EXPECT_FALSE(shortBlock.console.values.imageLoaded);
}

TEST(SingleCommands, AddressListingRowsAndOnlyTheBytesReceived) {
  struct Case {
    // The requested length, which need not match what arrives. Length 20 with 48 bytes received
    // lists two whole rows, or 32 bytes, while length 48 with 16 received lists just the one row
    // that is there.
    uint16_t length;
    std::size_t received;
    std::vector<std::string> rows;
  } cases[] = {
      {16, 32,
       {"0x08000100 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ",
        "0x08000110 : 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "}},
      {20, 48,
       {"0x08000100 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ",
        "0x08000110 : 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "}},
      {16, 20,
       {"0x08000100 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", "0x08000110 : 10 11 12 13 "}},
      {48, 16, {"0x08000100 : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.console.values.readAddress = 0x08000100;
    rig.console.values.readLength = c.length;
    Start(rig, 1, OpKind::ReadAddress, 500);
    Bytes payload(c.received);
    // Each byte equals its own index, so a row shows directly which part of the payload it came
    // from.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    rig.feed(1, DataReply(payload));
    // These rows are compared as they stand because, unlike the other messages, they are logged
    // without a stamp.
    EXPECT_EQ(rig.log(), c.rows);
    EXPECT_FALSE(rig.ch(1).busy);
    EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Blue);
  }
}

}  // namespace
}  // namespace vx::test
