/*
 * Emulates a programmer unit and the chip in it, without a clock or a terminal of its own.
 * Received bytes go through the frame reader, a complete packet is checked and dispatched by its
 * command, and the answer is queued as writes that the caller collects. A download fills a job,
 * and its end can start a stand-alone run whose reports are queued with due times. The caller has
 * to pass the time to advance(), collect writes and notices afterwards, and call again no later
 * than nextDeadline(). The configured faults are applied at fixed points along this path.
 */
#include "sim/unit.h"

#include <algorithm>
#include <cstring>

#include "core/strf.h"
#include "link/codec.h"
#include "link/configblock.h"
#include "link/packets.h"

namespace vx::sim {

namespace {

struct TargetNameEntry {
  Target target;
  const char* name;
};

// Serves both directions, the words of the fault options and the names for output. A Target
// missing here could not be named in a fault, and TargetName would give "?" for it.
constexpr TargetNameEntry kTargetNames[] = {
    {Target::Any, "any"},         {Target::Config, "config"},     {Target::Block, "block"},
    {Target::End, "end"},         {Target::Erase, "erase"},       {Target::Blank, "blank"},
    {Target::ReadOb, "read-ob"},  {Target::WriteOb, "write-ob"},  {Target::Uid, "uid"},
    {Target::ReadAddr, "read-addr"}, {Target::Program, "program"}, {Target::Otp, "otp"},
    {Target::Read, "read"},       {Target::ReadOtp, "read-otp"},
};

// Reads the header without a size check, so the packet must already have passed the minimum size
// test in handleFrame.
Target TargetOf(const std::vector<uint8_t>& p) {
  switch (p[0]) {
    case kCmdConfig: return Target::Config;
    case kCmdDownloadBlock: return Target::Block;
    case kCmdEndDownload: return Target::End;
    case kCmdProgramBlock: return Target::Program;
    case kCmdProgramOtp: return Target::Otp;
    case kCmdReadBlock: return Target::Read;
    case kCmdReadOtpBlock: return Target::ReadOtp;
    case kCmdChipOp:
      switch (GetU16(p.data() + kArgumentAt)) {
        case kOpErase: return Target::Erase;
        case kOpBlankCheck: return Target::Blank;
        case kOpReadOptionBytes: return Target::ReadOb;
        case kOpWriteOptionBytes: return Target::WriteOb;
        case kOpReadChipId: return Target::Uid;
        case kOpReadAddress: return Target::ReadAddr;
        // As the target of a real packet, Any means an unknown command, which handleCommand
        // answers with UnknownCommand. In a fault the same value is the wildcard.
        default: return Target::Any;
      }
    default: return Target::Any;
  }
}

// The order of the arguments matters: Any is a wildcard on the wanted side alone. An unknown
// command, whose actual target is Any, is thus hit by "any" faults and not by those for a named
// command.
bool Matches(Target wanted, Target actual) { return wanted == Target::Any || wanted == actual; }

// Bytes a command packet must hold (header, body, CRC) for the unit to find all it
// reads there; a shorter one is a bad packet, never a read past its end.
std::size_t PacketNeeds(Target target) {
  switch (target) {
    case Target::Block:
      return kDownloadBlockPacketSize;
    case Target::Program:
      return kProgramBlockPacketSize;
    case Target::Otp:
      return kProgramOtpPacketSize;
    case Target::WriteOb:
      // The option bytes follow the settings block in this packet, so it has to be longer than the
      // other chip operations.
      return PacketSize(kSystemBlockSize + kOptionBytesInUse);
    case Target::Erase:
    case Target::Blank:
    case Target::ReadOb:
    case Target::Uid:
    case Target::ReadAddr:
    case Target::Read:
    case Target::ReadOtp:
      return kChipOpPacketSize;
    case Target::Any:
    case Target::Config:  // its two lengths are checked with the download
    case Target::End:
      break;
  }
  return PacketSize(0);
}

// Looks at bytes 8, 10, 12 and 14. The odd bytes between them hold complements and are not
// consulted. 0xFF in all four means no write protection.
bool AnyWriteProtection(const std::array<uint8_t, kOptionBytesInUse>& ob) {
  for (std::size_t i = 8; i < 16; i += 2)
    if (ob[i] != 0xFF) return true;
  return false;
}

// Writes the low width bytes of value and drops the rest. 0x01020304 with width 2 gives 04 03, or
// 03 04 when bigEndian is set. The width must not exceed 4, since a shift by 32 would be
// undefined; doConfig sees to that.
void PutSerial(uint8_t* at, uint32_t value, uint8_t width, bool bigEndian) {
  for (uint8_t i = 0; i < width; ++i) {
    uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    at[bigEndian ? width - 1 - i : i] = byte;
  }
}

std::vector<uint8_t> ReportBytes(const StatusReport& report) {
  std::vector<uint8_t> bytes(sizeof report);
  StoreBlock(bytes.data(), report);
  return bytes;
}

std::vector<uint8_t> EncodeUnitFrame(const std::vector<uint8_t>& packet) {
  // Sized for the worst case first, because the number of bytes that need escaping is known only
  // after encoding.
  std::vector<uint8_t> frame(EncodedFrameMax(packet.size()));
  // The units send no filler after their frames.
  frame.resize(EncodeFrame(packet.data(), packet.size(), frame.data()) - kFrameFillerCount);
  return frame;
}

}  // namespace

std::optional<Target> TargetByName(const std::string& name) {
  for (const auto& e : kTargetNames)
    if (name == e.name) return e.target;
  return std::nullopt;
}

const char* TargetName(Target target) {
  for (const auto& e : kTargetNames)
    if (e.target == target) return e.name;
  return "?";
}

// ---------------------------------------------------------------------------------
// Chip

void Chip::resetOptionBytes() {
  optionBytes.fill(0xFF);
  // A first byte of 0xA5 means that read protection is off. The loop below stores complements in
  // the odd bytes, so byte 1 becomes 0x5A and the others become 0x00. The two flags are cleared
  // along with the bytes because the commands test the flags.
  optionBytes[0] = 0xA5;
  for (std::size_t i = 0; i < kOptionBytesInUse; i += 2)
    optionBytes[i + 1] = static_cast<uint8_t>(~optionBytes[i]);
  readProtected = false;
  writeProtected = false;
}

// The size must lie within the flash array; callers pass flashBytes(), which is capped. A size of
// 0 counts as blank.
bool Chip::blank(std::size_t size) const {
  return std::all_of(flash.begin(), flash.begin() + static_cast<std::ptrdiff_t>(size),
                     [](uint8_t b) { return b == 0xFF; });
}

// The result depends on the two arguments alone, so a new chip for the same unit has the same
// content and the same uid. For unit 1 the uid starts 0x41, 0x48; for unit 2 it starts at 0x52.
Chip MakeChip(ChipState state, int unitNumber) {
  Chip chip;
  chip.resetOptionBytes();
  for (std::size_t i = 0; i < chip.uid.size(); ++i)
    chip.uid[i] = static_cast<uint8_t>(0x30 + unitNumber * 0x11 + i * 7);
  auto fillProgrammed = [&] {
    // Without the last term the pattern would repeat every 256 bytes, and a block read from the
    // wrong place could look right. The shift adds 1 for each 4096 bytes: offset 0 holds 0x11 and
    // offset 4096 holds 0x12.
    for (std::size_t i = 0; i < chip.flash.size(); ++i)
      chip.flash[i] = static_cast<uint8_t>((i * 0x3B + 0x11 + (i >> 12)) & 0xFF);
  };
  switch (state) {
    case ChipState::Blank:
      break;
    case ChipState::Programmed:
      fillProgrammed();
      break;
    case ChipState::ReadProtected:
      fillProgrammed();
      // Bytes and flag are set together, so that reading the option bytes agrees with how the
      // commands behave.
      chip.optionBytes[0] = 0x00;
      chip.optionBytes[1] = 0xFF;
      chip.readProtected = true;
      break;
    case ChipState::WriteProtected:
      fillProgrammed();
      chip.optionBytes[8] = 0x00;
      chip.optionBytes[9] = 0xFF;
      chip.writeProtected = true;
      break;
  }
  return chip;
}

// The size comes from the console's packet, so it is capped here. The offset checks in the
// commands rely on this cap to stay inside the flash array.
std::size_t Settings::flashBytes() const {
  return std::min<std::size_t>(static_cast<std::size_t>(flashKB) * kBytesPerKB, kMaxFlash);
}

Settings ParseSettings(const SystemBlock& b) {
  Settings s;
  s.flashKB = b.flashSizeKB;
  s.eepSize = b.eepSize;
  s.chipOptions = b.chipOptions;
  s.progOptions = b.progOptions;
  s.blankOptions = b.blankOptions;
  s.readAddress = GetU32(BytesOf(b) + kReadAddressAt);
  s.readLength = GetU16(BytesOf(b) + kReadLengthAt);
  return s;
}

// ---------------------------------------------------------------------------------
// FrameReader

void FrameReader::reset() {
  // Drops a half-received frame, so that its bytes are not joined to those of the next console
  // that opens the port.
  inFrame_ = false;
  escape_ = false;
  bad_ = false;
  body_.clear();
}

// The state lives in the members, so a frame may be spread over several calls and one call may
// complete several frames. Bytes outside a frame are skipped.
void FrameReader::feed(const uint8_t* data, std::size_t n, std::vector<Frame>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t b = data[i];
    if (!inFrame_) {
      if (b == kFrameFlag) {
        inFrame_ = true;
        escape_ = bad_ = false;
        body_.clear();
      }
      continue;
    }
    if (b == kFrameFlag) {
      if (body_.empty() && !bad_) continue;  // a second flag: still the opening
      // A reader that starts in the middle of a frame takes its closing flag for an opening one.
      // The filler behind it then looks like a body, and the next opening flag looks like the end.
      // Up to seven bytes of pure filler are therefore dropped and the flag is kept as an opening
      // one; otherwise the reader would stay out of step.
      bool filler = !bad_ && body_.size() < 8 &&
                    std::all_of(body_.begin(), body_.end(), [](uint8_t x) { return x == kFrameFiller; });
      if (filler) {
        // We were out of step: that flag closed a frame and this one opens the next.
        body_.clear();
        escape_ = false;
        continue;
      }
      // A frame that ends right after an escape byte is incomplete and goes out as malformed.
      // Malformed frames are passed on as well, because the unit answers them.
      out.push_back(Frame{bad_ || escape_, std::move(body_)});
      // A moved-from vector has no guaranteed content, so it is cleared before reuse.
      body_.clear();
      inFrame_ = false;
      escape_ = bad_ = false;
      continue;
    }
    // The rest of a bad frame is skipped up to its closing flag, so it yields one malformed frame
    // and not several.
    if (bad_) continue;
    if (escape_) {
      escape_ = false;
      if (b == kEscapedFlag) {
        // The decoded byte falls through to the push below. The flag test lies above, so a
        // restored flag counts as data and does not end the frame.
        b = kFrameFlag;
      } else if (b == kEscapedEscape) {
        b = kFrameEscape;
      } else {
        bad_ = true;
        continue;
      }
    } else if (b == kFrameEscape) {
      escape_ = true;
      continue;
    }
    // The limit counts decoded bytes and keeps body_ from growing when no flag arrives. With bad_
    // set, the flag test above does not mistake the emptied body for a repeated opening.
    if (body_.size() >= kMaxFrameBody) {
      bad_ = true;
      body_.clear();
      continue;
    }
    body_.push_back(b);
  }
}

