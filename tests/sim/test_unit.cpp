// The simulated unit driven by the console's own packet senders: every command gets
// exactly one frame the console's decoder accepts, the chip behaves like flash, the
// download is checked and kept, the stand-alone run reports, and each fault does what
// it says.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "core/console.h"
#include "core/strf.h"
#include "link/codec.h"
#include "link/configblock.h"
#include "link/packets.h"
#include "sim/options.h"
#include "sim/unit.h"

namespace vx::sim {
namespace {

class CapturePort : public SerialPort {
 public:
  bool open(const std::string&) override { return true; }
  void close() override {}
  bool isOpen() const override { return true; }
  bool write(const uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<uint8_t> take() {
    std::vector<uint8_t> out;
    out.swap(bytes);
    return out;
  }
  std::vector<uint8_t> bytes;
};

struct Reply {
  ResultCode status = ResultCode::Ok;  // the decoder's status
  std::vector<uint8_t> packet;
  ResultCode code() const { return CheckReply(packet.data(), packet.size()); }
  std::vector<uint8_t> payload() const {
    return std::vector<uint8_t>(packet.begin() + 8, packet.end() - 2);
  }
};

// Decodes every frame of a byte stream the way the console does.
std::vector<Reply> DecodeAll(std::vector<uint8_t> rx) {
  std::vector<Reply> out;
  uint16_t length = static_cast<uint16_t>(rx.size());
  std::vector<uint8_t> packet(kPacketSize);
  while (FrameComplete(rx.data(), length)) {
    uint32_t count = 0;
    const ResultCode status = DecodeFrame(rx.data(), length, packet.data(), packet.size(), count);
    Reply r;
    r.status = status;
    if (status == ResultCode::Ok) r.packet.assign(packet.begin(), packet.begin() + count);
    out.push_back(r);
    if (status == ResultCode::NoFrame) break;
  }
  return out;
}

std::vector<uint8_t> Joined(const std::vector<Write>& writes) {
  std::vector<uint8_t> all;
  for (const auto& w : writes) all.insert(all.end(), w.bytes.begin(), w.bytes.end());
  return all;
}

struct Rig {
  explicit Rig(UnitConfig config = {}) : unit(config) {
    console.channel(1).port = &port;
    console.chip.flashSizeKB = 64;
    for (std::size_t i = 0; i < 64 * 1024; ++i)
      console.images.memory[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
  }
  // Sends what the senders wrote and returns the replies of the unit.
  std::vector<Reply> exchange(uint64_t nowUs = 0) {
    std::vector<uint8_t> sent = port.take();
    unit.receive(sent.data(), sent.size(), nowUs);
    lastWrites = unit.takeWrites();
    return DecodeAll(Joined(lastWrites));
  }
  Reply one(uint64_t nowUs = 0) {
    auto replies = exchange(nowUs);
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? Reply{ResultCode::NoFrame, {}} : replies[0];
  }
  ResultCode command(uint16_t param) {
    SendCommand(console, 1, kCmdChipOp, param);
    return one().code();
  }
  // The block at kb KB.
  ResultCode program(uint16_t kb) {
    console.channel(1).blockPos = kb * 1024u;
    console.channel(1).blockTotal = console.chip.flashBytes();
    SendProgramBlock(console, 1);
    return one().code();
  }
  Reply read(uint16_t kb) {
    console.channel(1).blockPos = kb * 1024u;
    console.channel(1).transferPhase = 0;
    SendReadBlock(console, 1);
    return one();
  }
  void download() {
    console.settings.progOptions = 0;
    console.channel(1).transferPhase = 0;
    SendDownloadStep(console, 1);
    ASSERT_EQ(one().code(), ResultCode::Ok);
    console.channel(1).transferPhase = 1;
    for (uint32_t pos = 0; pos < console.chip.flashBytes(); pos += kDataBlockSize) {
      console.channel(1).blockPos = pos;
      SendDownloadStep(console, 1);
      ASSERT_EQ(one().code(), ResultCode::Ok);
    }
    SendEndDownload(console, 1);
    ASSERT_EQ(one().code(), ResultCode::Ok);
  }
  // Runs the stand-alone schedule to its end and returns the reports in order.
  std::vector<std::vector<uint8_t>> runStandalone() {
    std::vector<std::vector<uint8_t>> reports;
    for (int guard = 0; guard < 100000; ++guard) {
      auto due = unit.nextDeadline();
      if (!due) break;
      unit.advance(*due);
      for (const auto& r : DecodeAll(Joined(unit.takeWrites()))) reports.push_back(r.packet);
    }
    unit.advance(UINT64_MAX / 2);
    for (const auto& r : DecodeAll(Joined(unit.takeWrites()))) reports.push_back(r.packet);
    return reports;
  }

  Console console;
  CapturePort port;
  Unit unit;
  std::vector<Write> lastWrites;
};

UnitConfig WithChip(ChipState state) {
  UnitConfig c;
  c.chip = state;
  return c;
}

TEST(SimProbe, AnswersWithTheIdentityInTheProbeLayout) {
  for (std::string identity : {std::string(kDefaultIdentity), std::string("vexlonGD wrong case")}) {
    UnitConfig c;
    c.identity = identity;
    Unit unit(c);
    static constexpr uint8_t kProbe[10] = {0xC0, 0xA3, 0xA5, 0x35, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Byte by byte: the frame is recognised however it arrives.
    for (uint8_t b : kProbe) unit.receive(&b, 1, 0);
    auto replies = DecodeAll(Joined(unit.takeWrites()));
    ASSERT_EQ(replies.size(), 1u);
    const auto& p = replies[0].packet;
    ASSERT_GE(p.size(), 73u);
    EXPECT_EQ(p[0], 0xA3);
    EXPECT_EQ(p[1], 0xA5);
    EXPECT_EQ(p[2], 0x35);
    EXPECT_NE(p[3], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 22)), identity);
    EXPECT_EQ(unit.commandsReceived(), 0u);
  }
}

TEST(SimChip, BlankCheckEraseAndProtection) {
  struct Case {
    ChipState state;
    ResultCode blank, afterErase, program;
  };
  const Case cases[] = {
      {ChipState::Blank, ResultCode::Ok, ResultCode::Ok, ResultCode::Ok},
      {ChipState::Programmed, ResultCode::NotBlank, ResultCode::Ok, ResultCode::NotErased},
      {ChipState::ReadProtected, ResultCode::ReadProtected, ResultCode::Ok, ResultCode::ReadProtected},
      {ChipState::WriteProtected, ResultCode::WriteProtected, ResultCode::Ok, ResultCode::WriteProtected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    Rig rig(WithChip(c.state));
    EXPECT_EQ(rig.command(kOpBlankCheck), c.blank);
    EXPECT_EQ(rig.program(0), c.program);
    EXPECT_EQ(rig.command(kOpErase), ResultCode::Ok);
    EXPECT_EQ(rig.command(kOpBlankCheck), c.afterErase);
    EXPECT_EQ(rig.program(0), ResultCode::Ok);
  }
}

TEST(SimChip, ProgramsAndReadsBackBlocksAtTheirPositions) {
  Rig rig;
  for (uint16_t pos = 0; pos < 64; pos += 4) ASSERT_EQ(rig.program(pos), ResultCode::Ok) << pos;
  for (uint16_t pos : {0, 4, 60}) {
    Reply r = rig.read(pos);
    ASSERT_EQ(r.code(), ResultCode::Ok);
    auto data = r.payload();
    ASSERT_EQ(data.size(), 4096u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rig.console.images.memory.begin() + pos * 1024)) << pos;
  }
  EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::NotBlank);
  // Past the flash of the settings block sent with the command.
  EXPECT_EQ(rig.program(64), ResultCode::AddressOutOfRange);
  EXPECT_EQ(rig.read(64).code(), ResultCode::AddressOutOfRange);
  // Programming the same data again keeps it; other data needs an erase.
  EXPECT_EQ(rig.program(4), ResultCode::Ok);
  rig.console.images.memory[4 * 1024 + 7] ^= 0x10;
  EXPECT_EQ(rig.program(4), ResultCode::NotErased);
}

TEST(SimChip, OptionBytesChipIdOtpAndAddressRead) {
  Rig rig;
  auto& ob = rig.console.images.optionBytes;
  ob.fill(0xFF);
  for (std::size_t i = 0; i < 48; i += 2) {
    // RDP off, no write protection (pairs 4..7 all ones), other bytes made up.
    ob[i] = static_cast<uint8_t>(i == 0 ? 0xA5 : (i >= 8 && i < 16) ? 0xFF : i * 3);
    ob[i + 1] = static_cast<uint8_t>(~ob[i]);
  }
  SendOptionBytes(rig.console, 1);
  EXPECT_EQ(rig.one().code(), ResultCode::Ok);
  SendCommand(rig.console, 1, kCmdChipOp, kOpReadOptionBytes);
  Reply r = rig.one();
  ASSERT_EQ(r.code(), ResultCode::Ok);
  EXPECT_EQ(r.payload(), std::vector<uint8_t>(ob.begin(), ob.begin() + 48));

  SendCommand(rig.console, 1, kCmdChipOp, kOpReadChipId);
  r = rig.one();
  ASSERT_EQ(r.code(), ResultCode::Ok);
  EXPECT_EQ(r.payload().size(), 12u);

  for (std::size_t i = 0; i < 528; ++i) rig.console.images.otp[i] = static_cast<uint8_t>(i & 0x7F);
  SendOtpProgram(rig.console, 1);
  EXPECT_EQ(rig.one().code(), ResultCode::Ok);
  SendCommand(rig.console, 1, kCmdReadOtpBlock, 0);
  r = rig.one();
  ASSERT_EQ(r.code(), ResultCode::Ok);
  EXPECT_TRUE(std::equal(rig.console.images.otp.begin(), rig.console.images.otp.begin() + 528, r.payload().begin()));
  // One-time: a bit once cleared cannot be set again.
  rig.console.images.otp[3] = 0xFF;
  SendOtpProgram(rig.console, 1);
  EXPECT_EQ(rig.one().code(), ResultCode::OtpWriteFailed);

  ASSERT_EQ(rig.program(8), ResultCode::Ok);
  rig.console.values.readAddress = kFlashBase + 8 * 1024 + 16;
  rig.console.values.readLength = 32;
  SendReadAddress(rig.console, 1);
  r = rig.one();
  ASSERT_EQ(r.code(), ResultCode::Ok);
  EXPECT_EQ(r.payload(), std::vector<uint8_t>(rig.console.images.memory.begin() + 8 * 1024 + 16,
                                              rig.console.images.memory.begin() + 8 * 1024 + 48));
  rig.console.values.readAddress = kFlashBase + 64 * 1024 - 16;
  SendReadAddress(rig.console, 1);
  EXPECT_EQ(rig.one().code(), ResultCode::AddressOutOfRange);

  // Read protection through the option bytes: reads refused, erase lifts it.
  ob[0] = 0x00;
  ob[1] = 0xFF;
  SendOptionBytes(rig.console, 1);
  EXPECT_EQ(rig.one().code(), ResultCode::Ok);
  EXPECT_EQ(rig.read(0).code(), ResultCode::ReadProtected);
  EXPECT_EQ(rig.command(kOpErase), ResultCode::Ok);
  EXPECT_EQ(rig.read(0).code(), ResultCode::Ok);
}

TEST(SimChip, UnknownAndDamagedPacketsGetACode) {
  Rig rig;
  SendCommand(rig.console, 1, kCmdChipOp, 0x77);
  EXPECT_EQ(rig.one().code(), ResultCode::UnknownCommand);
  SendCommand(rig.console, 1, 0x42, 0);
  EXPECT_EQ(rig.one().code(), ResultCode::UnknownCommand);

  SendCommand(rig.console, 1, kCmdChipOp, kOpBlankCheck);
  std::vector<uint8_t> sent = rig.port.take();
  sent[10] ^= 0x01;  // a data byte (no flag or escape there)
  rig.unit.receive(sent.data(), sent.size(), 0);
  auto replies = DecodeAll(Joined(rig.unit.takeWrites()));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].code(), ResultCode::CrcMismatch);

