// vexlonart-cli: finds the programmers, loads the project, runs one command of the
// console on every connected idle channel and waits until each has ended.
#include <QCoreApplication>
#include <QEventLoop>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "core/null_view.h"
#include "core/strf.h"
#include "events_file.h"
#include "records/location.h"
#include "records/writer.h"
#include "records_command.h"
#include "engine/chip_records.h"
#include "engine/ng_alarm.h"
#include "engine/startup.h"
#include "files/objfile.h"
#include "files/project.h"
#include "link/discovery.h"
#include "platform/qt_messages.h"
#include "platform/runtime.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

using namespace vx::cli;

// The progress line on standard error, redrawn in place; only on a terminal.
class ProgressLine {
 public:
  ProgressLine() : enabled_(::isatty(STDERR_FILENO) == 1) {}

  void show(const std::string& text) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (text == shown_ || (visible_ && now - drawn_ < std::chrono::milliseconds(100))) return;
    const std::string line = "\r" + text + "\033[K";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    shown_ = text;
    visible_ = true;
    drawn_ = now;
  }
  // Before anything else goes to the terminal.
  void clear() {
    if (!visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible_ = false;
    shown_.clear();
  }
  // At the end: the last state stays on the screen, on a line of its own.
  void leave(const std::string& text) {
    if (!enabled_ || text.empty()) return clear();
    const std::string line = "\r" + text + "\033[K\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    visible_ = false;
    shown_.clear();
  }

 private:
  bool enabled_;
  bool visible_ = false;
  std::string shown_;
  std::chrono::steady_clock::time_point drawn_{};
};

// Log lines to standard output (or standard error, when the events go to standard
// output), message boxes to standard error; the dialogs are answered as the
// operator's Cancel, the compare dialog with Abort (its text logged).
class CliView : public vx::NullView {
 public:
  CliView(vx::Console& console, ProgressLine& progress) : console_(console), progress_(progress) {}

  void setLogStream(std::FILE* stream) { log_ = stream; }

  void logAppended(const std::string& line) override {
    if (outputDone_) return;
    progress_.clear();
    std::fwrite(line.data(), 1, line.size(), log_);
    std::fputc('\n', log_);
    if (std::fflush(log_) != 0 || std::ferror(log_)) {
      // A reader that has gone (| head -1) wanted no more; the exit log still gets
      // every line. Any other failure loses output and is said.
      outputDone_ = true;
      if (errno != EPIPE) {
        outputFailure_ = std::strerror(errno);
        Box(std::string(log_ == stdout ? "standard output: " : "standard error: ") + outputFailure_);
      }
    }
  }
  // A port that could not be used also goes to standard error, where a station's
  // script looks for trouble; the log has its line too.
  void portProblem(const std::string& text) override { Box(text); }
  void informationBox(const std::string& text) override { Box(text); }
  void errorBox(const std::string& text) override { Box(text); }
  void messageBox(const std::string& text) override { Box(text); }
  vx::CompareAnswer compareDialog(const std::string& text) override {
    console_.logInfo(text);
    return vx::CompareAnswer::Abort;
  }
  void recordStoreFailed(const std::string& text) override { Box(text); }

