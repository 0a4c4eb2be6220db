// The console's own work for one 4 KB block against the block's time on the wire
// (1,000,000 baud, 8 data bits, 2 stop bits: 11 bits a byte); min, median and max of
// nine repetitions each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/rounds.h"
#include "core/console.h"
#include "core/strf.h"
#include "link/codec.h"
#include "link/packets.h"

namespace {

constexpr double kBitsPerByte = 11.0;
constexpr double kBaud = 1'000'000.0;

double WireMicros(std::size_t bytes) { return static_cast<double>(bytes) * kBitsPerByte / kBaud * 1e6; }

class SinkPort : public vx::SerialPort {
 public:
  bool open(const std::string&) override { return true; }
  void close() override {}
  bool isOpen() const override { return true; }
  bool write(const uint8_t*, std::size_t size) override {
    last = size;
    return true;
  }
  std::size_t last = 0;
};

void FillWithNoise(vx::Console& console) {
  uint32_t x = 12345;
  for (auto& b : console.images.memory) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
}

void BM_BuildAndEncodeProgramBlock(benchmark::State& state) {
  static vx::Console console;
  static bool ready = false;
  if (!ready) {
    FillWithNoise(console);
    ready = true;
  }
  SinkPort port;
  console.channel(1).port = &port;
  console.chip.flashSizeKB = 1024;
  console.channel(1).blockTotal = console.chip.flashBytes();
  uint32_t pos = 0;
  for (auto _ : state) {
    console.channel(1).blockPos = pos;
    vx::SendProgramBlock(console, 1);
    benchmark::DoNotOptimize(console.channel(1).frame.data());
    pos = (pos + vx::kDataBlockSize) % console.chip.flashBytes();
  }
  double wire = WireMicros(port.last);
  state.counters["frame_bytes"] = static_cast<double>(port.last);
  state.counters["wire_us"] = wire;
}
BENCHMARK(BM_BuildAndEncodeProgramBlock)->Apply(vx::bench::Rounds);

// Frames of read-back replies, each of other bytes: decoding the same frame over and
// over would teach the branch predictor its bytes.
struct ReplyFrames {
  static constexpr std::size_t kCount = 256;
  std::vector<std::vector<uint8_t>> frames;

  ReplyFrames() {
    uint32_t x = 99;
    std::vector<uint8_t> reply(4106);
    for (std::size_t f = 0; f < kCount; ++f) {
      for (auto& b : reply) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
      }
      reply[0] = 0x9B;
      vx::PutU16(&reply[6], 4096);
      vx::PutU16(&reply[4104], vx::PacketCrc16(reply.data(), 0, 4103));
      std::vector<uint8_t> frame(vx::EncodedFrameMax(reply.size()));
      frame.resize(vx::EncodeFrame(reply.data(), reply.size(), frame.data()));
      frames.push_back(std::move(frame));
    }
  }
};

void BM_DecodeAndCheckReadBack(benchmark::State& state) {
  static const ReplyFrames replies;
  static vx::ChannelState ch;
  std::size_t next = 0, bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t>& frame = replies.frames[next];
    next = (next + 1) % ReplyFrames::kCount;
    std::memcpy(ch.rxBuffer.data(), frame.data(), frame.size());
    ch.rxLength = static_cast<uint16_t>(frame.size());
    uint32_t count = 0;
    bool complete = vx::FrameComplete(ch.rxBuffer.data(), ch.rxLength);
    const vx::ResultCode status = vx::DecodeFrame(ch.rxBuffer.data(), ch.rxLength, ch.packet.data(), ch.packet.size(), count);
    const vx::ResultCode code = vx::CheckReply(ch.packet.data(), count);
    if (!complete || status != vx::ResultCode::Ok || code != vx::ResultCode::Ok || count != 4106) state.SkipWithError("bad decode");
    benchmark::DoNotOptimize(code);
    bytes += frame.size();
  }
  const double n = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.counters["frame_bytes"] = n;
  state.counters["wire_us"] = WireMicros(static_cast<std::size_t>(n));
}
BENCHMARK(BM_DecodeAndCheckReadBack)->Apply(vx::bench::Rounds);

// The checksum of a 4 KB block's packet (4,104 bytes), each time another block, against
// the bit-by-bit form it replaced.
uint16_t BitwiseCrc(const uint8_t* b, std::size_t n) {
  uint16_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) crc = static_cast<uint16_t>(((crc & 1) ? 0x4A12 : 0) ^ (crc >> 1) ^ b[i]);
  return crc;
}

template <bool kTable>
void BM_PacketCrc(benchmark::State& state) {
  static const ReplyFrames replies;
  std::size_t next = 0;
  for (auto _ : state) {
    const uint8_t* p = replies.frames[next].data() + 1;
    next = (next + 1) % ReplyFrames::kCount;
    benchmark::DoNotOptimize(kTable ? vx::PacketCrc16(p, 0, 4103) : BitwiseCrc(p, 4104));
  }
  state.counters["wire_us"] = WireMicros(4106 + 7);
}
BENCHMARK(BM_PacketCrc<true>)->Name("BM_PacketCrc16_table")->Apply(vx::bench::Rounds);
BENCHMARK(BM_PacketCrc<false>)->Name("BM_PacketCrc16_bitwise_reference")->Apply(vx::bench::Rounds);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Print each figure's min, median and max as microseconds, and the median as a
  // fraction of the block's wire time.
  class Reporter : public vx::bench::MinMedianMaxReporter {
   public:
    void ReportRuns(const std::vector<Run>& runs) override {
      MinMedianMaxReporter::ReportRuns(runs);
      const std::vector<Run> figures = vx::bench::MinMedianMax(runs);
      if (figures.size() != 3) return;
      auto wire = figures[1].counters.find("wire_us");
      if (wire == figures[1].counters.end()) return;
      double us[3];
      for (int i = 0; i < 3; ++i) {
        us[i] = figures[i].GetAdjustedRealTime();  // in the run's time unit
        if (figures[i].time_unit == benchmark::kNanosecond) us[i] /= 1000.0;
        else if (figures[i].time_unit == benchmark::kMillisecond) us[i] *= 1000.0;
      }
      lines_.push_back(vx::strf("%-44s %8.2f %8.2f %8.2f   %.4f %% of the block's %.0f us on the wire",
                                figures[1].run_name.str().c_str(), us[0], us[1], us[2],
                                100.0 * us[1] / wire->second.value, wire->second.value));
    }
    void Finalize() override {
      MinMedianMaxReporter::Finalize();
      std::printf("\n%-44s %8s %8s %8s   median's share\n", "us per block", "min", "median", "max");
      for (const std::string& line : lines_) std::printf("%s\n", line.c_str());
    }

   private:
    std::vector<std::string> lines_;
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