  static constexpr uint8_t kBadEscape[] = {0xC0, 0x93, 0xDB, 0x55, 0x01, 0xC0};
  rig.unit.receive(kBadEscape, sizeof kBadEscape, 0);
  replies = DecodeAll(Joined(rig.unit.takeWrites()));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].code(), ResultCode::MalformedFrame);
}

TEST(SimChip, PacketsTooShortForTheirCommandAreBadPackets) {
  // Whole frames with a valid CRC and a length field that matches, but a body
  // shorter than what the command carries: the unit must not read past them.
  const struct {
    uint8_t code;
    uint16_t argument;
    std::size_t body;
  } cases[] = {
      {kCmdDownloadBlock, 0, 64},         {kCmdProgramBlock, 0, 64},  {kCmdProgramBlock, 0, 64 + 4095},
      {kCmdProgramOtp, 0x5000, 64},       {kCmdChipOp, kOpWriteOptionBytes, 64},
      {kCmdChipOp, kOpBlankCheck, 0},     {kCmdChipOp, kOpReadAddress, 63},
      {kCmdReadBlock, 0, 10},             {kCmdReadOtpBlock, 0, 0},
  };
  Rig rig;
  rig.download();  // so that a download block is taken when it is whole
  for (const auto& c : cases) {
    SCOPED_TRACE(strf("0x%02X/%u, %zu body bytes", c.code, c.argument, c.body));
    std::vector<uint8_t> packet(8 + c.body + 2, 0x00);
    // The body begins with a real settings block (this chip's flash), cut short.
    FillSystemBlock(rig.console, 1, 8);
    const auto& built = rig.console.channel(1).packet;
    std::copy(built.begin() + 8, built.begin() + 8 + std::min<std::size_t>(c.body, kSystemBlockSize),
              packet.begin() + 8);
    packet[0] = c.code;
    PutU16(packet.data() + 1, c.argument);
    PutU16(packet.data() + 6, static_cast<uint16_t>(c.body));
    PutU16(packet.data() + 8 + c.body, PacketCrc16(packet.data(), 0, static_cast<int64_t>(8 + c.body) - 1));
    std::vector<uint8_t> frame(EncodedFrameMax(packet.size()));
    frame.resize(EncodeFrame(packet.data(), packet.size(), frame.data()));
    rig.unit.receive(frame.data(), frame.size(), 0);
    auto replies = DecodeAll(Joined(rig.unit.takeWrites()));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code(), ResultCode::MalformedFrame);
  }
  // Nothing was programmed by the short packets.
  EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
  EXPECT_EQ(rig.unit.job().blocksReceived, 16u);
}

