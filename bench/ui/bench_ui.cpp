// Figures of the main window: start-up from process start to the window shown (beside
// a bare Qt window, started the same way in the same rounds) and to four units found,
// building the main-flash view over 1 MiB (time and heap beyond the image), and
// appending 100,000 log lines. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
//   bench_ui [--runs N] [--only startup|view|log]
// The start-up figure runs this program again as a child (--startup-child KIND T0),
// which starts as the console program does and reports its times since T0, taken on
// CLOCK_MONOTONIC just before the child was spawned.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <vector>

#include "chips/catalogue.h"
#include "core/console.h"
#include "files/views.h"
#include "ui/console_program.h"
#include "ui/main_window.h"

extern char** environ;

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

int64_t MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Notes when the window's first frame is painted: the paints from the first one until
// the event loop next takes up posted work (the console's start-up, in a console
// that runs it after the expose, comes in between; its paints, if any, count too).
class PaintClock : public QObject {
 public:
  explicit PaintClock(const QWidget* window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !frozen_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window_) {
      if (lastPaintNs == 0) QTimer::singleShot(0, this, [this] { frozen_ = true; });
      lastPaintNs = MonotonicNs();
    }
    return false;
  }
  bool frozen() const { return frozen_; }
  int64_t lastPaintNs = 0;

 private:
  const QWidget* window_;
  bool frozen_ = false;
};

// The child: "console" starts as vexlonart does (the application, ConsoleProgram, the
// window shown) and prints "SHOWN_MS FOUND_MS"; "bare" shows an empty main window
// and prints "SHOWN_MS 0".
int StartupChild(int argc, char** argv, const std::string& kind, int64_t t0) {
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  (void)argc;
  if (kind == "bare") {
    QMainWindow window;
    window.setCentralWidget(new QLabel("VexlonART"));
    PaintClock clock(&window);
    app.installEventFilter(&clock);
    window.show();
    while (!clock.frozen()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("%.3f 0\n", static_cast<double>(clock.lastPaintNs - t0) / 1e6);
    return 0;
  }
  QApplication::setApplicationName("VexlonART");
  ConsoleProgram program(QStringList{});
  MainWindow& window = program.window();
  window.boxHook = [](const QString&, const QString&) {};
  PaintClock clock(&window);
  app.installEventFilter(&clock);
  window.show();
  const auto found = [&] {
    for (int n = 1; n <= 4; ++n)
      if (!program.console().channel(n).connected) return false;
    return true;
  };
  while ((!found() || !clock.frozen()) && MonotonicNs() - t0 < 10'000'000'000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  if (!found() || !clock.frozen()) {
    std::fprintf(stderr, "bench_ui: the units were not found or the window never painted\n");
    return 1;
  }
  const int64_t foundNs = MonotonicNs();
  std::printf("%.3f %.3f\n", static_cast<double>(clock.lastPaintNs - t0) / 1e6,
              static_cast<double>(foundNs - t0) / 1e6);
  window.close();
  return 0;
}

// One child run; false when it failed. Its two figures in ms.
bool RunStartupChild(const char* self, const char* kind, double& shownMs, double& foundMs) {
  // Qt's warnings on the offscreen platform stay out of the table; a failure shows them.
  const char* errors = "startup-child.log";
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string t0 = std::to_string(MonotonicNs());
  const char* argv[] = {self, "--startup-child", kind, t0.c_str(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text.c_str(), "%lf %lf", &shownMs, &foundMs) != 2) {
    QFile log(errors);
    if (log.open(QIODevice::ReadOnly)) std::fprintf(stderr, "%s", log.readAll().constData());
    std::fprintf(stderr, "bench_ui: the %s start-up child failed\n", kind);
    return false;
  }
  return true;
}

// Start-up from process start: the console program against a bare window, in
// alternating runs.
bool BenchStartup(const char* self, int runs) {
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

  std::vector<double> shown, found, bare;
  for (int run = 0; run < runs; ++run) {
    double s = 0, f = 0, b = 0, unused = 0;
    const bool consoleFirst = run % 2 == 0;
    if (consoleFirst && !RunStartupChild(self, "console", s, f)) return false;
    if (!RunStartupChild(self, "bare", b, unused)) return false;
    if (!consoleFirst && !RunStartupChild(self, "console", s, f)) return false;
    shown.push_back(s);
    found.push_back(f);
    bare.push_back(b);
  }
  sim.terminate();
  sim.waitForFinished(5000);
  const Stats s = Summarise(shown), f = Summarise(found), b = Summarise(bare);
  std::printf("start-up from process start to the window shown: median %.1f ms (min %.1f, max %.1f; goal <= 150 ms); "
              "a bare Qt window: median %.1f ms (min %.1f, max %.1f); %d runs each, alternating\n",
              s.median, s.min, s.max, b.median, b.min, b.max, runs);
  std::printf("start-up from process start to four units found: median %.1f ms (min %.1f, max %.1f; goal < 1000 ms)\n",
              f.median, f.min, f.max);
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
  if (argc == 4 && std::string(argv[1]) == "--startup-child") return StartupChild(argc, argv, argv[2], std::atoll(argv[3]));
  QApplication app(argc, argv);
  int runs = 5;
  const QStringList args = QApplication::arguments();
  const int at = static_cast<int>(args.indexOf("--runs"));
  if (at >= 0 && at + 1 < args.size()) runs = std::max(1, args[at + 1].toInt());

  // --only NAME runs one figure: startup, view or log.
  const int only = static_cast<int>(args.indexOf("--only"));
  const QString which = only >= 0 ? args.value(only + 1) : QString();
  bool ok = true;
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  if (which.isEmpty() || which == "startup") ok = BenchStartup(self.c_str(), runs);
  if (which.isEmpty() || which == "view") BenchFlashView(runs);
  if (which.isEmpty() || which == "log") BenchLog();
  return ok ? 0 : 1;
}
