// vexlonart-cli: the console's engine without a window. This part holds what does not
// need the event loop: the command line, the commands' table, what became of each
// channel (from the engine's channel events), the JSON report and the exit status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/cmdline/cmdline.h"
#include "core/console.h"
#include "core/text.h"
#include "engine/commands.h"

namespace vx::cli {

inline constexpr int kExitOk = 0;         // every started channel succeeded
inline constexpr int kExitFailed = 1;     // a channel failed, timed out or hung up, an NG report, a port
                                          // or programmer missing
inline constexpr int kExitNoChannel = 2;  // no channel could start
inline constexpr int kExitProject = 3;    // the project does not load, or does not offer the command
inline constexpr int kExitWriteFailed = 4;  // the report, the events, the exit log or the output could not be written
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
  std::optional<uint32_t> watch;   // --watch N
  std::optional<uint32_t> expect;  // --expect N
  std::optional<uint32_t> ngAlarm;  // --ng-alarm K: K NG chips in a row on one channel
  std::string report;              // --report FILE.json
  std::string events;              // --events FILE, "-" for standard output
  std::string records;             // --records URL|FILE: where the production records go
  // --station, --lot, --operator, --keep-days for the records; nullopt: not given.
  std::optional<std::string> station, lot, operatorName, keepDays;
  Language language = kDefaultLanguage;  // --language, else VEXLONART_LANGUAGE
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
  // Why a port named with --ports holds no programmer: it cannot be opened, or nothing
  // answered the probe. A failure of the run; the channel itself never started.
  std::string portFailure;
  Outcome outcome = Outcome::NotStarted;
  std::string lastText;  // the last log text about this channel since the command began
  std::string latestText;  // the last log text about it at all (a hang-up's line)
  bool listening = false;      // --watch: its stand-alone reports count
  bool hungUp = false;
  uint32_t ok = 0, ng = 0;  // stand-alone reports counted while listening
  std::vector<uint32_t> ngAlarms;  // --ng-alarm: each alarm the channel raised, its NG chips in a row
  uint16_t progress = 0, maximum = 0;  // its bar, as the last event left it
};

// Follows the channel events: the identities found, how each operation the command
// started ended, the last text of each channel, the reports the watch listens to.
class Tracker : public ChannelEventSink {
 public:
  void channelEvent(const ChannelEvent& event) override;
  // From now on the texts belong to the command: earlier texts are forgotten. Once a
  // channel has ended (ok, failed, timed out) its text is its result and stays. The
  // unit's own reports are the text only of a channel the watch listens to.
  void beginCommand();
  // --watch after download: each unit is listened to from the moment its download
  // succeeded.
  void listenAfterDownload() { listenAfterDownload_ = true; }
  ChannelRecord& channel(int n) { return records_[static_cast<std::size_t>(n - 1)]; }
  const ChannelRecord& channel(int n) const { return records_[static_cast<std::size_t>(n - 1)]; }
  const std::array<ChannelRecord, 4>& channels() const { return records_; }

 private:
  std::array<ChannelRecord, 4> records_{};
  bool listenAfterDownload_ = false;
};

// Completion reports counted over the listening channels.
uint64_t Completions(const std::array<ChannelRecord, 4>& records);
// Whether a listening channel's unit is still there.
bool AnyListening(const std::array<ChannelRecord, 4>& records);
// Whether a channel the command started is still at work.
bool AnyRunning(const std::array<ChannelRecord, 4>& records);

// Why the command cannot run on this project, as the window does not offer it ("" when it can).
std::string CommandRefusal(const Console& console, CliCommand command);

struct RunSummary {
  CliCommand command = CliCommand::Watch;
  std::array<ChannelRecord, 4> channels{};
  bool watched = false;
  std::optional<uint32_t> expected;  // --expect
  std::optional<uint32_t> ngAlarm;   // --ng-alarm
};

int FoundCount(const std::array<ChannelRecord, 4>& records);
// "N programmers expected, M found" when the search found fewer than --expect, else "".
std::string ExpectShortfall(const RunSummary& run);

// The exit status of a run (without the write failures, which replace it).
int ExitStatus(const RunSummary& run);

// One record per channel.
std::string ReportJson(const RunSummary& run);

// The one progress line shown on a terminal: each channel that has a programmer,
// with its bar in per cent while it runs, its result once it has ended, and its
// counts while the watch listens.
std::string ProgressText(const std::array<ChannelRecord, 4>& records);


}  // namespace vx::cli