StatusReport MakeStatusReport(Stage stage, ResultCode status, uint16_t progress, uint16_t maximum) {
  StatusReport r{};
  r.lead = kStatusReportLead;
  r.stage = ToByte(stage);
  r.status = ToByte(status);
  r.progress = progress;
  r.maximum = maximum;
  // Comes last because it is computed from the fields already filled in. A sum of 0x30 gives 0xD0,
  // and a sum of 0 gives 0x100, which the cast turns into 0.
  r.check = static_cast<uint8_t>(0x100 - ReportSum(r));
  return r;
}

// ---------------------------------------------------------------------------------
// Unit

Unit::Unit(UnitConfig config) : config_(std::move(config)), chip_(MakeChip(config_.chip, config_.number)) {}

void Unit::receive(const uint8_t* data, std::size_t n, uint64_t nowUs) {
  if (hangup_) return;
  std::vector<FrameReader::Frame> frames;
  reader_.feed(data, n, frames);
  for (const auto& f : frames) {
    // A frame earlier in the same input may have caused the hang-up; those behind it must stay
    // unanswered.
    if (hangup_) break;
    handleFrame(f, nowUs);
  }
}

// Closing the port affects the unfinished frame alone. The chip, the job and a stand-alone run
// carry on.
void Unit::portClosed() { reader_.reset(); }

