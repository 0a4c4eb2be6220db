// The simulator's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cmdline/cmdline.h"
#include "sim/unit.h"

namespace vx::sim {

struct SimOptions {
  std::vector<UnitConfig> units;  // one per unit, numbered 1..N
  bool pace = false;
  bool quiet = false;
  cmdline::Parsed::Ask ask = cmdline::Parsed::Ask::Run;  // Help and Version: say it and stop
  std::string portDir;  // empty: the default directory
};

// Parses argv[1..argc-1]. On a mistake returns nullopt and puts the reason in error.
std::optional<SimOptions> ParseOptions(int argc, const char* const* argv, std::string& error);

// The program's name, its options and its --help text.
const cmdline::Program& Program();

// Decimal or 0x-prefixed hexadecimal, at most max.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max);

}  // namespace vx::sim