// The unit reads every field it uses where the console's writers put it: each field
// set to a value of its own, from the console's settings to the unit's.
TEST(SimDownload, ReadsTheBlocksTheConsoleWrites) {
  Rig rig;
  TargetChip& c = rig.console.chip;
  ProgSettings& s = rig.console.settings;
  c.eepSize = 0x0210;
  s.chipOptions = 0xA1;
  s.progOptions = 0xA2;
  s.blankOptions = 0xA4;
  s.serialOn = kSwitchOn;
  s.serialWidth = 3;
  s.serialStep = 0xB2B1;
  s.serialAddress = 0xB6B5B4B3;
  s.serialStart = {0xC4C3C2C1, 0xD4D3D2D1, 0xE4E3E2E1, 0xF4F3F2F1};
  s.countLimitOn = kSwitchOn;
  s.countLimit = 0x17161514;
  rig.console.values.readAddress = 0x08012345;
  rig.console.values.readLength = 0x0678;

  auto expectSettings = [](const Settings& got) {
    EXPECT_EQ(got.flashKB, 64);
    EXPECT_EQ(got.eepSize, 0x0210);
    EXPECT_EQ(got.chipOptions, 0xA1);
    EXPECT_EQ(got.progOptions, 0xA2);
    EXPECT_EQ(got.blankOptions, 0xA4);
  };

  SendReadAddress(rig.console, 1);
  rig.port.take();
  const Settings command = ParseSettings(LoadBlock<SystemBlock>(rig.console.channel(1).packet.data() + 8));
  expectSettings(command);
  EXPECT_EQ(command.readAddress, 0x08012345u);
  EXPECT_EQ(command.readLength, 0x0678);

  for (int channel : {1, 3}) {
    SCOPED_TRACE(channel);
    rig.console.channel(channel).port = &rig.port;
    rig.console.channel(channel).transferPhase = 0;
    SendDownloadStep(rig.console, channel);
    ASSERT_EQ(rig.one().code(), ResultCode::Ok);
    const Job& job = rig.unit.job();
    expectSettings(job.settings);
    EXPECT_EQ(job.serialOn, kSwitchOn);
    EXPECT_EQ(job.serialWidth, 3);
    EXPECT_EQ(job.serialStep, 0xB2B1);
    EXPECT_EQ(job.serialAddress, 0xB6B5B4B3u);
    EXPECT_EQ(job.serialNext, s.serialStart[static_cast<std::size_t>(channel - 1)]);
    EXPECT_EQ(job.countLimitOn, kSwitchOn);
    EXPECT_EQ(job.countLimit, 0x17161514u);
  }
}