  void Box(const std::string& text) {
    progress_.clear();
    std::fputs("vexlonart-cli: ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  bool outputFailed() const { return !outputFailure_.empty(); }

 private:
  vx::Console& console_;
  ProgressLine& progress_;
  std::FILE* log_ = stdout;
  bool outputDone_ = false;
  std::string outputFailure_;
};

// The channel events go to the tracker, which the report, the exit status and the
// progress line are made from, and to the --events file.
class CliEvents : public vx::ChannelEventSink {
 public:
  CliEvents(vx::Console& console, Tracker& tracker, CliView& view)
      : console_(console), tracker_(tracker), view_(view) {}

  // Returns "" or why the file cannot be written.
  std::string open(const std::string& path) {
    path_ = path;
    return file_.open(path);
  }
  void channelEvent(const vx::ChannelEvent& event) override {
    tracker_.channelEvent(event);
    if (!file_.isOpen()) return;
    file_.write(event, console_.utcMs());
    sayFailure();
  }
  // At the end: the last lines written, and whether all were.
  bool finish() {
    file_.finish();
    sayFailure();
    return failed_;
  }

 private:
  void sayFailure() {
    if (failed_) return;
    const std::string why = file_.failure();
    if (why.empty()) return;
    failed_ = true;
    view_.Box((path_ == "-" ? std::string("events on standard output") : path_) + ": " + why);
  }

  vx::Console& console_;
  Tracker& tracker_;
  CliView& view_;
  vx::cli::EventsFile file_;
  std::string path_;
  bool failed_ = false;
};

// --ports: the named ports, in the order given, as items 0..3.
class FixedLister : public vx::PortLister {
 public:
  explicit FixedLister(std::vector<std::string> ports) : ports_(std::move(ports)) {}
  std::vector<std::string> listPorts() override { return ports_; }

 private:
  std::vector<std::string> ports_;
};

// Runs the event loop (ports and the 10 ms tick) until done() holds, the time is up
// (timeoutMs < 0: never) or SIGINT came. Returns done().
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  while (!done()) {
    if (g_interrupted) return false;
    if (timeoutMs >= 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs))
      return false;
    // The tick wakes the loop every 10 ms at the latest.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Until what write() queued for the devices has gone out (the end of a download),
// at most kDrainLimitMs; the bytes the kernel holds go out on close.
void DrainPorts(vx::ConsoleRuntime& runtime) {
  constexpr int kDrainLimitMs = 2000;
  RunUntil(
      [&] {
        for (int n = 1; n <= 4; ++n)
          if (runtime.port(n).isOpen() && runtime.port(n).bytesQueued() > 0) return false;
        return true;
      },
      kDrainLimitMs);
}

// One run of the program: the console, the platform around it, the records writer,
// and what is known of each channel.
struct Station {
  Station(const Options& options, const std::string& workDir, const vx::records::WriterSettings& recordSettings)
      : options(options),
        workDir(workDir),
        view(console, progress),
        events(console, tracker, view),
        runtime(console),
        fixed(options.ports.value_or(std::vector<std::string>{})),
        recordWriter(vx::records::ResolveLocation(options.records, workDir), recordSettings) {
    console.language = options.language;
    console.view = &view;
    console.events = &events;
    console.records = &recordWriter;
    if (options.ports) console.lister = &fixed;
    run.command = options.command;
    run.expected = options.expect;
    run.ngAlarm = options.ngAlarm;
    if (options.ngAlarm) vx::SetNgAlarm(console, *options.ngAlarm);
  }

  const Options& options;
  const std::string workDir;
  vx::Console console;
  Tracker tracker;
  ProgressLine progress;
  CliView view;
  CliEvents events;
  vx::ConsoleRuntime runtime;
  FixedLister fixed;
  vx::records::RecordWriter recordWriter;
  RunSummary run;
  bool writeFailed = false;
};

// Start-up, the search for the programmers and the project: the channels found, the
// ports named with --ports that hold none. Returns the exit status when the run ends
// here, nullopt when the command is to run.
std::optional<int> Search(Station& s) {
  using namespace vx;
  Console& console = s.console;
  const CliCommand command = s.options.command;
  // A lone watch listens to units that program on their own, which report as soon as
  // they have answered the probe: the job that names their chips is loaded before
  // the search, so no report is recorded without it. Any other command loads its
  // project after the search, as the window does.
  const bool jobBeforeSearch = command == CliCommand::Watch && !s.options.project.empty();
  BeginStartUp(console, s.workDir);
  // Records kept only in memory would be lost without the operator knowing: no chip is
  // run, and no unit is listened to, while none can be stored.
  if (const std::string problem = s.recordWriter.startProblem(); !problem.empty()) {
    LogRecordNotices(console);
    s.view.Box("no chip is run while its production records cannot be stored");
    return kExitWriteFailed;
  }
  if (jobBeforeSearch && LoadProject(console, s.options.project) != kProjectOk) return kExitProject;
  SearchAtStartUp(console);

  // The probe replies come in through the event loop; the search is over once every
  // port it opened has answered, or at kProbeWaitMs.
  auto probing = [&] {
    for (const ChannelState& ch : console.channels)
      if (ch.port && ch.port->isOpen() && !ch.probeAnswered) return true;
    return false;
  };
  RunUntil([&] { return !probing(); }, kProbeWaitMs);
  // A unit that answers later is not used: what it sends from now on is dropped.
  EndSearch(console);

  for (int n = 1; n <= 4; ++n) {
    ChannelRecord& r = s.tracker.channel(n);
    const ChannelState& ch = console.channel(n);
    r.found = ch.connected;
    // The port the search gave the channel, also when it could not be opened.
    r.port = ch.portName;
    if (s.options.ports && !r.port.empty() && !r.found) {
      // A port that did not open has been named on standard error by the search.
      const SerialPort& port = s.runtime.port(n);
      if (port.isOpen()) {
        r.portFailure = r.port + ": no programmer answered the probe";
        s.view.Box(strf("channel %d: ", n) + r.portFailure);
        // No line of the log says it; the events do.
        ChannelEvent e = console.eventOf(n, EventKind::PortError);
        e.text = r.portFailure;
        console.channelEvent(e);
      } else {
        r.portFailure = PortRefusalText(port.openFailure().value_or(RefusedPort{r.port, PortRefusal::Other, ""}),
                                        console.language);
      }
    }
    if ((command == CliCommand::Search || command == CliCommand::Watch) && r.found) r.outcome = Outcome::Ok;
  }
  s.run.channels = s.tracker.channels();
  if (std::string shortfall = ExpectShortfall(s.run); !shortfall.empty()) s.view.Box(shortfall);

  // A lone watch needs no project, but one given names the job the units were
  // downloaded with, which their production records then carry.
  if (!jobBeforeSearch && (NeedsProject(command) || !s.options.project.empty())) {
    if (LoadProject(console, s.options.project) != kProjectOk) return kExitProject;
  }
  if (std::string refusal = CommandRefusal(console, command); !refusal.empty()) {
    s.view.Box(refusal);
    return kExitProject;
  }
  if (command == CliCommand::Search && FoundCount(s.tracker.channels()) == 0)
    s.view.informationBox(console.text(Text::MsgConnect));
  return std::nullopt;
}

// Runs the command on every connected idle channel (nothing for search and a lone
// watch). Returns the exit status when no channel could start.
std::optional<int> Run(Station& s) {
  const CliCommand command = s.options.command;
  if (command == CliCommand::Search || command == CliCommand::Watch) return std::nullopt;
  s.tracker.beginCommand();
  // After a download, the watch listens to each unit from the moment it has taken
  // its download, while the others may still be downloading.
  if (s.options.watch) s.tracker.listenAfterDownload();
  if (!RunCommand(s.console, command).ok()) return kExitNoChannel;
  return std::nullopt;
}

// Until every started channel has ended and, with --watch, the count is reached or
// no listened unit is left (or Ctrl+C). A lone watch listens to every unit found.
// Returns the exit status when there is nothing to watch.
std::optional<int> Watch(Station& s) {
  const std::optional<uint32_t> count = s.options.watch;
  if (count) {
    s.run.watched = true;
    if (s.options.command == CliCommand::Watch) {
      if (FoundCount(s.tracker.channels()) == 0) {
        s.view.informationBox(s.console.text(vx::Text::MsgConnect));
        return kExitNoChannel;
      }
      s.tracker.beginCommand();
      for (int n = 1; n <= 4; ++n) s.tracker.channel(n).listening = s.tracker.channel(n).found;
    }
  }
  RunUntil(
      [&] {
        s.progress.show(ProgressText(s.tracker.channels()));
        if (AnyRunning(s.tracker.channels())) return false;
        return !count || Completions(s.tracker.channels()) >= *count || !AnyListening(s.tracker.channels());
      },
      -1);
  return std::nullopt;
}

// The end of the run: the last packets out, the report, the exit log, the records and
// the events written. Returns the exit status: code, or kExitWriteFailed when any of
// them (or the log's output) could not be written.
int Finish(Station& s, int code) {
  // Let the last packets (the end of a download) leave the ports. Not after a
  // watch: the units go on reporting, and what came in after the count was taken
  // would reach the log but not the report or the exit status.
  if (!s.run.watched) DrainPorts(s.runtime);
  // A channel still at work was interrupted.
  for (int n = 1; n <= 4; ++n)
    if (s.tracker.channel(n).outcome == Outcome::Running) s.tracker.channel(n).outcome = Outcome::Failed;
  s.progress.leave(ProgressText(s.tracker.channels()));
  s.run.channels = s.tracker.channels();
  if (!s.options.report.empty()) {
    const std::string json = ReportJson(s.run);
    const std::string why = vx::WriteFileAtomically(s.options.report, json.data(), json.size());
    if (!why.empty()) {
      s.view.Box(s.options.report + ": " + why);
      s.writeFailed = true;
    }
  }
  std::string logFailure;
  if (!vx::ShutDown(s.console, &logFailure) && !logFailure.empty()) {
    s.view.Box(logFailure);
    s.writeFailed = true;
  }
  s.runtime.stop();
  if (s.events.finish()) s.writeFailed = true;
  // A store that failed at any time is said on standard error and in the log.
  return s.writeFailed || s.view.outputFailed() || s.recordWriter.failed() ? kExitWriteFailed : code;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vx;
  using namespace vx::cli;

  std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto recordsWords = RecordsCommandArgs(args)) {
    const RecordsArgs recordsArgs = ParseRecordsArgs(*recordsWords);
    if (const int status = cmdline::Answer(RecordsProgram(), recordsArgs.ask, recordsArgs.error, std::cout, std::cerr);
        status >= 0)
      return status;
    std::error_code ec;
    std::string out, err;
    const int status = RunRecordsCommand(recordsArgs, std::filesystem::current_path(ec).string(), out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "vexlonart-cli: records: standard output: %s\n", std::strerror(errno));
      return kExitRecords;
    }
    std::fputs(err.c_str(), stderr);
    return status;
  }
  ParsedArgs parsed = ParseArgs(args);
  if (const int status = cmdline::Answer(vx::cli::Program(), parsed.ask, parsed.error, std::cout, std::cerr); status >= 0)
    return status;
  const Options& options = parsed.options;

