// A console wired to the shared recording view and fixed clock (support/fakes.h),
// for the chip and file tests.
#pragma once

#include <string>
#include <vector>

#include "chips/catalogue.h"
#include "core/console.h"
#include "core/null_view.h"
#include "support/fakes.h"

namespace vx::testing {

using test::FakeClock;
using test::RecordingView;

struct FakeConsole {
  FakeClock clock{"12:34:56", "2021-5-25"};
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