TEST(SimFrameReader, SkipsNoiseAndFallsBackIntoStep) {
  FrameReader reader;
  std::vector<FrameReader::Frame> frames;
  // Noise, a double opening flag, a frame, filler, then a reader that starts in the
  // middle of a frame: its closing flag, the filler and the next frame.
  const std::vector<uint8_t> stream = {0x11, 0xC0, 0xC0, 1, 2, 3, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC0, 4, 0xDB, 0xDC, 0xC0};
  reader.feed(stream.data(), stream.size(), frames);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].body, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(frames[1].body, (std::vector<uint8_t>{4, 0xC0}));
  EXPECT_FALSE(frames[1].malformed);

  frames.clear();
  std::vector<uint8_t> big(kMaxFrameBody + 10, 0x01);
  big.insert(big.begin(), 0xC0);
  big.push_back(0xC0);
  reader.feed(big.data(), big.size(), frames);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].malformed);
}

TEST(SimDownload, ChecksBothCopiesAndKeepsTheJob) {
  Rig rig;
  rig.download();
  EXPECT_TRUE(rig.unit.job().complete);
  EXPECT_EQ(rig.unit.job().blocksReceived, 16u);
  EXPECT_TRUE(std::equal(rig.console.images.memory.begin(), rig.console.images.memory.begin() + 64 * 1024,
                         rig.unit.job().image.begin()));
  EXPECT_EQ(std::memcmp(rig.unit.job().config.data(), "ZWLP", 4), 0);

  // A damaged second copy is refused, as is one with a different scramble key.
  for (int variant = 0; variant < 2; ++variant) {
    rig.console.channel(1).transferPhase = 0;
    SendDownloadStep(rig.console, 1);
    std::vector<uint8_t> packet(rig.console.channel(1).packet.begin(), rig.console.channel(1).packet.begin() + 1034);
    if (variant == 0) {
      packet[8 + 512 + 100] ^= 0x01;
    } else {
      packet[1] = 0x01;  // the unit now descrambles with other keys
    }
    PutU16(packet.data() + 1032, PacketCrc16(packet.data(), 0, 1031));
    std::vector<uint8_t> frame(EncodedFrameMax(packet.size()));
    frame.resize(EncodeFrame(packet.data(), packet.size(), frame.data()));
    rig.port.take();
    rig.unit.receive(frame.data(), frame.size(), 0);
    auto replies = DecodeAll(Joined(rig.unit.takeWrites()));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code(), ResultCode::CrcMismatch) << variant;
  }
}

