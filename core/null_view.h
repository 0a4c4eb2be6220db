// A view that shows nothing and answers every question as the operator's Cancel
// (or Abort): the base of test fakes and of the headless programs.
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
  void beep() override {}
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

}  // namespace vx
