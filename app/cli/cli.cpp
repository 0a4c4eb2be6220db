/*
 * Turns the command line into checked options, keeps one record per channel from the engine's
 * events, and derives the report, the progress line and the exit status from those records. One
 * table ties each command word to its enumerator and to the console function that runs it, so
 * parsing, running and reporting share the same names. ParseArgs decides whether a run may happen
 * at all; the Tracker then changes its four records event by event. The functions after it only
 * read such records, so they can be called at any point, but ExitStatus and ReportJson describe a
 * finished run.
 */
#include "cli.h"

#include <cstdio>

#include "core/strf.h"
#include "link/protocol.h"

namespace vx::cli {

namespace {

// A null run marks an entry that has a name but no console function: CommandByName and RunCommand
// both pass over it.
struct CommandEntry {
  CliCommand command;
  const char* name;
  CommandResult (*run)(Console&);
};

// Each lookup goes by enumerator or by word, so the order of the rows has no effect. A new
// enumerator needs a row here, or CommandName gives "" for it and its word is rejected as unknown.
const CommandEntry kCommands[] = {
    {CliCommand::Auto, "auto", RunAuto},
    {CliCommand::Download, "download", RunDownload},
    {CliCommand::BlankCheck, "blank-check", RunBlankCheck},
    {CliCommand::Erase, "erase", RunErase},
    {CliCommand::Program, "program", RunProgram},
    {CliCommand::Verify, "verify", RunVerify},
    {CliCommand::WriteOptionBytes, "write-option-bytes", RunWriteOptionBytes},
    {CliCommand::ReadOptionBytes, "read-option-bytes", RunReadOptionBytes},
    {CliCommand::ReadChipId, "read-chip-id", RunReadChipId},
    {CliCommand::WriteOtp, "write-otp", RunWriteOtp},
    {CliCommand::Search, "search", nullptr},
    {CliCommand::Watch, "watch", nullptr},
};

// "1,2, 3" -> {"1", "2", "3"}; empty items are an error.
std::optional<std::vector<std::string>> SplitPorts(const std::string& text) {
  // Tracing "1,2, 3": commas are found at 1 and 3, which gives "1" and "2"; the third search finds
  // none, so the rest " 3" is trimmed to "3" and ends the loop. Only spaces at the ends are
  // removed; those inside a name stay.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    // This also refuses an empty text and a trailing comma: after "1," start equals the length,
    // where substr still works and returns an empty item.
    if (item.empty()) return std::nullopt;
    out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

// Returns "" for a value without a row. Rows with a null run count here, because reports and
// messages name Search and Watch too.
const char* CommandName(CliCommand command) {
  for (const CommandEntry& e : kCommands)
    if (e.command == command) return e.name;
  return "";
}

// The loop accepts only rows with a function, so "search" is let in by hand afterwards. "watch"
// stays an unknown word: that mode is chosen by the --watch option alone.
std::optional<CliCommand> CommandByName(const std::string& name) {
  for (const CommandEntry& e : kCommands)
    if (e.run && name == e.name) return e.command;
  if (name == "search") return CliCommand::Search;
  return std::nullopt;
}

// Search and Watch match no runnable row and give a value-initialized result without touching the
// console.
CommandResult RunCommand(Console& console, CliCommand command) {
  for (const CommandEntry& e : kCommands)
    if (e.command == command && e.run) return e.run(console);
  return {};
}

// Written as a list of exceptions, so a newly added command needs a project unless it is named
// here.
bool NeedsProject(CliCommand command) { return command != CliCommand::Search && command != CliCommand::Watch; }

// Built on the first call and kept until the process ends, so the returned reference stays valid.
// The long option names in this table must match the strings ParseArgs passes to has() and
// value().
const cmdline::Program& Program() {
  static const cmdline::Program program{
      "vexlonart-cli",
      {"[-p P1,P2,...] --project JOB.prj COMMAND [-r FILE.json] [--events FILE]",
       "[-p P1,P2,...] --project JOB.prj download --watch N [-r FILE.json] [--events FILE]",
       "[-p P1,P2,...] --watch N [-r FILE.json] [--events FILE]", "[-p P1,P2,...] search",
       "records [FILTER]... [--after N] | --summary | --set-aside | --migrate (see records --help)"},
      R"(Runs one command of the console on every programmer found, without a window:
finds the programmers as the console does, loads the project as "Load From
Project File" does, runs the command exactly as its button does and waits until
every channel that started has ended, by its reply or by its time-out.

Commands:
  auto                 blank check, erase when needed, program, verify, option bytes
  download             store image and configuration in the programmers
  blank-check          check that the chips are blank
  erase                erase the chips
  program              program the image
  verify               compare the chips with the image
  write-option-bytes   write the option bytes of the project
  read-option-bytes    read the option bytes back into the log
  read-chip-id         log each chip's unique ID
  write-otp            program the OTP data
  search               find and list the programmers, then stop
  records              print the production records (see records --help)
)",
      {
          {"ports", 'p', "P1,P2,...",
           "use these ports, in this order, as channels 1 to 4 instead\n"
           "of searching (device paths such as /dev/ttyACM0); a port\n"
           "that cannot be opened or does not answer is a failure"},
          {"expect", 0, "N",
           "N programmers (1 to 4) must answer the search: fewer is\n"
           "a failure (status 1, or 2 when none answered)"},
          {"project", 0, "JOB.prj", "the project file: chip, settings, option bytes and image"},
          {"watch", 0, "N",
           "after download, or on its own: listen to the programmers'\n"
           "own reports until N chips have completed, or until Ctrl+C"},
          cmdline::kNgAlarmOption,
          {"report", 'r', "FILE.json",
           "write one record per channel at the end: port, identity,\n"
           "command, result, last result text (and OK/NG with --watch);\n"
           "with --ng-alarm also the alarms"},
          {"events", 0, "FILE",
           "append every channel event to FILE as it happens, one JSON\n"
           "object per line (- for standard output; the log lines then\n"
           "go to standard error)"},
          cmdline::kRecordsOption,
          cmdline::kStationOption,
          cmdline::kLotOption,
          cmdline::kOperatorOption,
          cmdline::kKeepDaysOption,
          cmdline::kLanguageOption,
      },
      R"(Output: every line of the console's information log goes to standard output with
its time stamp (to standard error with --events -); the console's message boxes
go to standard error. On a terminal, standard error also shows one line with each
channel's progress while the run goes on. The exit log is written to Log/ under
the working directory as the console writes it, under a new name when one from
the same second exists. The log, the console's messages and the texts of the
report, the events and the records are in the language --language chooses
(VEXLONART_LANGUAGE when it is not given; a locale never changes it); the JSON
keys and values, the records' result codes and the exit status are the same in
both.

Exit status:
  0   every channel that started succeeded (with --watch: no NG report)
  1   a channel failed, timed out or hung up; an NG report came; a port of
      --ports or a programmer of --expect is missing
  2   no channel could start (the console's message is on standard error)
  3   the project does not load (the reader's message is on standard error),
      or it does not offer the command (write-otp without OTP data)
  4   the report, the events, the exit log, standard output or the production
      records could not be written (the reason is on standard error), whatever else the run did;
      records kept in records.sqlite while a server did not answer are forwarded
      by a later run; when no record can be stored at all, no channel is started
  64  bad usage

Examples:
  vexlonart-cli search
  vexlonart-cli --project job.prj auto
  vexlonart-cli -p /dev/ttyACM0,/dev/ttyACM1 --project job.prj blank-check
  vexlonart-cli --project job.prj download --watch 500 -r run.json
  vexlonart-cli --project job.prj download --watch 500 --events run.jsonl
  vexlonart-cli --project job.prj download --watch 500 --ng-alarm 5 -r run.json
  vexlonart-cli --watch 100
)"};
  return program;
}

// Lets cmdline::Parse split the arguments by the Program() table, then checks the values, the
// command word and finally how they combine. On bad usage the options may be only partly filled,
// so the caller must look at ask before using them.
ParsedArgs ParseArgs(const std::vector<std::string>& args) {
  ParsedArgs p;
  Options& o = p.options;
  const cmdline::Parsed parsed = cmdline::Parse(Program(), args);
  p.ask = parsed.ask;
  p.error = parsed.error;
  // Help, version and usage errors found by the parser leave here with the default options; no
  // value is checked for them.
  if (parsed.ask != cmdline::Parsed::Ask::Run) return p;
  const cmdline::Args& a = parsed.args;

  // The option checks are independent of each other, not a chain: when several values are bad, the
  // last failing check decides the message.
  if (a.has("ports")) {
    o.ports = SplitPorts(a.value("ports"));
    if (!o.ports || o.ports->size() > 4) p.error = "--ports takes one to four port names separated by commas";
  }
  if (a.has("project")) {
    o.project = a.value("project");
    if (o.project.empty()) p.error = "--project needs a file name";
  }
  if (a.has("watch")) {
    // The upper limit is below 2^32, so an accepted count fits the uint32_t that holds it.
    o.watch = cmdline::ParseCount(a.value("watch"), 999999999);
    if (!o.watch) p.error = "--watch takes a count of completion reports from 1 to 999999999";
  }
  if (a.has("expect")) {
    o.expect = cmdline::ParseCount(a.value("expect"), 4);
    if (!o.expect) p.error = "--expect takes a number of programmers from 1 to 4";
  }
  if (a.has("ng-alarm")) {
    o.ngAlarm = cmdline::ParseNgAlarm(a.value("ng-alarm"));
    if (!o.ngAlarm) p.error = cmdline::kNgAlarmBadValue;
  }
  if (a.has("report")) {
    o.report = a.value("report");
    if (o.report.empty()) p.error = "--report needs a file name";
  }
  if (a.has("events")) {
    o.events = a.value("events");
    if (o.events.empty()) p.error = "--events needs a file name, or - for standard output";
  }
  if (a.has("records")) {
    o.records = a.value("records");
    if (o.records.empty()) p.error = cmdline::kRecordsNeedsValue;
  }
  // Only the first element spells out its type; the compiler takes the list's type from it and
  // converts the braced pairs. The values are stored as given, even when empty, so that "given but
  // empty" stays distinct from nullopt.
  for (const auto& [name, field] : {std::pair<const char*, std::optional<std::string>*>{"station", &o.station},
                                    {"lot", &o.lot},
                                    {"operator", &o.operatorName},
                                    {"keep-days", &o.keepDays}})
    if (a.has(name)) *field = a.value(name);
  std::string why;
  // Not guarded by has(), because a language must be settled even when the option is absent. A
  // failure here replaces the reason of an earlier check.
  if (const std::optional<Language> language = cmdline::ChosenLanguage(a, why)) {
    o.language = *language;
  } else {
    p.error = why;
  }
  // Command words are read only while there is no error, so a bad option value is reported before
  // a bad word. "auto verify" ends as "more than one command: auto and verify".
  bool haveCommand = false;
  for (const std::string& word : a.operands) {
    if (!p.error.empty()) break;
    if (haveCommand) {
      p.error = "more than one command: " + std::string(CommandName(o.command)) + " and " + word;
    } else if (auto c = CommandByName(word)) {
      o.command = *c;
      haveCommand = true;
    } else {
      p.error = "unknown command " + word;
    }
  }
  // The order decides which message wins. "--watch 100" alone passes: the command keeps its
  // default Watch, which needs no project. "--watch 5 search" fails the second test, and
  // "download" without a project reaches the third.
  if (p.error.empty()) {
    if (!haveCommand && !o.watch) {
      p.error = "no command given";
    } else if (o.watch && haveCommand && o.command != CliCommand::Download) {
      p.error = "--watch goes with download or stands alone";
    } else if (NeedsProject(o.command) && o.project.empty()) {
      p.error = std::string(CommandName(o.command)) + " needs --project JOB.prj";
    }
  }
  // Any reason found above turns the request into BadUsage, so the caller can branch on ask alone.
  if (!p.error.empty()) p.ask = cmdline::Parsed::Ask::BadUsage;
  return p;
}

// Running has no word of its own and shares "not started"; ProgressText handles a running channel
// before it asks for a name.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok:
      return "ok";
    case Outcome::Failed:
      return "failed";
    case Outcome::TimedOut:
      return "timed out";
    case Outcome::Running:
    case Outcome::NotStarted:
      break;
  }
  return "not started";
}

// Only lastText is cleared. latestText stays, as do the identity, the outcome and the counts.
void Tracker::beginCommand() {
  for (ChannelRecord& r : records_) r.lastText.clear();
}

// Applies one event to its channel's record. The text is settled before the switch changes the
// outcome, and that order matters: an Ended event still sees Running, so its text is accepted as
// the result, while texts that follow it are held back.
void Tracker::channelEvent(const ChannelEvent& e) {
  // channel() indexes with n - 1 and checks nothing, so numbers outside 1 to 4 must stop here.
  if (e.channel < 1 || e.channel > 4) return;
  ChannelRecord& r = channel(e.channel);
  r.progress = e.progress;
  r.maximum = e.maximum;
  if (e.kind == EventKind::Found) {
    r.identity = e.identity;
    return;
  }
  // The alarm is said beside the channel's result, never as it.
  if (e.kind == EventKind::NgAlarm) {
    r.ngAlarms.push_back(static_cast<uint32_t>(e.count));
    return;
  }
  if (!e.text.empty()) {
    r.latestText = e.text;
    // A unit that reports on its own while the others still work must not replace
    // the result of a channel that has ended; its reports are the channel's text only
    // while the watch listens to it.
    const bool ended = r.outcome == Outcome::Ok || r.outcome == Outcome::Failed || r.outcome == Outcome::TimedOut;
    const bool report = e.kind == EventKind::Report;
    // Example: after a verify ended ok, a report from the unit changes latestText but not
    // lastText. When the channel is listening, the same report does replace lastText. After a
    // hang-up nothing does.
    if (!r.hungUp && !((ended || report) && !r.listening)) r.lastText = e.text;
  }
  switch (e.kind) {
    case EventKind::Started:
      r.outcome = Outcome::Running;
      break;
    case EventKind::Ended:
      // Only a running operation can end. A late ending on a channel that has already ended or
      // hung up leaves the first result in place.
      if (r.outcome != Outcome::Running) break;
      r.outcome = e.ending == Ending::Succeeded ? Outcome::Ok
                  : e.ending == Ending::TimedOut ? Outcome::TimedOut
                                                 : Outcome::Failed;
      // Listening starts with the successful end of a download, so reports that came before it are
      // not counted. A failed or timed-out download never switches it on here.
      if (listenAfterDownload_ && r.outcome == Outcome::Ok && e.operation == OpKind::Download) r.listening = true;
      break;
    case EventKind::Report:
      // The conditional yields the counter itself, so the increment lands in either ok or ng.
      // Reports of other stages are not counted.
      if (r.listening && e.stage == Stage::Completed) ++(e.ending == Ending::Succeeded ? r.ok : r.ng);
      break;
    case EventKind::HungUp:
      // A channel whose unit has gone is never ok, and its text is the line the
      // hang-up logged.
      if (!r.found || r.hungUp) break;
      r.hungUp = true;
      // A timed-out channel keeps TimedOut, which is the more exact reason; ok and running become
      // failed.
      if (r.outcome == Outcome::Ok || r.outcome == Outcome::Running) r.outcome = Outcome::Failed;
      r.lastText = r.latestText;
      break;
    default:
      break;
  }
}

// Channels that hung up still count, because listening stays set and their finished chips remain
// finished. The first counter is widened before the addition so that the sum cannot wrap at 32
// bits.
uint64_t Completions(const std::array<ChannelRecord, 4>& records) {
  uint64_t n = 0;
  for (const ChannelRecord& r : records)
    if (r.listening) n += uint64_t{r.ok} + r.ng;
  return n;
}

// Unlike Completions this leaves out units that hung up: with none left, no further report can be
// counted.
bool AnyListening(const std::array<ChannelRecord, 4>& records) {
  for (const ChannelRecord& r : records)
    if (r.listening && !r.hungUp) return true;
  return false;
}

bool AnyRunning(const std::array<ChannelRecord, 4>& records) {
  for (const ChannelRecord& r : records)
    if (r.outcome == Outcome::Running) return true;
  return false;
}

std::string CommandRefusal(const Console& console, CliCommand command) {
  // The window shows "Write OTP Memory" only for a target with OTP data; without it
  // the command would program the empty OTP image.
  if (command == CliCommand::WriteOtp && !console.controls.otpMenusVisible)
    return "write-otp: the project has no OTP data, so the console does not offer \"Write OTP Memory\"";
  return "";
}

int FoundCount(const std::array<ChannelRecord, 4>& records) {
  int n = 0;
  for (const ChannelRecord& r : records) n += r.found ? 1 : 0;
  return n;
}

// With 3 expected and 2 found it gives "3 programmers expected, 2 found". Finding more than
// expected is no shortfall, and without --expect the answer is "".
std::string ExpectShortfall(const RunSummary& run) {
  const int found = FoundCount(run.channels);
  if (!run.expected || found >= static_cast<int>(*run.expected)) return "";
  return strf("%u programmer%s expected, %d found", *run.expected, *run.expected == 1 ? "" : "s", found);
}

// Whether any channel started is decided first: with none, the status is kExitNoChannel even if a
// port failed or programmers are missing. Otherwise one fault is enough: two ok channels with
// three programmers expected give kExitFailed.
int ExitStatus(const RunSummary& run) {
  bool any = false, bad = !ExpectShortfall(run).empty();
  for (const ChannelRecord& r : run.channels) {
    any = any || r.outcome != Outcome::NotStarted;
    bad = bad || (r.outcome != Outcome::NotStarted && r.outcome != Outcome::Ok) || r.ng > 0 || r.hungUp ||
          !r.portFailure.empty();
  }
  if (!any) return kExitNoChannel;
  return bad ? kExitFailed : kExitOk;
}

// Builds the JSON by hand, so every text goes through JsonString and the commas are placed
// explicitly. Keys that belong to an option appear only when that option was given.
std::string ReportJson(const RunSummary& run) {
  std::string out = "{\n  \"command\": " + JsonString(CommandName(run.command)) + ",\n";
  if (run.expected)
    out += "  \"expected\": " + std::to_string(*run.expected) + ", \"found\": " +
           std::to_string(FoundCount(run.channels)) + ",\n";
  if (run.ngAlarm) {
    // In the order of the channels; each channel's in the order they came.
    out += "  \"ng_alarm\": " + std::to_string(*run.ngAlarm) + ",\n  \"ng_alarms\": [";
    // The flag spans both loops, so the comma is right even when the first channels raised no
    // alarm. With no alarms at all the list is written as [].
    bool first = true;
    for (std::size_t i = 0; i < run.channels.size(); ++i)
      for (uint32_t count : run.channels[i].ngAlarms) {
        out += std::string(first ? "" : ", ") + "{\"channel\": " + std::to_string(i + 1) +
               ", \"port\": " + JsonString(run.channels[i].port) + ", \"ng_in_a_row\": " + std::to_string(count) + "}";
        first = false;
      }
    out += "],\n";
  }
  out += "  \"channels\": [\n";
  for (std::size_t i = 0; i < run.channels.size(); ++i) {
    const ChannelRecord& r = run.channels[i];
    Outcome shown = r.outcome;
    std::string text = r.lastText;
    // A named port without a programmer is shown as failed with its reason. Only the local copies
    // change, so the record still says that the channel never started.
    if (shown == Outcome::NotStarted && !r.portFailure.empty()) {
      shown = Outcome::Failed;
      text = r.portFailure;
    }
    out += "    {\"channel\": " + std::to_string(i + 1) + ", \"port\": " + JsonString(r.port) +
           ", \"identity\": " + JsonString(r.identity) + ", \"command\": " + JsonString(CommandName(run.command)) +
           ", \"result\": " + JsonString(OutcomeName(shown)) + ", \"text\": " + JsonString(text);
    if (run.watched) out += ", \"ok\": " + std::to_string(r.ok) + ", \"ng\": " + std::to_string(r.ng);
    // The last object must not be followed by a comma, which JSON forbids.
    out += i + 1 < run.channels.size() ? "},\n" : "}\n";
  }
  return out + "  ]\n}\n";
}

// Gives for example "1: ok   2:  45%": the figure is padded to three places so that the line does
// not shift as it grows. A listening channel shows its bar instead of its result, followed by its
// counts, as in "1: 100% OK=3 NG=1".
std::string ProgressText(const std::array<ChannelRecord, 4>& records) {
  std::string out;
  for (int n = 1; n <= 4; ++n) {
    const ChannelRecord& r = records[static_cast<std::size_t>(n - 1)];
    if (!r.found) continue;
    const int percent = BarPercent(r.progress, r.maximum);
    std::string item = strf("%d: ", n);
    if (r.hungUp) {
      item += "hung up";
    } else if (r.outcome == Outcome::Running || r.listening) {
      item += strf("%3d%%", percent);
    } else if (r.outcome == Outcome::NotStarted) {
      item += "-";
    } else {
      item += OutcomeName(r.outcome);
    }
    if (r.listening) item += strf(" OK=%u NG=%u", r.ok, r.ng);
    if (!out.empty()) out += "   ";
    out += item;
  }
  return out;
}

}  // namespace vx::cli
