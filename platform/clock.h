// The real clock of the programs.
#pragma once

#include "core/ports.h"

namespace vx {

class QtClock : public Clock {
 public:
  std::string timeText() override;  // "HH:mm:ss"
  std::string dateText() override;  // "yyyy-M-d"
  void sleepMs(int ms) override;
};

}  // namespace vx
