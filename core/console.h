// The console: the single owner of every shared record and of the ports the logic
// talks through. Functions of the other rings take a Console& and a channel number.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/controls.h"
#include "core/language.h"
#include "core/ports.h"
#include "core/state.h"
#include "core/texts.h"

namespace vx {

// The information log in memory keeps its last lines only: a long shift, or a unit
// sending noise, must not grow it without end. Every line also goes to the log store
// (a file the engine writes as the run goes), from which the exit log and the
// summary files are made.
inline constexpr std::size_t kLogKeptLines = 5000;
inline constexpr std::size_t kLogTrimLines = 500;  // dropped at once, oldest first

// Every line of the run, in order, kept outside memory.
class LogStore {
 public:
  virtual ~LogStore() = default;
  virtual void append(const std::string& line) = 0;
  // The position after the last line appended.
  virtual uint64_t end() = 0;
  // The lines from position from up to the end, each ended by CR LF. Returns "" or
  // the reason (also when the store failed to keep a line before).
  virtual std::string textSince(uint64_t from, std::string& text) = 0;
};

struct Console {
  std::array<ChannelState, 4> channels{};
  TargetChip chip;
  ProgSettings settings;
  Checksums sums;
  ConsoleValues values;
  Images images;
  Controls controls;
  std::vector<std::string> infoLog;  // the last lines of the information log (kLogKeptLines)
  uint64_t linesLogged = 0;          // every line of the run, cleared and dropped ones too
  std::unique_ptr<LogStore> logStore;

  ConsoleView* view = nullptr;
  Clock* clock = nullptr;
  Random* random = nullptr;
  PortLister* lister = nullptr;
  RecordSink* records = nullptr;  // the production records; none: nothing is recorded
  ChannelEventSink* events = nullptr;  // the program's consumer of the channel events

  // The language of everything the domain writes from now on; the lines already in
  // the log stay as they were written. A change turns the captions the domain owns
  // (the chip prompt, the status panels' labels, the port list's prompt) at once.
  Language language = kDefaultLanguage;
  void setLanguage(Language chosen);
  // A text of the catalogue in the current language, or its format filled in.
  const char* text(Text id) const { return TextIn(language, id); }
  template <typename... Args>
  std::string format(Text id, Args... args) const {
    return FormatIn(language, id, args...);
  }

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
  int64_t utcMs();

  // The event of channel n as its state says: the step under way (opKind), the
  // command of the open operation, the port and the bar.
  ChannelEvent eventOf(int n, EventKind kind) const;
  // Hands the event to the program's sink. The events that open or close a production
  // record (started, ended, report) go through the engine's Emit (engine/events.h),
  // which gives them to the records first.
  void channelEvent(const ChannelEvent& event);

  // Notifications that tolerate a missing view. A change of the bar of a busy channel
  // is also a progress event.
  void gaugeChanged(int n);
  void controlsChanged();
};

inline constexpr const char* kSeparator = "...........................................";

}  // namespace vx
