// Fakes for the engine's tests: ports that record frames, a fixed clock, a counting
// random source, a view that records, and replies built with the real codec.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/null_view.h"
#include "core/strf.h"
#include "engine/events.h"
#include "engine/receive.h"
#include "link/codec.h"

namespace vx::test {

using Bytes = std::vector<uint8_t>;

class FakePort : public SerialPort {
 public:
  bool open(const std::string& name) override {
    opened.push_back(name);
    isOpen_ = !refuse;
    return isOpen_;
  }
  std::optional<RefusedPort> openFailure() const override {
    if (!refuse) return std::nullopt;
    return RefusedPort{opened.empty() ? std::string() : opened.back(), refusal, {}};
  }
  void close() override {
    isOpen_ = false;
    ++closes;
  }
  bool isOpen() const override { return isOpen_; }
  bool write(const uint8_t* data, std::size_t size) override {
    written.emplace_back(data, data + size);
    return true;
  }

  // The packet of a written frame, decoded with the real codec (CRC included).
  Bytes packet(std::size_t i) const {
    Bytes rx = written.at(i);
    Bytes out(16384);
    uint16_t length = static_cast<uint16_t>(rx.size());
    uint32_t count = 0;
    if (DecodeFrame(rx.data(), length, out.data(), out.size(), count) != ResultCode::Ok) return {};
    out.resize(count);
    return out;
  }
  Bytes lastPacket() const { return packet(written.size() - 1); }