std::vector<Write> Unit::takeWrites() {
  std::vector<Write> out;
  // Swapping empties the queue, so each write is handed out once.
  out.swap(writes_);
  return out;
}

std::vector<std::string> Unit::takeNotices() {
  std::vector<std::string> out;
  out.swap(notices_);
  return out;
}

// The order of the checks defines the faults: mute silences even the probe, the probe is answered
// before packets are counted, and the hang-up and no-reply tests come before the packet is
// examined. A packet met with silence is therefore not carried out either.
void Unit::handleFrame(const FrameReader::Frame& frame, uint64_t nowUs) {
  const Faults& f = config_.faults;
  if (f.mute) return;
  if (!frame.malformed && frame.body.size() == sizeof kProbeSignature &&
      std::memcmp(frame.body.data(), kProbeSignature, sizeof kProbeSignature) == 0) {
    answerProbe();
    return;
  }
  // Malformed frames count too, so "@N" in a fault means the N-th frame that is not a probe. The
  // selectors compare against currentCommand_.
  currentCommand_ = ++commands_;
  if (f.hangupAfter && commands_ >= *f.hangupAfter) {
    hangup_ = true;
    notices_.push_back(strf("unit %d: hanging up at command packet %u", config_.number, commands_));
    return;
  }
  if (f.noReplyFrom && commands_ >= *f.noReplyFrom) return;

  static constexpr uint8_t kNoHeader[kHeaderSize] = {};
  const std::vector<uint8_t>& p = frame.body;
  // Such a frame has no header that can be repeated, so the answer carries one of zeros.
  if (frame.malformed || p.size() < PacketSize(0)) {
    replyCode(kNoHeader, ResultCode::MalformedFrame);
    return;
  }
  if (!PacketCrcMatches(p.data(), p.size())) {
    replyCode(p.data(), ResultCode::CrcMismatch);
    return;
  }
  // After this test the length field can be relied on as the size of the body, which doConfig
  // does.
  if (PacketSize(GetU16(p.data() + kLengthAt)) != p.size()) {
    replyCode(p.data(), ResultCode::MalformedFrame);
    return;
  }
  handleCommand(p, nowUs);
  const Target target = TargetOf(p);
  for (const auto& r : f.reportsAfter) {
    if (!Matches(r.target, target) || writes_.empty()) continue;
    const std::vector<uint8_t> frame = EncodeUnitFrame(ReportBytes(MakeStatusReport(r.stage, ResultCode::Ok, 0, 0)));
    // Appended to the write that ends the reply, so both reach the console together. With a split
    // reply, the last piece is the one that grows.
    std::vector<uint8_t>& last = writes_.back().bytes;
    last.insert(last.end(), frame.begin(), frame.end());
  }
}

