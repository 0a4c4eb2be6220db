// Fakes for the command tests: ports that record what is written, a fixed clock,
// a view that records the boxes and notifications it is shown.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/null_view.h"

namespace vx::testing {

using Bytes = std::vector<uint8_t>;

class FakePort : public SerialPort {
 public:
  bool open(const std::string& name) override {
    openedAs = name;
    opened = true;
    return true;
  }
  void close() override {
    opened = false;
    ++closes;
  }
  bool isOpen() const override { return opened; }
  bool write(const uint8_t* data, std::size_t size) override {
    if (!opened) return false;
    frames.emplace_back(data, data + size);
    return true;
  }

  bool opened = true;
  int closes = 0;
  std::string openedAs;
  std::vector<Bytes> frames;
};

class FakeClock : public Clock {
 public:
  std::string timeText() override { return time; }
  std::string dateText() override { return date; }
  std::string time = "12:00:00";
  std::string date = "2021-5-25";
};

class FixedRandom : public Random {
 public:
  uint8_t next() override { return 0x11; }
};

class FakeLister : public PortLister {
 public:
  std::vector<std::string> listPorts() override {
    ++calls;
    if (onList) onList();
    return ports;
  }
  std::vector<std::string> ports;
  int calls = 0;
  std::function<void()> onList;
};

class FakeView : public NullView {
 public:
  void informationBox(const std::string& text) override { infos.push_back(text); }
  void errorBox(const std::string& text) override { errors.push_back(text); }
  void messageBox(const std::string& text) override { messages.push_back(text); }
  void focusToolbar() override { ++focusCalls; }
  void controlsChanged() override { ++controlsCalls; }
  void gaugeChanged(int channel) override { gauges.push_back(channel); }
  void flashRowsRefreshed(uint32_t offset) override { refreshedRows.push_back(offset); }
  ReadAddressAnswer readAddressDialog(const std::string& addressText, int length) override {
    dialogShown.push_back({addressText, length});
    if (duringDialog) duringDialog();
    return answer;
  }

  std::vector<std::string> infos, errors, messages;
  int focusCalls = 0;
  int controlsCalls = 0;
  std::vector<int> gauges;
  std::vector<uint32_t> refreshedRows;
  struct Shown {
    std::string address;
    int length;
  };
  std::vector<Shown> dialogShown;
  ReadAddressAnswer answer;
  std::function<void()> duringDialog;  // what happens while the modal dialog is open
};

// The packet a written frame carried (CRC included); empty when it does not decode.
Bytes Unframe(const Bytes& frame);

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
    view = FakeView{};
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
    for (const FakePort& p : ports) n += static_cast<int>(p.frames.size());
    return n;
  }

  Console console;
  FakeView view;
  FakeClock clock;
  FixedRandom random;
  FakePort ports[4];

 private:
  uint16_t startKB_;
  uint8_t seriesCode_;
};

}  // namespace vx::testing
