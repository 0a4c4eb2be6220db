// A console with deterministic fakes, the helpers to make jobs and to look at
// project files byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/null_view.h"
#include "support/fakes.h"

namespace vx::test {

class SeqRandom : public Random {
 public:
  explicit SeqRandom(uint32_t seed = 1) : state_(seed) {}
  uint8_t next() override {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>((state_ >> 16) % 255u);
  }

 private:
  uint32_t state_;
};

// A console wired to the fakes (support/fakes.h). Heap-allocated: it holds the 4 MiB image.
struct Job {
  explicit Job(uint32_t seed = 1);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The chip dialog's OK for a catalogue name, then the chip button's rewrite.
  void choose(const std::string& name);
  // A name typed into the selection box over the given series and index.
  void chooseTyped(int series, int index, const std::string& text);
  // Fills the chip's flash window with a pattern and marks the image loaded.
  void fillImage(uint32_t salt);

  SeqRandom random;
  FakeClock clock;
  RecordingView view;
  Console console;
};

std::unique_ptr<Job> MakeJob(uint32_t seed = 1);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Where the stored sum of a project file lies, from its flash KB and OTP count.
std::size_t SumPosition(uint32_t flashKB, uint32_t otpBytes);
// Recomputes the stored sum after an edit that keeps the layout.
void FixSum(std::vector<uint8_t>& file, uint32_t flashKB, uint32_t otpBytes);

// Every field of the console's records, controls and images as one text, so that
// "nothing changed" is one comparison (the information log is left out).
std::string Describe(const Console& console);

}  // namespace vx::test
