// vexlonart-cli: finds the programmers, loads the project, runs one command of the
// console on every connected idle channel and waits until each has ended.
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cli.h"
#include "core/null_view.h"
#include "engine/startup.h"
#include "files/objfile.h"
#include "files/project.h"
#include "platform/runtime.h"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

using vx::cli::Tracker;

// Log lines to standard output, message boxes to standard error; the dialogs are
// answered as the operator's Cancel, the compare dialog with Abort (its text logged).
class CliView : public vx::NullView {
 public:
  CliView(vx::Console& console, Tracker& tracker) : console_(console), tracker_(tracker) {}

  void logAppended(const std::string& line) override {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    tracker_.line(line);
  }
  // A port that could not be used also goes to standard error, where a station's
  // script looks for trouble; the log line stays on standard output.
  void portProblem(const std::string& text) override { Box("vexlonart-cli: " + text); }
  void informationBox(const std::string& text) override { Box(text); }
  void errorBox(const std::string& text) override { Box(text); }
  void messageBox(const std::string& text) override { Box(text); }
  vx::CompareAnswer compareDialog(const std::string& text) override {
    console_.logInfo(text);
    return vx::CompareAnswer::Abort;
  }

 private:
  static void Box(const std::string& text) {
    std::fputs("vexlonart-cli: ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }

  vx::Console& console_;
  Tracker& tracker_;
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

void Pause(int ms) {
  RunUntil([] { return false; }, ms);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vx;
  using namespace vx::cli;

  std::vector<std::string> args(argv + 1, argv + argc);
  ParsedArgs parsed = ParseArgs(args);
  if (const int status = cmdline::Answer(vx::cli::Program(), parsed.ask, parsed.error, std::cout, std::cerr); status >= 0)
    return status;
  const Options& options = parsed.options;

  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("VexlonART");

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  Console console;
  Tracker tracker;
  CliView view(console, tracker);
  console.view = &view;
  ConsoleRuntime runtime(console);
  FixedLister fixed(options.ports.value_or(std::vector<std::string>{}));
  if (options.ports) console.lister = &fixed;
  runtime.start();

  std::error_code ec;
  const std::string workDir = std::filesystem::current_path(ec).string();
  StartUp(console, workDir);

  // The probe replies come in through the event loop.
  auto probing = [&] {
    for (const ChannelState& ch : console.channels)
      if (ch.port && ch.port->isOpen() && !ch.connected) return true;
    return false;
  };
  RunUntil([&] { return !probing(); }, kProbeWaitMs);
  for (int n = 1; n <= 4; ++n) {
    ChannelRecord& r = tracker.channel(n);
    r.found = console.channel(n).connected != 0;
    // The port the search gave the channel, also when it could not be opened.
    r.port = console.channel(n).portName;
  }

  const CliCommand command = options.command;
  int status = kExitOk;
  bool watched = false;
  auto finish = [&](int code) {
    // Let the last packets (the end of a download) leave the ports. Not after a
    // watch: the units go on reporting, and what came in after the count was taken
    // would reach the log but not the report or the exit status.
    if (!watched) Pause(200);
    for (int n = 1; n <= 4; ++n) {
      ChannelRecord& r = tracker.channel(n);
      if (r.outcome == Outcome::Running) {
        SettleChannel(console, n, r);
        if (r.outcome == Outcome::Running) r.outcome = Outcome::Failed;  // interrupted
      }
    }
    if (!options.report.empty()) {
      const std::string json = ReportJson(command, {tracker.channel(1), tracker.channel(2), tracker.channel(3),
                                                    tracker.channel(4)},
                                          watched);
      const std::string why = WriteFileAtomically(options.report, json.data(), json.size());
      if (!why.empty()) std::fprintf(stderr, "vexlonart-cli: %s: %s\n", options.report.c_str(), why.c_str());
    }
    ShutDown(console);
    runtime.stop();
    return code;
  };

  if (NeedsProject(command)) {
    if (LoadProject(console, options.project) != kProjectOk) return finish(kExitProject);
  }

  if (command == CliCommand::Search) {
    bool any = false;
    for (int n = 1; n <= 4; ++n) any = any || tracker.channel(n).found;
    if (!any) view.informationBox(kMsgConnect);
  }

  if (command != CliCommand::Search && command != CliCommand::Watch) {
    tracker.beginCommand();
    CommandResult result = RunCommand(console, command);
    if (!result.ok()) return finish(kExitNoChannel);
    for (int n = 1; n <= 4; ++n)
      if (result.started[static_cast<std::size_t>(n - 1)]) tracker.channel(n).outcome = Outcome::Running;
    RunUntil(
        [&] {
          for (int n = 1; n <= 4; ++n) {
            SettleChannel(console, n, tracker.channel(n));
            if (tracker.channel(n).outcome == Outcome::Running) return false;
          }
          return true;
        },
        -1);
  }

  if (options.watch) {
    // Listen to the channels that can report: after a download those that took it.
    std::array<bool, 4> listening{};
    bool any = false;
    for (int n = 1; n <= 4; ++n) {
      const ChannelRecord& r = tracker.channel(n);
      listening[static_cast<std::size_t>(n - 1)] =
          console.channel(n).connected && (command == CliCommand::Watch || r.outcome == Outcome::Ok);
      any = any || listening[static_cast<std::size_t>(n - 1)];
    }
    if (!any) {
      if (command == CliCommand::Watch) {
        view.informationBox(kMsgConnect);
        return finish(kExitNoChannel);
      }
      return finish(ExitStatus(command, {tracker.channel(1), tracker.channel(2), tracker.channel(3),
                                         tracker.channel(4)},
                               false));
    }
    watched = true;
    tracker.beginWatch();
    std::array<uint32_t, 4> pass{}, fail{};
    for (int n = 1; n <= 4; ++n) {
      pass[static_cast<std::size_t>(n - 1)] = console.channel(n).passCount;
      fail[static_cast<std::size_t>(n - 1)] = console.channel(n).failCount;
    }
    const uint64_t base = uint64_t{console.values.totalOk} + console.values.totalNg;
    auto count = [&] {
      for (int n = 1; n <= 4; ++n) {
        ChannelRecord& r = tracker.channel(n);
        r.ok = console.channel(n).passCount - pass[static_cast<std::size_t>(n - 1)];
        r.ng = console.channel(n).failCount - fail[static_cast<std::size_t>(n - 1)];
        if (command == CliCommand::Watch) r.outcome = r.found ? Outcome::Ok : Outcome::NotStarted;
      }
    };
    RunUntil(
        [&] {
          count();
          return uint64_t{console.values.totalOk} + console.values.totalNg - base >= *options.watch;
        },
        -1);
    count();
  }

  status = ExitStatus(command, {tracker.channel(1), tracker.channel(2), tracker.channel(3), tracker.channel(4)},
                      watched);
  return finish(status);
}