void Unit::answerProbe() {
  ProbeAnswer a{};
  std::memcpy(a.signature, kProbeSignature, sizeof a.signature);
  a.present = 1;
  a.unitNumber = static_cast<uint8_t>(config_.number);
  // A longer identity is cut to the field, and behind a shorter one the zeros from the
  // initialisation remain.
  std::memcpy(a.identity, config_.identity.data(), std::min(config_.identity.size(), sizeof a.identity));
  a.crc = PacketCrc16(BytesOf(a), 0, offsetof(ProbeAnswer, crc) - 1);
  std::vector<uint8_t> r(sizeof a);
  StoreBlock(r.data(), a);
  emitFrame(std::move(r), false);
  probeAnswered_ = true;
}

void Unit::emitNoise(uint64_t nowUs) {
  constexpr uint64_t kPieceUs = 10000;
  // Being late by up to a second is made up: a call 35 ms after the due time sends four pieces,
  // for 0, 10, 20 and 30 ms. After a longer gap the schedule restarts at the present.
  if (noiseDueUs_ == 0 || nowUs > noiseDueUs_ + 1000000) noiseDueUs_ = nowUs;  // no burst to catch up
  // This xorshift generator would stay at 0 once there, so 0 can mark the unseeded state. The unit
  // number in the seed gives each unit its own noise, the same in every run of the program.
  if (noiseState_ == 0) noiseState_ = 0x9E3779B9u ^ static_cast<uint32_t>(config_.number);
  // A piece goes out every 10 ms, a hundred a second, so a rate of 5000 gives 50 bytes a piece.
  const std::size_t piece = std::max<std::size_t>(1, config_.faults.noiseBytesPerSecond / 100);
  while (noiseDueUs_ <= nowUs) {
    std::vector<uint8_t> bytes(piece);
    for (uint8_t& b : bytes) {
      noiseState_ ^= noiseState_ << 13;
      noiseState_ ^= noiseState_ >> 17;
      noiseState_ ^= noiseState_ << 5;
      // One byte in eight a flag: short frames, each a malformed one for the console.
      b = (noiseState_ & 7) == 0 ? kFrameFlag : static_cast<uint8_t>(noiseState_ >> 24);
    }
    queueBytes(std::move(bytes));
    noiseDueUs_ += kPieceUs;
  }
}

// The first matching entry wins, in the order of the command line, so an "any" result without a
// selector hides those given after it.
ResultCode Unit::commandResult(Target target) const {
  for (const auto& r : config_.faults.results)
    if (Matches(r.target, target) && r.at.matches(currentCommand_)) return r.code;
  return ResultCode::Ok;
}