uint8_t Sum8(const std::vector<uint8_t>& r) {
  return static_cast<uint8_t>(std::accumulate(r.begin(), r.begin() + 8, 0u));
}

TEST(SimStandalone, ReportsEveryStageWithAZeroSumAndHonoursTheCountLimit) {
  UnitConfig c;
  c.standaloneChips = 5;
  c.standalonePeriodUs = 1000;
  Rig rig(c);
  rig.console.settings.countLimitOn = 0x0F;
  rig.console.settings.countLimit = 3;
  rig.console.settings.serialOn = 0x0F;
  rig.console.settings.serialWidth = 4;
  rig.console.settings.serialStep = 2;
  rig.console.settings.serialAddress = kFlashBase + 0x100;
  rig.console.settings.serialStart[0] = 0x11223344;
  rig.console.settings.chipOptions = 0x20;  // big-endian serial numbers
  rig.download();
  auto reports = rig.runStandalone();
  std::vector<uint8_t> stages;
  int completions = 0;
  for (const auto& r : reports) {
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(Sum8(r), 0);
    stages.push_back(r[1]);
    if (r[1] == 0xF0) {
      ++completions;
      EXPECT_EQ(r[2], ToByte(ResultCode::Done));
    }
  }
  EXPECT_EQ(completions, 3);  // the limit, not the five chips asked for
  EXPECT_EQ(rig.unit.standalonePassed(), 3u);
  // One chip: init, blank check, programming from progress 0 to its maximum, verify,
  // option bytes, completion.
  ASSERT_GE(stages.size(), 6u);
  EXPECT_EQ(stages[0], 0x10);
  EXPECT_EQ(stages[1], 0x20);
  EXPECT_EQ(stages[2], 0x40);
  EXPECT_EQ(GetU16(reports[2].data() + 3), 0);
  EXPECT_EQ(GetU16(reports[2].data() + 5), 16);
  auto f0 = std::find(stages.begin(), stages.end(), 0xF0) - stages.begin();
  EXPECT_EQ(stages[f0 - 1], 0xA0);
  EXPECT_EQ(stages[f0 - 2], 0x70);
  EXPECT_EQ(GetU16(reports[f0 - 3].data() + 3), 16);
  // The last chip carries the third serial number, most significant byte first.
  const uint8_t* sn = rig.unit.chip().flash.data() + 0x100;
  EXPECT_EQ((std::vector<uint8_t>(sn, sn + 4)), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x48}));
}

