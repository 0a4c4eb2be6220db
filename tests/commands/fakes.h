// The command tests' rig over the shared fakes (support/fakes.h): four connected
// channels, a chosen chip and an image.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/null_view.h"
#include "support/fakes.h"

namespace vx::testing {

using test::Bytes;
using test::FakeClock;
using test::FakeLister;
using test::FakePort;
using test::RecordingView;
using test::Unframe;

class FixedRandom : public Random {
 public:
  uint8_t next() override { return 0x11; }
};

// A console with four connected idle channels on fake ports and a chosen chip of
// startKB with an image loaded: the starting point of every command test.
class CommandRig : public ::testing::Test {
 protected:
  explicit CommandRig(uint16_t startKB, uint8_t seriesCode = 0) : startKB_(startKB), seriesCode_(seriesCode) {}

  void SetUp() override {
    console.view = &view;
    console.clock = &clock;
    console.random = &random;
    for (int n = 1; n <= 4; ++n) {
      ChannelState& ch = console.channel(n);
      ch.port = &ports[n - 1];
      ch.connected = true;
      ch.opKind = OpKind::Idle;
    }
    SelectChip(startKB_);
    console.values.imageLoaded = true;
  }

  // A fresh console with the same set-up, for each row of a table.
  void Reset() {
    console = Console{};
    view = RecordingView{};
    for (FakePort& p : ports) p = FakePort{};
    SetUp();
  }

  void SelectChip(uint16_t kb) {
    TargetChip& chip = console.chip;
    chip.chipSelected = true;
    chip.familyCode = 0x2E;
    chip.seriesCode = seriesCode_;
    chip.flashSizeKB = kb;
    chip.savedFlashKB = kb;
    chip.sectorCount = kb;
    chip.flashStart = kDefaultFlashStart;
    chip.flashEnd = kDefaultFlashStart + kb * 1024u - 1u;
    chip.rangeStart = chip.flashStart;
    chip.rangeEnd = chip.flashEnd;
  }

  int Writes() const {
    int n = 0;
    for (const FakePort& p : ports) n += static_cast<int>(p.written.size());
    return n;
  }

  Console console;
  RecordingView view;
  FakeClock clock{"12:00:00", "2021-5-25"};
  FixedRandom random;
  FakePort ports[4];

 private:
  uint16_t startKB_;
  uint8_t seriesCode_;
};

}  // namespace vx::testing
