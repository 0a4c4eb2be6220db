// The fakes the test folders share: a port that records what is written to it, a
// clock that always says the same time, a port list, and a view that records every
// box, dialog and notification it is shown and answers from what the test set up.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/null_view.h"
#include "core/ports.h"

namespace vx::test {

using Bytes = std::vector<uint8_t>;

// The packet a written frame carried, decoded with the real codec (CRC included);
// empty when it does not decode.
Bytes Unframe(const Bytes& frame);

// A stand-alone status report whose header sums to 0 (byte 7 balances it), CRC after it.
Bytes ReportPacket(uint8_t stage, uint8_t status, uint16_t progress = 0, uint16_t maximum = 0);

class FakePort : public SerialPort {
 public:
  bool open(const std::string& name) override;
  std::optional<RefusedPort> openFailure() const override;
  void close() override;
  bool isOpen() const override { return opened; }
  // Only an open port takes bytes; nothing is kept of a refused write.
  bool write(const uint8_t* data, std::size_t size) override;

  Bytes packet(std::size_t i) const { return Unframe(written.at(i)); }
  Bytes lastPacket() const { return packet(written.size() - 1); }

  bool opened = true;
  std::optional<PortRefusal> refusal;  // open() fails for this reason
  int closes = 0;
  std::vector<std::string> openedAs;  // every name it was opened as, the refused ones too
  std::vector<Bytes> written;         // every frame, as written
};

class FakeClock : public Clock {
 public:
  FakeClock() = default;
  FakeClock(std::string timeOfDay, std::string day) : time(std::move(timeOfDay)), date(std::move(day)) {}
  std::string timeText() override { return time; }
  std::string dateText() override { return date; }
  void sleepMs(int ms) override;

  std::string time = "10:20:30";
  std::string date = "2021-5-25";
  std::vector<int> sleeps;
  std::function<void()> onSleep;  // sees the state while the console waits
};

class FakeLister : public PortLister {
 public:
  std::vector<std::string> listPorts() override;
  std::vector<RefusedPort> refusedPorts() override { return refused; }

  std::vector<std::string> ports;
  std::vector<RefusedPort> refused;
  int calls = 0;
  std::function<void()> onList;  // runs while the console lists the ports
};

class RecordingView : public NullView {
 public:
  void informationBox(const std::string& text) override;
  void errorBox(const std::string& text) override;
  void messageBox(const std::string& text) override;
  void portProblem(const std::string& text) override { problems.push_back(text); }
  void focusToolbar() override { ++focusCalls; }
  void controlsChanged() override { ++controlsCalls; }
  void gaugeChanged(int channel) override { gaugeChanges.push_back(channel); }
  void flashViewRebuilt(uint32_t first, uint32_t last) override { flashRebuilds.emplace_back(first, last); }
  void flashViewCleared() override { ++flashClears; }
  void flashRowsRefreshed(uint32_t offset) override { refreshedRows.push_back(offset); }
  void otpViewRebuilt(uint32_t base, uint32_t rows) override { otpRebuilds.emplace_back(base, rows); }
  CompareAnswer compareDialog(const std::string& text) override;
  std::optional<FileChoice> chooseFile(FileDialog dialog) override;
  std::optional<std::string> binOffsetDialog(const std::string& shown) override;
  ReadAddressAnswer readAddressDialog(const std::string& addressText, int length) override;
  void chipDialog() override;
  void optionByteWizard() override { ++wizardOpenings; }

  // The boxes: each kind, and all of them in the order shown.
  std::vector<std::string> information, errors, messages, boxes;
  std::vector<std::string> problems;
  int focusCalls = 0;
  int controlsCalls = 0;
  std::vector<int> gaugeChanges;
  std::vector<std::pair<uint32_t, uint32_t>> flashRebuilds, otpRebuilds;
  int flashClears = 0;
  std::vector<uint32_t> refreshedRows;
  int wizardOpenings = 0;

  // The compare dialog: its texts; it answers from compareAnswers, then compareAnswer.
  std::vector<std::string> compareTexts;
  std::deque<CompareAnswer> compareAnswers;
  CompareAnswer compareAnswer = CompareAnswer::Abort;
  std::function<void()> whileCompareOpen;  // events the window delivers while it is up

  // The file dialog: answers from fileAnswers, then fileAnswer.
  std::vector<FileDialog> fileDialogs;
  std::deque<std::optional<FileChoice>> fileAnswers;
  std::optional<FileChoice> fileAnswer;

  std::vector<std::string> binOffsetShown;
  std::optional<std::string> binOffsetAnswer;

  struct AddressDialog {
    std::string address;
    int length;
  };
  std::vector<AddressDialog> addressDialogs;
  ReadAddressAnswer readAddress;
  std::function<void()> whileAddressOpen;  // what happens while the modal dialog is open

  std::function<void()> onChipDialog;  // the operator's doing in the chip dialog
};

}  // namespace vx::test
