// The whole receive path of the four channels: bytes of any kind, in chunks of any
// size, reach HandleReceivedData on channels that wait for a probe reply, sit idle
// (status reports) or run any operation, with supervision ticks in between and
// compare dialogs that let more bytes arrive while they are open.
//
// Input: bytes 0-3 the state of channels 1-4, byte 4 the chip, byte 5 the dialog
// answers and the read-address length; then records [control][length][bytes]:
// control bits 0-1 the channel, bits 2-4 ticks after the chunk, bit 5 deliver the
// chunk in two halves; a length from 0xF0 on means (length - 0xEF) KiB.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/null_view.h"
#include "engine/receive.h"
#include "engine/supervision.h"

namespace {

using namespace vx;

class Port : public SerialPort {
 public:
  bool open(const std::string&) override { return open_ = true; }
  void close() override { open_ = false; }
  bool isOpen() const override { return open_; }
  bool write(const uint8_t*, std::size_t size) override {
    if (size > kFrameSize) __builtin_trap();
    ++writes;
    return open_;
  }
  bool open_ = true;
  unsigned writes = 0;
};

class FixedClock : public Clock {
 public:
  std::string timeText() override { return "12:34:56"; }
  std::string dateText() override { return "2021-5-25"; }
};

struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  bool empty() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
};

struct Driver;

// Checks what the engine shows (the channel of each bar; the log lines, counted); a
// compare dialog lets the next record arrive while it is open, as the window keeps
// delivering the ports' events.
class CheckingView : public NullView {
 public:
  void logAppended(const std::string&) override { ++lines; }
  void logCleared() override { lines = 0; }
  void gaugeChanged(int channel) override {
    if (channel < 1 || channel > 4) __builtin_trap();
  }
  CompareAnswer compareDialog(const std::string& text) override;
  Driver* driver = nullptr;
  std::size_t lines = 0;
  unsigned dialogs = 0;
};

constexpr OpKind kKinds[] = {OpKind::Download,         OpKind::Erase,           OpKind::BlankCheck, OpKind::Program,
                             OpKind::Verify,           OpKind::ReadChipMemory,  OpKind::WriteOptionBytes,
                             OpKind::ReadOptionBytes,  OpKind::ReadChipId,      OpKind::ProgramOtp,
                             OpKind::ReadOtp,          OpKind::ReadAddress};
constexpr uint16_t kFlashKB[] = {2, 4, 10, 16, 128, 256, 1024, 4096};
constexpr uint16_t kEepSize[] = {0, 256, 512, 4096};

struct Driver {
  Console console;
  Port ports[4];
  FixedClock clock;
  CountingRandom random;
  CheckingView view;
  Input* input = nullptr;
  uint8_t answers = 0;
  int depth = 0;
  uint64_t linesBefore = 0;  // console.linesLogged when this input began

  // The image every input starts from (byte i is i * 31 + i / 1024, modulo 256).
  std::vector<uint8_t> pristine = std::vector<uint8_t>(kMemoryImageSize);

  Driver() {
    for (std::size_t i = 0; i < pristine.size(); ++i) pristine[i] = static_cast<uint8_t>(i * 31 + (i >> 10));
    console.clock = &clock;
    console.random = &random;
    console.view = &view;
    view.driver = this;
    for (int n = 1; n <= 4; ++n) console.channel(n).port = &ports[n - 1];
    // The summary log every 500 reports goes nowhere: a directory that cannot exist.
    console.values.workDir = "/proc/vx-fuzz-none";
  }