void Unit::handleCommand(const std::vector<uint8_t>& p, uint64_t nowUs) {
  const uint8_t* h = p.data();
  const Target target = TargetOf(p);
  const uint16_t argument = GetU16(h + kArgumentAt);
  // Has to stand before the switch, whose cases read at fixed offsets without looking at the size
  // again.
  if (p.size() < PacketNeeds(target)) {
    replyCode(h, ResultCode::MalformedFrame);
    return;
  }
  // Every packet but the download's own ones carries a settings block at byte 8.
  const bool hasSettings = h[0] == kCmdChipOp || h[0] == kCmdProgramBlock ||
                           h[0] == kCmdProgramOtp || h[0] == kCmdReadBlock ||
                           h[0] == kCmdReadOtpBlock;
  // The size test is still needed: a chip operation with an unknown argument has target Any and
  // has passed PacketNeeds with nothing but a header. The settings stay in settings_ for the
  // command handled below.
  if (hasSettings && p.size() >= kChipOpPacketSize) settings_ = ParseSettings(LoadBlock<SystemBlock>(h + kHeaderSize));

  // A forced result replaces the command, so the chip and the job are left as they were. The same
  // holds for the no-payload fault below.
  if (const ResultCode forced = commandResult(target); forced != ResultCode::Ok) {
    replyCode(h, forced);
    return;
  }
  for (Target t : config_.faults.noPayload) {
    if (Matches(t, target)) {
      replyWithoutPayload(h);
      return;
    }
  }

  // Several matching limits leave the smallest. The length field is written from the reduced n, so
  // the reply is a well-formed but short one.
  auto dataReply = [&](const uint8_t* data, std::size_t n) {
    for (const auto& s : config_.faults.shortReplies)
      if (Matches(s.target, target)) n = std::min<std::size_t>(n, s.length);
    reply(h, data, n);
  };

  switch (target) {
    case Target::Config:
      replyCode(h, doConfig(p));
      return;
    case Target::Block: {
      // A flash size of 0 marks that no configuration has been accepted; doConfig refuses one with
      // that size.
      if (job_.settings.flashKB == 0) {
        replyCode(h, ResultCode::CommandFailed);
        return;
      }
      std::size_t offset = BlockOffsetOf(argument);
      if (offset + kDataBlockSize > kMaxFlash) {
        replyCode(h, ResultCode::AddressOutOfRange);
        return;
      }
      // Blocks may arrive in any order, and a repeated one overwrites the first. The test above
      // keeps the whole block inside the image.
      std::memcpy(job_.image.data() + offset, h + kHeaderSize, kDataBlockSize);
      ++job_.blocksReceived;
      replyCode(h, ResultCode::Ok);
      return;
    }
    case Target::End:
      replyCode(h, ResultCode::Ok);
      // The end packet is answered with Ok even without a configuration, but then no job is marked
      // complete and no run starts.
      if (job_.settings.flashKB != 0) {
        job_.complete = true;
        if (config_.standaloneChips > 0) startRun(nowUs);
      }
      return;
    case Target::Erase:
      replyCode(h, doErase());
      return;
    case Target::Blank:
      replyCode(h, doBlankCheck());
      return;
    case Target::ReadOb:
      dataReply(chip_.optionBytes.data(), chip_.optionBytes.size());
      return;
    case Target::WriteOb:
      replyCode(h, doWriteOptionBytes(h + kDataAfterSettings));
      return;
    case Target::Uid:
      dataReply(chip_.uid.data(), chip_.uid.size());
      return;
    case Target::ReadAddr: {
      if (chip_.readProtected) {
        replyCode(h, ResultCode::ReadProtected);
        return;
      }
      // Held in 64 bits so that an address near the top of the 32-bit range plus the length cannot
      // wrap around and pass the test. The end is exclusive.
      uint64_t first = settings_.readAddress;
      uint64_t end = first + settings_.readLength;
      if (first < kFlashBase || end > kFlashBase + settings_.flashBytes()) {
        replyCode(h, ResultCode::AddressOutOfRange);
        return;
      }
      std::vector<uint8_t> bytes(chip_.flash.begin() + static_cast<std::ptrdiff_t>(first - kFlashBase),
                                 chip_.flash.begin() + static_cast<std::ptrdiff_t>(end - kFlashBase));
      if (auto a = config_.faults.verifyDiffAddress; a && *a >= first && *a < end)
        bytes[*a - first] ^= 0xFF;
      dataReply(bytes.data(), bytes.size());
      return;
    }
    case Target::Program:
      // The last-block flag shares the argument with the block number and would otherwise distort
      // the offset. The unit treats the last block like the others.
      replyCode(h, doProgram(static_cast<uint16_t>(argument & ~kLastBlockFlag), h + kDataAfterSettings));
      return;
    case Target::Otp:
      replyCode(h, doOtpProgram(h + kDataAfterSettings, kOtpPayloadSize));
      return;
    case Target::Read: {
      if (chip_.readProtected) {
        replyCode(h, ResultCode::ReadProtected);
        return;
      }
      std::size_t offset = BlockOffsetOf(argument);
      std::size_t size = settings_.flashBytes();
      if (offset >= size) {
        replyCode(h, ResultCode::AddressOutOfRange);
        return;
      }
      // When the flash ends inside the block, the bytes beyond it read as 0xFF, and the copy stops
      // at the end of the flash.
      std::vector<uint8_t> bytes(kDataBlockSize, 0xFF);
      std::memcpy(bytes.data(), chip_.flash.data() + offset, std::min<std::size_t>(kDataBlockSize, size - offset));
      // The difference is made in the reply and not in the chip, so repeated reads show the same
      // wrong byte and an erase does not remove it.
      if (auto a = config_.faults.verifyDiffAddress) {
        uint64_t first = kFlashBase + offset;
        if (*a >= first && *a < first + kDataBlockSize) bytes[*a - first] ^= 0xFF;
      }
      dataReply(bytes.data(), bytes.size());
      return;
    }
    case Target::ReadOtp: {
      std::size_t offset = BlockOffsetOf(argument);
      if (offset >= kOtpBytes) {
        replyCode(h, ResultCode::AddressOutOfRange);
        return;
      }
      std::vector<uint8_t> bytes(kDataBlockSize, 0xFF);
      std::memcpy(bytes.data(), chip_.otp.data() + offset, kOtpBytes - offset);
      dataReply(bytes.data(), bytes.size());
      return;
    }
    case Target::Any:
      replyCode(h, ResultCode::UnknownCommand);
      return;
  }
}

// Protection is reported ahead of the content, so a protected chip does not reach the comparison.
// The size is the one in the settings of this packet.
ResultCode Unit::doBlankCheck() {
  if (chip_.readProtected) return ResultCode::ReadProtected;
  if (chip_.writeProtected) return ResultCode::WriteProtected;
  return chip_.blank(settings_.flashBytes()) ? ResultCode::Ok : ResultCode::NotBlank;
}

// Clears the whole flash array whatever size the settings give, works on a protected chip, and
// leaves the OTP bytes alone.
ResultCode Unit::doErase() {
  // A mass erase with the option bytes: protection goes with the data.
  std::fill(chip_.flash.begin(), chip_.flash.end(), 0xFF);
  chip_.resetOptionBytes();
  return ResultCode::Ok;
}

// All bytes are checked before the first is written, so a refused block leaves the flash
// unchanged. In a last, partial block the surplus data is ignored.
ResultCode Unit::doProgram(uint16_t argument, const uint8_t* data) {
  if (chip_.readProtected) return ResultCode::ReadProtected;
  if (chip_.writeProtected) return ResultCode::WriteProtected;
  std::size_t offset = BlockOffsetOf(argument);
  std::size_t size = settings_.flashBytes();
  if (offset >= size) return ResultCode::AddressOutOfRange;
  std::size_t n = std::min<std::size_t>(kDataBlockSize, size - offset);
  uint8_t* cell = chip_.flash.data() + offset;
  // Flash only loses bits: a byte already programmed to another value needs an erase.
  for (std::size_t i = 0; i < n; ++i)
    if (data[i] != 0xFF && cell[i] != 0xFF && cell[i] != data[i]) return ResultCode::NotErased;
  for (std::size_t i = 0; i < n; ++i) cell[i] &= data[i];
  return ResultCode::Ok;
}

