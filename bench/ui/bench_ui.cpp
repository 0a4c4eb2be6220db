// Figures of the main window: start-up to a shown window with four units found,
// building the main-flash view over 1 MiB (time and heap beyond the image), and
// appending 100,000 log lines. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
//   bench_ui [--runs N]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "chips/catalogue.h"
#include "core/console.h"
#include "files/views.h"
#include "ui/console_program.h"
#include "ui/main_window.h"

#ifndef VX_SIM_PATH
#error "VX_SIM_PATH names the simulator"
#endif

namespace {

struct Stats {
  double min = 0, median = 0, max = 0;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Start-up: from making the console to a shown window whose four channels answered.
bool BenchStartup(int runs) {
  QTemporaryDir dir;
  const QString ports = dir.filePath("ports");
  QDir().mkpath(ports);
  qputenv("VEXLONART_PORT_DIR", ports.toLocal8Bit());
  QDir::setCurrent(dir.path());
  QProcess sim;
  sim.start(VX_SIM_PATH, {"--units", "4", "--quiet", "--port-dir", ports});
  if (!sim.waitForStarted(5000)) {
    std::fprintf(stderr, "bench_ui: the simulator did not start\n");
    return false;
  }
  for (int i = 0; i < 100 && QDir(ports).entryList(QDir::System | QDir::NoDotAndDotDot).size() < 4; ++i)
    QThread::msleep(20);

  std::vector<double> ms;
  for (int run = 0; run < runs; ++run) {
    QElapsedTimer clock;
    clock.start();
    auto program = std::make_unique<ConsoleProgram>(QStringList{});
    program->window().boxHook = [](const QString&, const QString&) {};
    program->window().show();
    const auto found = [&] {
      for (int n = 1; n <= 4; ++n)
        if (!program->console().channel(n).connected) return false;
      return true;
    };
    while (!found() && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    const double elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (!found()) {
      std::fprintf(stderr, "bench_ui: the units were not found\n");
      return false;
    }
    ms.push_back(elapsed);
    program->window().close();
    program.reset();
    Settle();
  }
  sim.terminate();
  sim.waitForFinished(5000);
  const Stats s = Summarise(ms);
  std::printf("start-up to a shown window with four units found: median %.1f ms (min %.1f, max %.1f; %d runs; goal < 1000 ms)\n",
              s.median, s.min, s.max, runs);
  return true;
}

// The main-flash view over the first MiB of a 1024 KB chip, the window showing it.
void BenchFlashView(int runs) {
  auto console = std::make_unique<vx::Console>();
  MainWindow window(*console);
  console->view = &window;
  window.boxHook = [](const QString&, const QString&) {};
  window.show();  // start-up first: it resets the target chip
  Settle();
  const std::string chip = "AT32F403ACGU7";
  const auto at = vx::FindChip(chip);
  vx::ApplyChipSelection(*console, at->first, at->second, chip);
  vx::SetChipNameText(*console, chip);
  for (std::size_t i = 0; i < console->images.memory.size(); ++i) console->images.memory[i] = static_cast<uint8_t>(i * 13);
  window.findChild<QTabWidget*>("pages")->setCurrentIndex(1);
  Settle();

  std::vector<double> ms, buildMs;
  std::size_t heapGrowth = 0;
  for (int run = 0; run < runs; ++run) {
    vx::ShowFlashView(*console, console->chip.flashStart, console->chip.flashStart);  // one row
    Settle();
    const std::size_t heapBefore = HeapInUse();
    QElapsedTimer clock;
    clock.start();
    vx::ShowFlashView(*console, console->chip.flashStart, console->chip.flashEnd);
    buildMs.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    Settle();  // layout and the first paint of the visible rows
    ms.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
    const std::size_t heapAfter = HeapInUse();
    heapGrowth = std::max(heapGrowth, heapAfter > heapBefore ? heapAfter - heapBefore : 0);
  }
  const int rows = window.findChild<QTableView*>("flashView")->model()->rowCount();
  const Stats s = Summarise(ms);
  const Stats b = Summarise(buildMs);
  std::printf("main-flash view over 1 MiB (%d rows): model rebuilt in median %.2f ms; rebuilt and painted in median %.2f ms "
              "(min %.2f, max %.2f; %d runs; goal < 10 ms)\n",
              rows, b.median, s.median, s.min, s.max, runs);
  std::printf("  heap beyond the image while shown: %.1f KiB (goal < 8 MiB)\n", static_cast<double>(heapGrowth) / 1024.0);
}

// 100,000 log lines through the console into the log view: all at once, and in bursts of
// 100 lines with the event loop running between them (the longest burst tells how
// long the window is kept from other events).
void BenchLog() {
  const int lines = 100000;
  {
    auto console = std::make_unique<vx::Console>();
    MainWindow window(*console);
    console->view = &window;
    window.show();
    Settle();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lines; ++i) console->logInfo("芯片1 ：编程操作成功! line " + std::to_string(i));
    window.flushLog();
    Settle();
    const double us = static_cast<double>(clock.nsecsElapsed()) / 1e3 / lines;
    const int blocks = window.findChild<QPlainTextEdit*>("logView")->blockCount();
    std::printf(
        "appending %d log lines in one burst: %.2f us a line (%d lines in the log view; goal < 20 us)\n",
        lines, us, blocks);
  }
  {
    auto console = std::make_unique<vx::Console>();
    MainWindow window(*console);
    console->view = &window;
    window.show();
    Settle();
    QElapsedTimer total;
    total.start();
    double worst = 0;
    for (int burst = 0; burst < lines / 100; ++burst) {
      QElapsedTimer clock;
      clock.start();
      for (int i = 0; i < 100; ++i) console->logInfo("芯片2 ：Flash数据校验成功! line " + std::to_string(burst * 100 + i));
      QApplication::processEvents();
      worst = std::max(worst, static_cast<double>(clock.nsecsElapsed()) / 1e6);
    }
    window.flushLog();
    Settle();
    const double us = static_cast<double>(total.nsecsElapsed()) / 1e3 / lines;
    std::printf("appending %d log lines in bursts of 100 with the event loop running: %.2f us a line, longest burst %.2f ms\n",
                lines, us, worst);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int runs = 5;
  const QStringList args = QApplication::arguments();
  const int at = static_cast<int>(args.indexOf("--runs"));
  if (at >= 0 && at + 1 < args.size()) runs = std::max(1, args[at + 1].toInt());

  // --only NAME runs one figure: startup, view or log.
  const int only = static_cast<int>(args.indexOf("--only"));
  const QString which = only >= 0 ? args.value(only + 1) : QString();
  bool ok = true;
  if (which.isEmpty() || which == "startup") ok = BenchStartup(runs);
  if (which.isEmpty() || which == "view") BenchFlashView(runs);
  if (which.isEmpty() || which == "log") BenchLog();
  return ok ? 0 : 1;
}