  PrefixQtMessages(vx::cli::Program().name);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("VexlonART");

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed reader of standard output must not end the run before the chips are done.
  std::signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  const std::string workDir = std::filesystem::current_path(ec).string();
  records::WriterSettings recordSettings;
  if (const std::string why = records::ConfigureWriter(options.station, options.lot, options.operatorName,
                                                       options.keepDays, recordSettings);
      !why.empty())
    return cmdline::UsageError(vx::cli::Program(), why, std::cerr);
  Station station(options, workDir, recordSettings);
  station.runtime.start();
  // Events that cannot be written would leave the line's systems without the run's
  // outcomes: nothing is run then.
  if (!options.events.empty()) {
    if (options.events == "-") station.view.setLogStream(stderr);
    if (const std::string why = station.events.open(options.events); !why.empty()) {
      station.view.Box(options.events + ": " + why);
      station.writeFailed = true;
      return Finish(station, kExitWriteFailed);
    }
  }
  if (const std::optional<int> status = Search(station)) return Finish(station, *status);
  if (const std::optional<int> status = Run(station)) return Finish(station, *status);
  if (const std::optional<int> status = Watch(station)) return Finish(station, *status);
  station.run.channels = station.tracker.channels();
  return Finish(station, ExitStatus(station.run));
}