ResultCode Unit::doWriteOptionBytes(const uint8_t* data) {
  std::memcpy(chip_.optionBytes.data(), data, kOptionBytesInUse);
  // Any first byte other than 0xA5 turns read protection on. Both flags are derived from the bytes
  // just stored, so the next command already sees the new protection.
  chip_.readProtected = chip_.optionBytes[0] != 0xA5;
  chip_.writeProtected = AnyWriteProtection(chip_.optionBytes);
  return ResultCode::Ok;
}

ResultCode Unit::doOtpProgram(const uint8_t* data, std::size_t n) {
  // One-time programmable: bits can be cleared, never set again.
  for (std::size_t i = 0; i < n; ++i)
    if ((chip_.otp[i] & data[i]) != data[i]) return ResultCode::OtpWriteFailed;
  for (std::size_t i = 0; i < n; ++i) chip_.otp[i] = data[i];
  return ResultCode::Ok;
}

ResultCode Unit::doConfig(const std::vector<uint8_t>& p) {
  const PacketHeader header = LoadBlock<PacketHeader>(p.data());
  const uint16_t length = header.length;
  if (length != kConfigBody && length != kConfigOtpBody) return ResultCode::MalformedFrame;
  // The keys come from the packet's own argument. The bytes are unscrambled in a copy, as the
  // packet is still needed for the reply.
  auto [k0, k1] = ScrambleKeys(header.argument);
  std::vector<uint8_t> body(p.begin() + kHeaderSize, p.end() - kCrcSize);
  ScrambleBytes(body.data(), body.size(), k0, k1);
  // The body starts with two copies of the configuration block. Both must be sound, but they are
  // not compared with each other, and the first is used.
  for (std::size_t copy = 0; copy < 2; ++copy) {
    const uint8_t* block = body.data() + copy * kConfigBlockSize;
    if (std::memcmp(block, kConfigMagic, sizeof kConfigMagic) != 0 || !ConfigBlockChecks(block))
      return ResultCode::CrcMismatch;
  }
  // Built aside and moved into job_ after the last check, so a refused configuration leaves the
  // earlier job and its run untouched.
  Job job;
  std::memcpy(job.config.data(), body.data(), kConfigBlockSize);
  const ConfigBlock c = LoadBlock<ConfigBlock>(job.config.data());
  job.settings = ParseSettings(c.settings);
  job.serialOn = c.serialOn;
  // A width outside 1 to 4 becomes 4, which keeps PutSerial within its range.
  job.serialWidth = c.serialWidth >= 1 && c.serialWidth <= 4 ? c.serialWidth : 4;
  job.serialStep = c.serialStep;
  job.serialAddress = c.serialAddress;
  job.serialNext = c.serialStart;
  job.countLimitOn = c.countLimitOn;
  job.countLimit = c.countLimit;
  if (length == kConfigOtpBody) {
    job.hasOtp = true;
    std::memcpy(job.otp.data(), body.data() + 2 * kConfigBlockSize, job.otp.size());
  }
  if (job.settings.flashKB == 0) return ResultCode::CommandFailed;
  job_ = std::move(job);
  // A new configuration ends the current run. Its reports that are not yet due are dropped, as is
  // one held back for pairing.
  running_ = false;
  pending_.clear();
  held_.reset();
  return ResultCode::Ok;
}

void Unit::replyCode(const uint8_t* header, ResultCode code) {
  const uint8_t byte = ToByte(code);
  reply(header, &byte, 1);
}

// A reply repeats the command's header up to its length field.
void Unit::replyWithoutPayload(const uint8_t* header) {
  std::vector<uint8_t> r(PacketSize(0));
  std::memcpy(r.data(), header, kLengthAt);
  PutU16(r.data() + kLengthAt, 1);  // announces the result byte it leaves out
  SealPacket(r.data(), r.size());
  emitFrame(std::move(r), false);
}

void Unit::reply(const uint8_t* header, const uint8_t* payload, std::size_t n) {
  std::vector<uint8_t> r(PacketSize(n));
  std::memcpy(r.data(), header, kLengthAt);
  PutU16(r.data() + kLengthAt, static_cast<uint16_t>(n));
  // The pointer may be null when there is no data, and memcpy must not get a null pointer even for
  // zero bytes.
  if (n) std::memcpy(r.data() + kPayloadAt, payload, n);
  SealPacket(r.data(), r.size());
  if (config_.faults.badCrc && config_.faults.badCrc->matches(currentCommand_)) {
    uint8_t* crc = r.data() + kPayloadAt + n;
    // Done after sealing, which would otherwise overwrite it. The XOR mask is not zero, so the
    // stored CRC is certain to differ from the right one.
    PutU16(crc, static_cast<uint16_t>(GetU16(crc) ^ 0x5AA5));
  }
  const auto& malformed = config_.faults.malformed;
  emitFrame(std::move(r), false, malformed && malformed->matches(currentCommand_));
}