TEST(SimStandalone, StatusFaultEndsChosenChipsAtTheirStage) {
  UnitConfig c;
  c.standaloneChips = 6;
  c.standalonePeriodUs = 1000;
  c.faults.status = Faults::Status{Stage::VerifyFlash, static_cast<ResultCode>(0x31), 0, 3};
  c.faults.doubleFrames = true;
  Rig rig(c);
  rig.download();
  auto reports = rig.runStandalone();
  std::vector<uint8_t> finals;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (reports[i][1] != 0xF0) continue;
    finals.push_back(reports[i][2]);
    if (reports[i][2] != ToByte(ResultCode::Done)) {
      EXPECT_EQ(reports[i - 1][1], 0x70);
    }
  }
  EXPECT_EQ(finals, (std::vector<uint8_t>{6, 6, 0x31, 6, 6, 0x31}));
}

TEST(SimStandalone, HangsUpAfterTheChosenNumberOfChips) {
  UnitConfig c;
  c.standaloneChips = 6;
  c.standalonePeriodUs = 1000;
  c.faults.hangupAfterChips = 2;
  Rig rig(c);
  rig.download();
  auto reports = rig.runStandalone();
  ASSERT_FALSE(reports.empty());
  int completions = 0;
  for (const auto& r : reports) completions += r[1] == 0xF0;
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(reports.back()[1], 0xF0);  // the second completion went out whole
  EXPECT_TRUE(rig.unit.hangupRequested());
}

