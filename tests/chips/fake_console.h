// A console wired to a recording view and a fixed clock, for the chip and file tests.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chips/catalogue.h"
#include "core/console.h"
#include "core/null_view.h"

namespace vx::testing {

class FixedClock : public Clock {
 public:
  std::string timeText() override { return "12:34:56"; }
  std::string dateText() override { return "2021-5-25"; }
};

class RecordingView : public NullView {
 public:
  std::vector<std::string> information, errors, messages;
  std::vector<std::pair<uint32_t, uint32_t>> flashRebuilds;
  std::vector<std::pair<uint32_t, uint32_t>> otpRebuilds;
  int flashClears = 0;
  int wizardOpenings = 0;
  std::function<void()> onChipDialog;
  std::deque<std::optional<FileChoice>> fileAnswers;
  std::vector<FileDialog> fileDialogs;
  std::optional<std::string> binOffsetAnswer;
  std::vector<std::string> binOffsetShown;

  void informationBox(const std::string& text) override { information.push_back(text); }
  void errorBox(const std::string& text) override { errors.push_back(text); }
  void messageBox(const std::string& text) override { messages.push_back(text); }
  void flashViewRebuilt(uint32_t first, uint32_t last) override { flashRebuilds.emplace_back(first, last); }
  void flashViewCleared() override { ++flashClears; }
  void otpViewRebuilt(uint32_t base, uint32_t rows) override { otpRebuilds.emplace_back(base, rows); }
  void chipDialog() override {
    if (onChipDialog) onChipDialog();
  }
  void optionByteWizard() override { ++wizardOpenings; }
  std::optional<FileChoice> chooseFile(FileDialog dialog) override {
    fileDialogs.push_back(dialog);
    if (fileAnswers.empty()) return std::nullopt;
    auto answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
  }
  std::optional<std::string> binOffsetDialog(const std::string& shown) override {
    binOffsetShown.push_back(shown);
    return binOffsetAnswer;
  }
};

struct FakeConsole {
  FixedClock clock;
  RecordingView view;
  Console console;

  FakeConsole() {
    console.view = &view;
    console.clock = &clock;
  }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  bool logHas(const std::string& line) const {
    for (const auto& l : console.infoLog) {
      if (l == line) return true;
    }
    return false;
  }
  bool logContains(const std::string& part) const {
    for (const auto& l : console.infoLog) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// The operator's way: the chip button, the dialog on series and chip, OK.
inline void ChooseChipInDialog(FakeConsole& fake, int series, int chip) {
  ChipSelectModel dialog(fake.console);
  fake.view.onChipDialog = [&] {
    dialog.Open();
    dialog.ChooseSeries(series);
    dialog.ChooseChipAt(chip);
    dialog.Confirm();
  };
  OpenChipDialog(fake.console);
  fake.view.onChipDialog = nullptr;
}

inline void ChooseChipInDialog(FakeConsole& fake, const std::string& name) {
  const auto found = FindChip(name);
  ChooseChipInDialog(fake, found ? found->first : -1, found ? found->second : -1);
}

}  // namespace vx::testing
