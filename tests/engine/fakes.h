// The engine tests' rig over the shared fakes (support/fakes.h), the events and
// records it takes, and replies built with the real codec.
#pragma once

#include <algorithm>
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
#include "support/fakes.h"

namespace vx::test {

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
  uint32_t ngAlarm;
};

class RecordingEvents : public ChannelEventSink {
 public:
  void channelEvent(const ChannelEvent& e) override {
    seen.push_back({e.kind, e.channel, e.operation, e.command, e.ending, e.code, e.stage, e.noise, e.progress,
                    e.maximum, e.repeats, e.count, e.ok, e.ng, e.serialNumber, e.imageCrc, std::string(e.chipId),
                    std::string(e.identity), std::string(e.port), std::string(e.resultText), std::string(e.text),
                    SoundsBeep(e), e.ngAlarm});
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

// A probe reply: signature, non-zero byte 3, identity text at byte 22.
inline Bytes ProbePacket(const std::string& identity, uint8_t byte3 = 1, Bytes signature = {0xA3, 0xA5, 0x35}) {
  Bytes p = signature;
  p.push_back(byte3);
  p.resize(22, 0x11);
  p.insert(p.end(), identity.begin(), identity.end());
  p.resize(std::max<std::size_t>(p.size(), 73), 0);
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
  CountingRandom random;
  RecordingView view;
  RecordingEvents events;
  FakeLister lister;

  Rig() {
    console.view = &view;
    console.events = &events;
    console.clock = &clock;
    console.random = &random;
    console.lister = &lister;
    for (int n = 1; n <= 4; ++n) {
      console.channel(n).port = &ports[n - 1];
      ports[n - 1].opened = false;  // until the search opens it
    }
  }

  ChannelState& ch(int n) { return console.channel(n); }
  FakePort& port(int n) { return ports[n - 1]; }

  // A channel whose port the search opened and probed: it waits for the answer.
  void probing(int n) {
    ch(n).connected = false;
    ch(n).probeTicks = 100;
    ports[n - 1].opened = true;
  }
  // A channel that answered the probe and waits idle.
  void connect(int n) {
    ch(n).connected = true;
    ch(n).opKind = OpKind::Idle;
    ch(n).busy = false;
    ports[n - 1].opened = true;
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