TEST(SimFaults, EachFaultChangesOnlyWhatItNames) {
  {  // no reply from the second command on; the probe is still answered
    UnitConfig c;
    c.faults.noReplyFrom = 2;
    Rig rig(c);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
    SendCommand(rig.console, 1, kCmdChipOp, kOpBlankCheck);
    EXPECT_TRUE(rig.exchange().empty());
    static constexpr uint8_t kProbe[5] = {0xC0, 0xA3, 0xA5, 0x35, 0xC0};
    rig.unit.receive(kProbe, 5, 0);
    EXPECT_EQ(DecodeAll(Joined(rig.unit.takeWrites())).size(), 1u);
  }
  {  // wrong CRC on the second reply only
    UnitConfig c;
    c.faults.badCrc = Selector{2};
    Rig rig(c);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::CrcMismatch);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
  }
  {  // malformed frames
    UnitConfig c;
    c.faults.malformed = Selector{};
    Rig rig(c);
    SendCommand(rig.console, 1, kCmdChipOp, kOpBlankCheck);
    auto replies = rig.exchange();
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].status, ResultCode::MalformedFrame);
    // The fault is in the command replies: the unit can still be found.
    static constexpr uint8_t kProbe[5] = {0xC0, 0xA3, 0xA5, 0x35, 0xC0};
    rig.unit.receive(kProbe, 5, 0);
    replies = DecodeAll(Joined(rig.unit.takeWrites()));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, ResultCode::Ok);
    EXPECT_EQ(replies[0].packet.size(), 75u);
  }
  {  // split: several writes, spaced, that make up one frame
    UnitConfig c;
    c.faults.splitPieces = 4;
    Rig rig(c);
    EXPECT_EQ(rig.command(kOpReadChipId), ResultCode::Ok);
    ASSERT_EQ(rig.lastWrites.size(), 4u);
    EXPECT_EQ(rig.lastWrites[0].gapUs, 0u);
    EXPECT_EQ(rig.lastWrites[3].gapUs, kSplitGapUs);
  }
  {  // hang-up at the third command packet, unanswered
    UnitConfig c;
    c.faults.hangupAfter = 3;
    Rig rig(c);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
    EXPECT_FALSE(rig.unit.hangupRequested());
    SendCommand(rig.console, 1, kCmdChipOp, kOpBlankCheck);
    EXPECT_TRUE(rig.exchange().empty());
    EXPECT_TRUE(rig.unit.hangupRequested());
  }
  {  // a read-back difference at one address
    UnitConfig c;
    c.faults.verifyDiffAddress = kFlashBase + 4 * 1024 + 5;
    Rig rig(c);
    ASSERT_EQ(rig.program(4), ResultCode::Ok);
    auto data = rig.read(4).payload();
    for (std::size_t i = 0; i < 4096; ++i)
      EXPECT_EQ(data[i] != rig.console.images.memory[4 * 1024 + i], i == 5) << i;
  }
  {  // a stand-alone report in the same write as the reply to a refused command
    UnitConfig c;
    c.faults.results.push_back({Target::Config, ResultCode::CommandFailed, {}});
    c.faults.reportsAfter.push_back({Target::Config, Stage::Start});
    Rig rig(c);
    rig.console.channel(1).transferPhase = 0;
    SendDownloadStep(rig.console, 1);
    auto replies = rig.exchange();
    ASSERT_EQ(rig.lastWrites.size(), 1u);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].code(), ResultCode::CommandFailed);
    EXPECT_EQ(replies[1].packet, (std::vector<uint8_t>{0xA5, 0x10, 0, 0, 0, 0, 0, 0x4B}));  // sum 0
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);  // the report follows only the config packet
  }
  {  // a chosen result and a short data reply
    UnitConfig c;
    c.faults.results.push_back({Target::Erase, ResultCode::FlashError, {}});
    c.faults.shortReplies.push_back({Target::Uid, 5});
    Rig rig(c);
    EXPECT_EQ(rig.command(kOpErase), ResultCode::FlashError);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
    SendCommand(rig.console, 1, kCmdChipOp, kOpReadChipId);
    EXPECT_EQ(rig.one().payload().size(), 5u);
  }
  {  // a result reply without its byte: 10 bytes, length field 1
    UnitConfig c;
    c.faults.noPayload.push_back(Target::Erase);
    Rig rig(c);
    SendCommand(rig.console, 1, kCmdChipOp, kOpErase);
    auto r = rig.one();
    EXPECT_EQ(r.packet.size(), 10u);
    EXPECT_EQ(r.packet[6] | (r.packet[7] << 8), 1);
    EXPECT_EQ(rig.command(kOpBlankCheck), ResultCode::Ok);
  }
}

