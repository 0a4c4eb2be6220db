/*
 * Turns device entropy into a Mersenne Twister's seed, then maps its output to bytes.
 */
#include "core/system_random.h"

#include <array>

namespace vx {

uint8_t SystemRandom::next() {
  if (!seeded_) {
    std::random_device device;
    // As many words as the engine's state holds: 624.
    std::array<std::random_device::result_type, std::mt19937::state_size> words;
    for (auto& w : words) w = device();
    std::seed_seq seed(words.begin(), words.end());
    engine_.seed(seed);
    seeded_ = true;
  }
  return static_cast<uint8_t>(range_(engine_));
}

}  // namespace vx