// The way out for replies, probe answers and reports: encode, spoil if asked, pair reports if
// asked, then queue. Pairing concerns reports alone, so a reply can overtake a report that is
// being held.
void Unit::emitFrame(std::vector<uint8_t> packet, bool isReport, bool malform) {
  std::vector<uint8_t> frame = EncodeUnitFrame(packet);
  const Faults& f = config_.faults;
  if (malform) {
    static constexpr uint8_t kBadEscape[2] = {kFrameEscape, 0x55};
    // Goes in behind the opening flag, so the receiver meets the bad escape inside the frame.
    frame.insert(frame.begin() + 1, kBadEscape, kBadEscape + 2);
  }
  if (isReport && f.doubleFrames) {
    if (!held_) {
      held_ = std::move(frame);  // goes out together with the next report
      return;
    }
    held_->insert(held_->end(), frame.begin(), frame.end());
    frame = std::move(*held_);
    held_.reset();
  }
  queueBytes(std::move(frame));
}

void Unit::queueBytes(std::vector<uint8_t> bytes) {
  uint32_t pieces = std::max<uint32_t>(1, config_.faults.splitPieces);
  // No more pieces than bytes, so no piece is empty.
  pieces = std::min<uint32_t>(pieces, static_cast<uint32_t>(bytes.size()));
  if (pieces <= 1) {
    writes_.push_back(Write{std::move(bytes), 0});
    return;
  }
  std::size_t at = 0;
  for (uint32_t i = 0; i < pieces; ++i) {
    // Computed from the total each time, so the rounding spreads and the last piece ends at the
    // last byte: 10 bytes in 3 pieces end at 3, 6 and 10.
    std::size_t end = bytes.size() * (i + 1) / pieces;
    writes_.push_back(Write{std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                 bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                            i == 0 ? 0u : kSplitGapUs});
    at = end;
  }
}

// ---------------------------------------------------------------------------------
// Stand-alone run

void Unit::startRun(uint64_t nowUs) {
  // Resets the counters of the run but not the serial number in job_, so a second run of the same
  // download goes on where the first stopped, while the count limit starts afresh.
  running_ = true;
  runStartUs_ = nowUs;
  chipsStarted_ = 0;
  chipsPassed_ = 0;
  pending_.clear();
  held_.reset();
  notices_.push_back(strf("unit %d: stand-alone run of %u chips", config_.number, config_.standaloneChips));
  scheduleChip(nowUs);
}

// Works out the whole life of one chip at once and then spreads its reports over the period.
// chip_, the serial number and the passed count are therefore already final when the first report
// goes out.
void Unit::scheduleChip(uint64_t startUs) {
  if (job_.countLimitOn == kSwitchOn && chipsPassed_ >= job_.countLimit) {
    notices_.push_back(strf("unit %d: count limit of %u chips reached", config_.number, job_.countLimit));
    running_ = false;
    return;
  }
  const uint32_t index = ++chipsStarted_;
  const Settings& s = job_.settings;
  const std::size_t size = s.flashBytes();
  // A fresh chip in the configured state, not the one the console's commands have worked on.
  Chip chip = MakeChip(config_.chip, config_.number);
  std::vector<StatusReport> reports;

  std::optional<Faults::Status> fail;
  if (const auto& st = config_.faults.status) {
    // A chip number takes precedence, then the interval; with neither, every chip is hit. "/10"
    // hits chips 10, 20 and so on.
    bool hit = st->chip ? st->chip == index : st->every ? index % st->every == 0 : true;
    if (hit) fail = st;
  }
  ResultCode status = ResultCode::Done;
  // Returns true when the run of this chip stops at the stage.
  auto stage = [&](Stage code, uint16_t progress = 0, uint16_t maximum = 0) {
    // The report comes before the fault test, so the stage at which a chip stops is still
    // announced, followed by Completed with the fault's code.
    reports.push_back(MakeStatusReport(code, ResultCode::Ok, progress, maximum));
    if (fail && fail->stage == code) {
      status = fail->code;
      return true;
    }
    return false;
  };
  auto run = [&] {
    if (stage(Stage::Start)) return;
    if (stage(Stage::BlankCheck)) return;
    bool protectedChip = chip.readProtected || chip.writeProtected;
    // The erase stage is reached by a chip that is protected or not blank, so a fault set on it
    // does not affect a blank one.
    if (protectedChip || !chip.blank(size)) {
      if (s.blankOptions & blank_options::kStopWhenNotBlank) {
        status = ResultCode::NotBlank;
        return;
      }
      if (stage(Stage::Erase)) return;
      std::fill(chip.flash.begin(), chip.flash.end(), 0xFF);
      chip.resetOptionBytes();
    }
    const uint16_t blocks =
        static_cast<uint16_t>(std::max<std::size_t>(1, (size + kDataBlockSize - 1) / kDataBlockSize));
    // Progress is reported in about eight steps: 64 blocks give a step of 8 and nine reports, from
    // 0 to 64. Below 8 blocks the division gives 0, and a step of 0 would loop forever.
    const uint16_t step = static_cast<uint16_t>(std::max(1, blocks / 8));
    for (uint16_t done = 0;; done = static_cast<uint16_t>(std::min<int>(done + step, blocks))) {
      if (stage(Stage::ProgramFlash, done, blocks)) return;
      if (done == blocks) break;
    }
    // The serial number goes into this copy, so the downloaded image stays as it was for the next
    // chip.
    std::vector<uint8_t> expected(job_.image.begin(), job_.image.begin() + static_cast<std::ptrdiff_t>(size));
    if (job_.serialOn == kSwitchOn) {
      uint64_t at = job_.serialAddress;
      // The number has to fit completely inside the flash. A chip that fails here has reported its
      // programming stages, but the image is not copied into it.
      if (at < kFlashBase || at + job_.serialWidth > kFlashBase + size) {
        status = ResultCode::SerialWriteFailed;
        return;
      }
      PutSerial(expected.data() + (at - kFlashBase), job_.serialNext, job_.serialWidth,
                (s.chipOptions & chip_options::kSerialBigEndian) != 0);
    }
    std::copy(expected.begin(), expected.end(), chip.flash.begin());
    const bool otp = (s.progOptions & prog_options::kProgramOtp) != 0;
    if (otp) {
      // A fault on this stage stops the chip at the first of the two reports.
      if (stage(Stage::ProgramData, 0, 1) || stage(Stage::ProgramData, 1, 1)) return;
      for (std::size_t i = 0; i < job_.otp.size(); ++i) chip.otp[i] = job_.otp[i];
    }
    if (stage(Stage::VerifyFlash)) return;
    if (auto a = config_.faults.verifyDiffAddress; a && *a >= kFlashBase && *a < kFlashBase + size) {
      status = ResultCode::CompareFailed;
      return;
    }
    if (otp && stage(Stage::VerifyData)) return;
    if (!(s.progOptions & prog_options::kSkipOptionBytes)) {
      if (stage(Stage::OptionBytes)) return;
      std::memcpy(chip.optionBytes.data(), job_.config.data() + offsetof(ConfigBlock, optionBytes), kOptionBytesInUse);
    }
  };
  run();
  reports.push_back(MakeStatusReport(Stage::Completed, status, 0, 0));
  // The serial number moves on for a passed chip alone: if the chip with number 100 fails, the
  // next one gets 100 again.
  if (status == ResultCode::Done) {
    ++chipsPassed_;
    if (job_.serialOn == kSwitchOn) job_.serialNext += job_.serialStep;
  }
  // From here on the console's read commands see the chip that was just produced.
  chip_ = std::move(chip);

  const uint64_t period = config_.standalonePeriodUs;
  // The reports are spaced evenly from the start: four of them in 1000 ms are due at 0, 250, 500
  // and 750 ms. The last one lies inside the period, so the next chip can start on time.
  for (std::size_t j = 0; j < reports.size(); ++j)
    pending_.push_back(Pending{startUs + period * j / reports.size(), reports[j]});
}