  bool refuse = false;
  PortRefusal refusal = PortRefusal::Busy;  // why a refused open failed
  bool isOpen_ = false;
  int closes = 0;
  std::vector<std::string> opened;
  std::vector<Bytes> written;
};

class FakeClock : public Clock {
 public:
  std::string timeText() override { return time; }
  std::string dateText() override { return date; }
  void sleepMs(int ms) override {
    sleeps.push_back(ms);
    if (onSleep) onSleep();
  }
  std::string time = "10:20:30";
  std::string date = "2021-5-25";
  std::vector<int> sleeps;
  std::function<void()> onSleep;  // sees the state while the console waits
};

class FakeRandom : public Random {
 public:
  uint8_t next() override { return static_cast<uint8_t>(n++ % 255); }
  unsigned n = 0;
};

class FakeLister : public PortLister {
 public:
  std::vector<std::string> listPorts() override { return ports; }
  std::vector<RefusedPort> refusedPorts() override { return refused; }
  std::vector<std::string> ports;
  std::vector<RefusedPort> refused;
};

class RecordingView : public NullView {
 public:
  void portProblem(const std::string& text) override { problems.push_back(text); }
  void gaugeChanged(int channel) override { gaugeChanges.push_back(channel); }
  CompareAnswer compareDialog(const std::string& text) override {
    dialogs.push_back(text);
    if (whileOpen) whileOpen();
    if (answers.empty()) return CompareAnswer::Abort;
    CompareAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  void flashViewRebuilt(uint32_t first, uint32_t last) override { flashViews.emplace_back(first, last); }
  void otpViewRebuilt(uint32_t base, uint32_t rows) override { otpViews.emplace_back(base, rows); }
  std::vector<std::string> problems;
  std::vector<std::pair<uint32_t, uint32_t>> flashViews;
  std::vector<std::pair<uint32_t, uint32_t>> otpViews;
  std::vector<int> gaugeChanges;
  std::vector<std::string> dialogs;
  std::deque<CompareAnswer> answers;
  std::function<void()> whileOpen;  // events the window delivers while the dialog is up
};

// The channel events the engine emits, each kept with copies of its texts.
struct SeenEvent {
  EventKind kind;
  int channel;
  OpKind operation;
  std::string command;
  Ending ending;
  std::optional<ResultCode> code;
  Stage stage;
  NoiseKind noise;
  uint16_t progress, maximum;
  uint32_t repeats;
  uint64_t count;
  uint32_t ok, ng;
  std::optional<uint32_t> serialNumber;
  std::optional<uint16_t> imageCrc;
  std::string chipId, identity, port, resultText, text;
  bool beeps;
};

class RecordingEvents : public ChannelEventSink {
 public:
  void channelEvent(const ChannelEvent& e) override {
    seen.push_back({e.kind, e.channel, e.operation, e.command, e.ending, e.code, e.stage, e.noise, e.progress,
                    e.maximum, e.repeats, e.count, e.ok, e.ng, e.serialNumber, e.imageCrc, std::string(e.chipId),
                    std::string(e.identity), std::string(e.port), std::string(e.resultText), std::string(e.text),
                    SoundsBeep(e)});
  }
  // The events of one channel, progress left out.
  std::vector<SeenEvent> of(int channel) const {
    std::vector<SeenEvent> out;
    for (const SeenEvent& e : seen)
      if (e.channel == channel && e.kind != EventKind::Progress) out.push_back(e);
    return out;
  }
  int beeps() const {
    int n = 0;
    for (const SeenEvent& e : seen) n += e.beeps;
    return n;
  }
  std::vector<SeenEvent> seen;
};

// The production records the engine hands over.
class FakeSink : public RecordSink {
 public:
  void submit(const ChipRecord& record) override { records.push_back(record); }
  std::vector<RecordNotice> takeNotices() override {
    std::vector<RecordNotice> out;
    out.swap(notices);
    return out;
  }
  void finish() override { ++finishes; }
  std::string sha256Hex(const std::vector<uint8_t>& bytes) override { return "digest of " + std::to_string(bytes.size()); }
  std::vector<ChipRecord> records;
  std::vector<RecordNotice> notices;
  int finishes = 0;
};

// A reply packet: header, payload, CRC. lengthField is what bytes 6-7 announce.
inline Bytes ReplyPacket(const Bytes& payload, uint16_t lengthField) {
  Bytes p(8 + payload.size() + 2, 0);
  p[3] = 0x2E;
  p[6] = static_cast<uint8_t>(lengthField & 0xFF);
  p[7] = static_cast<uint8_t>(lengthField >> 8);
  std::copy(payload.begin(), payload.end(), p.begin() + 8);
  const std::size_t n = 8 + payload.size();
  uint16_t crc = PacketCrc16(p.data(), 0, static_cast<int64_t>(n) - 1);
  p[n] = static_cast<uint8_t>(crc & 0xFF);
  p[n + 1] = static_cast<uint8_t>(crc >> 8);
  return p;
}

inline Bytes Frame(const Bytes& packet) {
  Bytes f(EncodedFrameMax(packet.size()));
  f.resize(EncodeFrame(packet.data(), packet.size(), f.data()));
  return f;
}

inline Bytes CodeReply(uint8_t code) { return Frame(ReplyPacket({code}, 1)); }
inline Bytes DataReply(const Bytes& payload) {
  return Frame(ReplyPacket(payload, static_cast<uint16_t>(payload.size())));
}

// A stand-alone status report whose header sums to 0 (byte 7 balances it).
inline Bytes ReportPacket(uint8_t stage, uint8_t status, uint16_t progress = 0, uint16_t maximum = 0) {
  Bytes p = {0x5A, stage, status, static_cast<uint8_t>(progress & 0xFF), static_cast<uint8_t>(progress >> 8),
             static_cast<uint8_t>(maximum & 0xFF), static_cast<uint8_t>(maximum >> 8), 0};
  uint8_t sum = 0;
  for (uint8_t b : p) sum = static_cast<uint8_t>(sum + b);
  p[7] = static_cast<uint8_t>(0x100 - sum);
  uint16_t crc = PacketCrc16(p.data(), 0, 7);
  p.push_back(static_cast<uint8_t>(crc & 0xFF));
  p.push_back(static_cast<uint8_t>(crc >> 8));
  return p;
}
inline Bytes Report(uint8_t stage, uint8_t status, uint16_t progress = 0, uint16_t maximum = 0) {
  return Frame(ReportPacket(stage, status, progress, maximum));
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the chip commands need of a console whose chip has 4 KB (one block, set by the
// caller): a chip chosen, an image loaded, and the PC serial numbers on from 0x1230 in
// steps of 0x10 at 0x08000100.
inline void ReadyForChipCommands(Console& c) {
  c.chip.chipSelected = true;
  c.chip.flashEnd = c.chip.flashStart + 4 * 1024 - 1;
  c.values.imageLoaded = true;
  c.controls.serialNumbersOn = true;
  c.controls.pcSerialNumbersOn = true;
  c.controls.serialAddressText = "0x08000100";
  c.controls.serialStartText[0] = "0x1230";
  c.controls.serialStepText = "0x10";
}

// A console with four fake ports, the fixed clock, the random source and the view.
struct Rig {
  Console console;
  FakePort ports[4];
  FakeClock clock;
  FakeRandom random;
  RecordingView view;
  RecordingEvents events;
  FakeLister lister;

  Rig() {
    console.view = &view;
    console.events = &events;
    console.clock = &clock;
    console.random = &random;
    console.lister = &lister;
    for (int n = 1; n <= 4; ++n) console.channel(n).port = &ports[n - 1];
  }

  ChannelState& ch(int n) { return console.channel(n); }
  FakePort& port(int n) { return ports[n - 1]; }

  // A channel whose port the search opened and probed: it waits for the answer.
  void probing(int n) {
    ch(n).connected = false;
    ch(n).probeTicks = 100;
    ports[n - 1].isOpen_ = true;
  }
  // A channel that answered the probe and waits idle.
  void connect(int n) {
    ch(n).connected = true;
    ch(n).opKind = OpKind::Idle;
    ch(n).busy = false;
    ports[n - 1].isOpen_ = true;
  }

  void feed(int n, const Bytes& bytes) { HandleReceivedData(console, n, bytes.data(), bytes.size()); }

  std::string stamped(const std::string& text) const { return "> " + clock.time + " " + text; }
  const std::vector<std::string>& log() const { return console.infoLog; }
  bool logged(const std::string& line) const {
    for (const std::string& l : console.infoLog)
      if (l == line) return true;
    return false;
  }
  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const std::string& l : console.infoLog) n += l == line;
    return n;
  }
};

}  // namespace vx::test
