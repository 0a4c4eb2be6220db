// A view that shows nothing and answers every question as the operator's Cancel
// (or Abort): the base of test fakes and of the headless programs. Beside it a
// random source that gives the same bytes every run, for tests, fuzzing and benchmarks.
#pragma once

#include "core/ports.h"

namespace vx {

class NullView : public ConsoleView {
 public:
  void logAppended(const std::string&) override {}
  void logCleared() override {}
  void gaugeChanged(int) override {}
  void controlsChanged() override {}
  void flashViewRebuilt(uint32_t, uint32_t) override {}
  void flashViewCleared() override {}
  void flashRowsRefreshed(uint32_t) override {}
  void otpViewRebuilt(uint32_t, uint32_t) override {}
  void focusToolbar() override {}
  void informationBox(const std::string&) override {}
  void errorBox(const std::string&) override {}
  void messageBox(const std::string&) override {}
  CompareAnswer compareDialog(const std::string&) override { return CompareAnswer::Abort; }
  std::optional<FileChoice> chooseFile(FileDialog) override { return std::nullopt; }
  std::optional<std::string> binOffsetDialog(const std::string&) override { return std::nullopt; }
  ReadAddressAnswer readAddressDialog(const std::string&, int) override { return {}; }
  void chipDialog() override {}
  void optionByteWizard() override {}
  void aboutBox() override {}
};

// 0, 1, .., 254, then 0 again; set n to start over.
class CountingRandom : public Random {
 public:
  uint8_t next() override { return static_cast<uint8_t>(n++ % 255); }
  unsigned n = 0;
};

}  // namespace vx