TEST(SimOptions, ParsesUnitsChipsAndFaults) {
  std::string error;
  const char* argv[] = {"vexlon-sim", "--units", "3", "--chip", "programmed", "--unit", "2:chip=read-protected",
                        "--unit", "3:identity=VexlonGD x", "--fault", "1:verify-diff=0x08000100",
                        "--fault", "all:split=2", "--fault", "3:result=erase:0x2C@2", "--standalone=7",
                        "--period", "20", "--fault", "2:status=0x40:0x60/5", "--pace"};
  auto o = ParseOptions(static_cast<int>(std::size(argv)), argv, error);
  ASSERT_TRUE(o) << error;
  ASSERT_EQ(o->units.size(), 3u);
  EXPECT_TRUE(o->pace);
  EXPECT_EQ(o->units[0].chip, ChipState::Programmed);
  EXPECT_EQ(o->units[1].chip, ChipState::ReadProtected);
  EXPECT_EQ(o->units[2].identity, "VexlonGD x");
  EXPECT_EQ(o->units[0].faults.verifyDiffAddress, 0x08000100u);
  for (const auto& u : o->units) {
    EXPECT_EQ(u.faults.splitPieces, 2u);
    EXPECT_EQ(u.standaloneChips, 7u);
    EXPECT_EQ(u.standalonePeriodUs, 20000u);
  }
  ASSERT_EQ(o->units[2].faults.results.size(), 1u);
  EXPECT_EQ(ToByte(o->units[2].faults.results[0].code), 0x2C);
  EXPECT_EQ(o->units[2].faults.results[0].at.nth, 2u);
  ASSERT_TRUE(o->units[1].faults.status);
  EXPECT_EQ(o->units[1].faults.status->every, 5u);
}

TEST(SimOptions, RefusesWhatItCannotDo) {
  const std::vector<std::vector<const char*>> bad = {
      {"--units", "5"},          {"--units", "0"},          {"--chip", "purple"},
      {"--unit", "5:chip=blank"}, {"--unit", "2:colour=red"}, {"--fault", "1:teleport"},
      {"--fault", "1:hangup=0"}, {"--fault", "1:result=erase:0"}, {"--fault", "1:status=0xF0:1"}, {"--fault", "1:status=0x60:1"}, {"--fault", "1:no-payload=nothing"}, {"--fault", "1:noise=0"},
      {"--fault", "1:hangup-after-chips=0"}, {"--fault", "1:report=erase"}, {"--fault", "1:report=wipe:0x10"},
      {"--units", "2", "--fault", "3:mute"}, {"--period", "0"},  {"--units"},
      {"--frobnicate"},
  };
  for (const auto& args : bad) {
    std::vector<const char*> argv = {"vexlon-sim"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    EXPECT_FALSE(ParseOptions(static_cast<int>(argv.size()), argv.data(), error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace vx::sim

namespace vx::sim {
namespace {

TEST(SimOptions, NumbersStayWithinTheirLimit) {
  struct Case {
    const char* text;
    uint64_t max;
    std::optional<uint64_t> value;
  };
  const Case cases[] = {
      {"4", 4, 4},          {"5", 4, std::nullopt},   {"0", 4, 0},
      {"0x10", 255, 16},    {"0XfF", 255, 255},       {"0x100", 255, std::nullopt},
      {"4294967295", UINT32_MAX, UINT32_MAX},         {"0x100000000", UINT32_MAX, std::nullopt},
      {"", 10, std::nullopt}, {"0x", 10, std::nullopt}, {"12a", 1000, std::nullopt},
      {"-1", 10, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseNumber(c.text, c.max), c.value) << c.text;
}

}  // namespace
}  // namespace vx::sim