  // A fresh console for every input (the big image only where the chip reaches).
  void reset(Input& in) {
    const uint8_t chipByte = in.data[4];
    const uint16_t flashKB = kFlashKB[chipByte & 7];
    const std::size_t touched = std::min<std::size_t>(console.images.memory.size(),
                                                      static_cast<std::size_t>(flashKB) * 1024 + 4096);
    std::memcpy(console.images.memory.data(), pristine.data(), touched);
    console.images.otp.fill(0x5A);
    for (ChannelState& ch : console.channels) {
      SerialPort* port = ch.port;
      ch = ChannelState{};
      ch.port = port;
    }
    for (Port& p : ports) p = Port{};
    console.chip = TargetChip{};
    console.chip.familyCode = 0x2E;
    console.chip.chipSelected = true;
    console.chip.flashSizeKB = flashKB;
    console.chip.savedFlashKB = flashKB;
    console.chip.sectorCount = flashKB;
    console.chip.flashEnd = console.chip.flashStart + flashKB * 1024u - 1u;
    console.chip.rangeStart = console.chip.flashStart;
    console.chip.rangeEnd = console.chip.flashEnd;
    console.chip.eepSize = kEepSize[(chipByte >> 3) & 3];
    console.chip.otpSupported = (chipByte >> 5) & 1;
    console.settings = ProgSettings{};
    console.settings.programOptionBytes = (chipByte >> 6) & 1;
    console.controls = Controls{};
    console.controls.serialNumbersOn = console.controls.pcSerialNumbersOn = (chipByte >> 7) & 1;
    const std::string workDir = console.values.workDir;
    console.values = ConsoleValues{};
    console.values.workDir = workDir;
    console.values.readAddress = 0x08000100;
    console.values.readLength = static_cast<uint16_t>((in.data[5] & 0x0F) * 16 + (in.data[5] >> 7));
    answers = in.data[5];
    console.infoLog.clear();
    view.lines = 0;
    linesBefore = console.linesLogged;
    view.dialogs = 0;
    depth = 0;
    random.n = 0;

    for (int n = 1; n <= 4; ++n) {
      const uint8_t state = in.data[static_cast<std::size_t>(n - 1)];
      ChannelState& ch = console.channel(n);
      const unsigned pick = state % 16;
      if (pick == 0) continue;  // waits for its probe reply
      ch.connected = true;
      ch.opKind = OpKind::Idle;
      if (pick == 1) continue;  // idle: status reports
      ch.opKind = kKinds[(pick - 2) % std::size(kKinds)];
      ch.autoChain = (state >> 4) & 1;
      StartOperation(console, n, "");
      ArmChannel(console, n, static_cast<uint16_t>(flashKB + (state >> 5)));
      ch.transferPhase = (state >> 5) & 1;
      if (state & 0x40) ch.blockPos = static_cast<uint32_t>(std::max(0, flashKB - 4)) * kBytesPerKB;
    }
  }

  void check() {
    // Every line reached the view (memory keeps only the last of them).
    if (view.lines != console.linesLogged - linesBefore) __builtin_trap();
    if (console.infoLog.size() > kLogKeptLines + kLogTrimLines) __builtin_trap();
    for (int n = 1; n <= 4; ++n) {
      const ChannelState& ch = console.channel(n);
      if (ch.rxLength > kRxBufferSize) __builtin_trap();
      if (ch.gauge.progress > ch.gauge.maximum) __builtin_trap();
      // Every way out of an operation on a connected channel goes through EndChannel,
      // and its Ended event: an operation is open exactly while the channel is busy.
      if (ch.connected && !ch.busy && ch.opKind != OpKind::Idle) __builtin_trap();
      if (ch.busy != ch.operation.open) __builtin_trap();
    }
  }

  void ticks(unsigned count) {
    for (unsigned t = 0; t < count; ++t) OnTick(console);
  }

  // One record: a chunk for a channel, then a few ticks.
  void record() {
    const uint8_t control = input->byte();
    const uint8_t lengthByte = input->byte();
    std::size_t length = lengthByte >= 0xF0 ? static_cast<std::size_t>(lengthByte - 0xEF) * 1024 : lengthByte;
    length = std::min(length, input->size - std::min(input->pos, input->size));
    const int channel = (control & 3) + 1;
    // An exact-size copy, so that a read past the delivered bytes is caught.
    std::vector<uint8_t> chunk(input->data + input->pos, input->data + input->pos + length);
    input->pos += length;
    if ((control & 0x20) && length > 1) {
      const std::size_t half = length / 2;
      HandleReceivedData(console, channel, chunk.data(), half);
      std::vector<uint8_t> rest(chunk.begin() + static_cast<std::ptrdiff_t>(half), chunk.end());
      HandleReceivedData(console, channel, rest.data(), rest.size());
    } else {
      HandleReceivedData(console, channel, chunk.data(), chunk.size());
    }
    ticks((control >> 2) & 7);
    check();
  }
};

CompareAnswer CheckingView::compareDialog(const std::string& text) {
  if (text.empty()) __builtin_trap();
  const unsigned index = dialogs++;
  // While the dialog is up, the next record may arrive (on any channel).
  if (driver->depth < 8 && !driver->input->empty() && (driver->answers & 0x40)) {
    ++driver->depth;
    driver->record();
    --driver->depth;
  }
  return (driver->answers >> (index % 4)) & 1 ? CompareAnswer::Yes : CompareAnswer::Abort;
}

Driver& TheDriver() {
  static Driver* driver = new Driver;
  return *driver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  Driver& d = TheDriver();
  Input in{data, size, 6};
  d.input = &in;
  d.reset(in);
  d.check();
  while (!in.empty()) d.record();
  // Let every operation still running run out its budget.
  d.ticks(1001);
  d.check();
  for (int n = 1; n <= 4; ++n) {
    if (d.console.channel(n).busy) __builtin_trap();
  }
  d.input = nullptr;
  return 0;
}
