// The random source of the programs (pads, keys and filler bytes): one generator per
// program, seeded from the system's entropy on its first draw, so two runs draw
// different bytes and a run that draws none (vexlonart-tool sums) asks for no entropy.
#pragma once

#include <random>

#include "core/ports.h"

namespace vx {

class SystemRandom : public Random {
 public:
  uint8_t next() override;  // 0..254

 private:
  bool seeded_ = false;
  std::mt19937 engine_;
  std::uniform_int_distribution<int> range_{0, 254};
};

}  // namespace vx
