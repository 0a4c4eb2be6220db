// vexlonart-cli: the console's engine without a window. This part holds what does not
// need the event loop: the command line, the commands' table, what became of each
// channel (read from the information log the engine writes), the JSON report and
// the exit status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cmdline/cmdline.h"
#include "core/console.h"
#include "engine/commands.h"

namespace vx::cli {

inline constexpr int kExitOk = 0;         // every started channel succeeded
inline constexpr int kExitFailed = 1;     // a channel failed or timed out (or NG during --watch)
inline constexpr int kExitNoChannel = 2;  // no channel could start
inline constexpr int kExitProject = 3;    // the project does not load
inline constexpr int kExitUsage = cmdline::kUsageStatus;

// How long the search waits for the probe replies of the ports it opened.
inline constexpr int kProbeWaitMs = 1000;

enum class CliCommand {
  Auto,
  Download,
  BlankCheck,
  Erase,
  Program,
  Verify,
  WriteOptionBytes,
  ReadOptionBytes,
  ReadChipId,
  WriteOtp,
  Search,
  Watch,  // no command: --watch on its own
};

const char* CommandName(CliCommand command);
std::optional<CliCommand> CommandByName(const std::string& name);
// Runs the window's command of that name (not Search or Watch).
CommandResult RunCommand(Console& console, CliCommand command);
// Whether the command needs a project (everything that works on chips).
bool NeedsProject(CliCommand command);

struct Options {
  std::optional<std::vector<std::string>> ports;  // --ports: items 0..3 in this order
  std::string project;
  CliCommand command = CliCommand::Watch;
  std::optional<uint32_t> watch;  // --watch N
  std::string report;             // --report FILE.json
};

struct ParsedArgs {
  cmdline::Parsed::Ask ask = cmdline::Parsed::Ask::Run;  // Help and Version: say it and stop
  Options options;
  std::string error;  // not empty: bad usage, with the reason
};

// The program's name, its options and its --help text.
const cmdline::Program& Program();
ParsedArgs ParseArgs(const std::vector<std::string>& args);

enum class Outcome { NotStarted, Running, Ok, Failed, TimedOut };
const char* OutcomeName(Outcome outcome);  // "ok", "failed", "timed out", "not started"

struct ChannelRecord {
  std::string port;
  std::string identity;
  bool found = false;  // the probe reply was accepted
  Outcome outcome = Outcome::NotStarted;
  std::string lastText;  // the last log text about this channel since the command began
  bool timeoutLogged = false;
  uint32_t ok = 0, ng = 0;  // stand-alone reports counted during --watch
};

// Follows the information log: which channel a line is about, the identities found,
// the last text of each channel and its time-out line.
class Tracker {
 public:
  void line(const std::string& logLine);
  // From now on the texts belong to the command: earlier texts are forgotten. Once a
  // channel has ended (ok, failed, timed out) its text is its result and stays.
  void beginCommand();
  // From now on the texts follow the programmers' own reports (--watch).
  void beginWatch();
  ChannelRecord& channel(int n) { return records_[static_cast<std::size_t>(n - 1)]; }
  const ChannelRecord& channel(int n) const { return records_[static_cast<std::size_t>(n - 1)]; }

 private:
  std::array<ChannelRecord, 4> records_{};
  bool watching_ = false;
};

// The channel a log text (without its time stamp) is about, 0 for none.
int ChannelOfText(const std::string& text);
// The text of a time-stamped line "> HH:mm:ss text", nullopt for a plain line.
std::optional<std::string> TimedText(const std::string& logLine);

// Settles each started channel after it went idle: ok (blue bar), timed out (its
// time-out text was logged) or failed.
void SettleChannel(const Console& console, int n, ChannelRecord& record);

// The exit status of a run.
int ExitStatus(CliCommand command, const std::array<ChannelRecord, 4>& records, bool watched);

// One record per channel.
std::string ReportJson(CliCommand command, const std::array<ChannelRecord, 4>& records, bool watched);

// JSON string literal of UTF-8 text.
std::string JsonString(const std::string& text);

}  // namespace vx::cli