void Unit::advance(uint64_t nowUs) {
  if (hangup_) return;
  const auto hangupAfter = config_.faults.hangupAfterChips;
  if (hangupDueUs_) {
    // While the hang-up is waiting, neither noise nor reports go out.
    if (nowUs < *hangupDueUs_) return;
    hangup_ = true;
    notices_.push_back(strf("unit %d: hanging up after %u stand-alone chips", config_.number, completionsSent_));
    return;
  }
  if (config_.faults.noiseBytesPerSecond && probeAnswered_) emitNoise(nowUs);
  while (!pending_.empty() && pending_.front().dueUs <= nowUs) {
    // Copied, because pop_front destroys the queue's entry.
    const StatusReport r = pending_.front().report;
    pending_.pop_front();
    emitFrame(ReportBytes(r), true);
    // Not reset by startRun, so the hang-up fault counts the completions of all runs together.
    if (r.stage == ToByte(Stage::Completed)) ++completionsSent_;
    if (pending_.empty() && running_) {
      // Measured from the start of the run, so small delays of the caller do not add up. With a
      // period of 1000 ms, the chip after the third starts at 3000 ms, or right away if it is
      // already later.
      const uint64_t nextStart = runStartUs_ + config_.standalonePeriodUs * chipsStarted_;
      if (chipsStarted_ < config_.standaloneChips) {
        scheduleChip(std::max(nextStart, nowUs));
      } else {
        running_ = false;
        notices_.push_back(strf("unit %d: stand-alone run done, %u passed, %u failed", config_.number,
                                chipsPassed_, chipsStarted_ - chipsPassed_));
      }
    }
    if (hangupAfter && completionsSent_ >= *hangupAfter) {
      // The pause lets the caller write out the completion report before the terminal is closed.
      hangupDueUs_ = nowUs + kHangupDelayUs;
      return;
    }
  }
  // A report still waiting for its pair when the run is over goes out alone.
  if (!running_ && pending_.empty() && held_) {
    std::vector<uint8_t> last = std::move(*held_);
    held_.reset();
    // Queued directly, since emitFrame would hold it back again.
    queueBytes(std::move(last));
  }
}

// Has to follow the same order as advance(). If it named a report's time while a hang-up is
// waiting, advance() would not act on it and the caller would poll without pause. nullopt means
// that input alone can bring something new.
std::optional<uint64_t> Unit::nextDeadline() const {
  if (hangup_) return std::nullopt;
  if (hangupDueUs_) return *hangupDueUs_;
  std::optional<uint64_t> next;
  if (!pending_.empty()) next = pending_.front().dueUs;
  if (config_.faults.noiseBytesPerSecond && probeAnswered_) {
    const uint64_t noise = noiseDueUs_;  // 0 until the first piece: at once
    next = next ? std::min(*next, noise) : noise;
  }
  return next;
}

}  // namespace vx::sim
