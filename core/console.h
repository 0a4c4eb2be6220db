// The console: the single owner of every shared record and of the ports the logic
// talks through. Functions of the other rings take a Console& and a channel number.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/controls.h"
#include "core/ports.h"
#include "core/state.h"

namespace vx {

struct Console {
  std::array<ChannelState, 4> channels{};
  TargetChip chip;
  ProgSettings settings;
  Checksums sums;
  ConsoleValues values;
  Images images;
  Controls controls;
  std::vector<std::string> infoLog;  // the lines of the information log

  ConsoleView* view = nullptr;
  Clock* clock = nullptr;
  Random* random = nullptr;
  PortLister* lister = nullptr;

  ChannelState& channel(int n) { return channels[static_cast<std::size_t>(n - 1)]; }
  const ChannelState& channel(int n) const { return channels[static_cast<std::size_t>(n - 1)]; }

  // "> " + time of day + " " + text.
  void logInfo(const std::string& text);
  // A line without time stamp (separators, listings, totals).
  void logPlain(const std::string& text);
  void clearLog();
  uint8_t randomByte();
  std::string timeText();
  std::string dateText();

  // Notifications that tolerate a missing view.
  void gaugeChanged(int n);
  void controlsChanged();
};

inline constexpr const char* kSeparator = "...........................................";

}  // namespace vx
