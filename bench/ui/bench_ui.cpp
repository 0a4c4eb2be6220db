// Figures of the main window: start-up from process start to the first paint, the
// vexlonart program beside a bare Qt window program, each started as a program of its
// own on an X server of the bench's (Xvfb, the xcb platform) with four simulated
// units, its paints seen through the server's DAMAGE extension; building the
// main-flash view over 1 MiB (time and heap beyond the image), and appending 100,000
// log lines. The view and the log run in this process on the offscreen platform
// unless QT_QPA_PLATFORM says otherwise.
//   bench_ui [--runs N] [--only startup|view|log]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "chips/catalogue.h"
#include "core/console.h"
#include "core/strf.h"
#include "files/views.h"
#include "ui/main_window.h"

extern char** environ;

#if !defined(VX_SIM_PATH) || !defined(VX_CONSOLE_PATH) || !defined(VX_BARE_WINDOW_PATH)
#error "VX_SIM_PATH, VX_CONSOLE_PATH and VX_BARE_WINDOW_PATH name the simulator and the two programs"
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

// A virtual X server of the bench's own (Xvfb on the first free display, no TCP).
class XServer {
 public:
  XServer() {
    int ready[2];
    if (pipe(ready) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    std::string number;
    char c;
    while (spawned == 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (spawned != 0) pid_ = -1;
    if (pid_ > 0 && !number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // Empty when it did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Watches the X server for the windows of the program started next: every top-level
// window gets a damage object when it is made, so the first thing drawn into any of
// them (the program's first paint) is reported, and every later paint too.
class PaintWatch {
 public:
  explicit PaintWatch(const std::string& display) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_)) return;
    xcb_damage_query_version_reply_t* version = xcb_damage_query_version_reply(
        connection_, xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION), nullptr);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection_, &xcb_damage_id);
    if (!version || !damage || !damage->present) {
      std::free(version);
      return;
    }
    std::free(version);
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
    ok_ = true;
  }
  ~PaintWatch() { xcb_disconnect(connection_); }
  PaintWatch(const PaintWatch&) = delete;
  PaintWatch& operator=(const PaintWatch&) = delete;
  bool ok() const { return ok_; }

  // Waits until deadlineNs (CLOCK_MONOTONIC) or, once something was painted, until
  // nothing more is painted for quietNs; firstNs and lastNs: the first and the last
  // paint seen, 0 when none.
  void watch(int64_t deadlineNs, int64_t quietNs, int64_t& firstNs, int64_t& lastNs) {
    firstNs = lastNs = 0;
    const int fd = xcb_get_file_descriptor(connection_);
    for (;;) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        take(event, firstNs, lastNs);
        std::free(event);
      }
      const int64_t now = MonotonicNs();
      const int64_t until = lastNs ? std::min(deadlineNs, lastNs + quietNs) : deadlineNs;
      if (now >= until || xcb_connection_has_error(connection_)) return;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>((until - now) / 1000000 + 1));
    }
  }

 private:
  void take(xcb_generic_event_t* event, int64_t& firstNs, int64_t& lastNs) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == XCB_CREATE_NOTIFY) {
      const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
      if (created->parent != root_) return;
      const xcb_damage_damage_t damage = xcb_generate_id(connection_);
      xcb_damage_create(connection_, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
      xcb_flush(connection_);
    } else if (type == damageEvent_) {
      const int64_t now = MonotonicNs();
      if (!firstNs) firstNs = now;
      lastNs = now;
      // Repaired, so that the next paint is reported again.
      xcb_damage_subtract(connection_, reinterpret_cast<xcb_damage_notify_event_t*>(event)->damage, XCB_NONE,
                          XCB_NONE);
      xcb_flush(connection_);
    }
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  uint8_t damageEvent_ = 0;
  bool ok_ = false;
};

// The environment of a program started on the display: this one's, with the X
// server, the xcb platform and the simulated-port directory set.
std::vector<std::string> ChildEnvironment(const std::string& display, const std::string& ports) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    for (const char* name : {"DISPLAY=", "QT_QPA_PLATFORM=", "VEXLONART_PORT_DIR=", "WAYLAND_DISPLAY="})
      if (entry.rfind(name, 0) == 0) goto skip;
    env.push_back(entry);
  skip:;
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("VEXLONART_PORT_DIR=" + ports);
  return env;
}

struct Startup {
  double firstPaintMs = 0;  // from just before the spawn
  double lastPaintMs = 0;   // the last paint before a second of quiet
};

// Starts program (in workDir, its output to log), times its paints, then stops it
// with TERM, as the desktop would. The console closes its window on TERM and exits 0.
bool TimeStartup(PaintWatch& watch, const std::string& program, const std::vector<std::string>& env,
                 const std::string& workDir, const std::string& log, bool exitsByItself, Startup& out) {
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (std::string& e : envCopy) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const std::string here = std::filesystem::current_path();
  std::filesystem::current_path(workDir);
  pid_t pid = 0;
  const int64_t t0 = MonotonicNs();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  std::filesystem::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "bench_ui: cannot start %s\n", program.c_str());
    return false;
  }
  int64_t first = 0, last = 0;
  watch.watch(t0 + 10'000'000'000, 1'000'000'000, first, last);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  const bool ended = exitsByItself ? WIFEXITED(status) && WEXITSTATUS(status) == 0
                                   : WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  if (!first || !ended) {
    std::fprintf(stderr, "bench_ui: %s %s (see %s)\n", program.c_str(),
                 !first ? "painted nothing within 10 s" : "did not end as it should on TERM", log.c_str());
    return false;
  }
  out.firstPaintMs = static_cast<double>(first - t0) / 1e6;
  out.lastPaintMs = static_cast<double>(last - t0) / 1e6;
  return true;
}

// What the console's exit log says: four units found.
bool FoundFourUnits(const std::string& workDir) {
  std::string text;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(workDir + "/Log", error)) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  for (int n = 1; n <= 4; ++n)
    if (text.find(vx::strf("找到设备%d ：", n)) == std::string::npos) return false;
  return true;
}

// Start-up from process start: the vexlonart program against a bare Qt window, each
// started as a program of its own on an X server of the bench's, in alternating runs.
bool BenchStartup(int runs) {
  XServer x;
  if (x.display().empty()) {
    std::fprintf(stderr, "bench_ui: Xvfb did not start\n");
    return false;
  }
  QTemporaryDir dir;
  const std::string root = dir.path().toStdString(), ports = root + "/ports", log = root + "/programs.log";
  QDir().mkpath(QString::fromStdString(ports));
  QProcess sim;
  sim.start(VX_SIM_PATH, {"--units", "4", "--quiet", "--port-dir", QString::fromStdString(ports)});
  if (!sim.waitForStarted(5000)) {
    std::fprintf(stderr, "bench_ui: the simulator did not start\n");
    return false;
  }
  for (int i = 0; i < 100 && QDir(QString::fromStdString(ports)).entryList(QDir::System | QDir::NoDotAndDotDot).size() < 4; ++i)
    QThread::msleep(20);
  PaintWatch watch(x.display());
  if (!watch.ok()) {
    std::fprintf(stderr, "bench_ui: no DAMAGE extension on %s\n", x.display().c_str());
    return false;
  }
  const std::vector<std::string> env = ChildEnvironment(x.display(), ports);
  std::vector<double> shown, ready, bare;
  for (int run = 0; run < runs; ++run) {
    // Each console run in a working folder of its own, whose exit log tells what it found.
    const std::string work = root + "/work" + std::to_string(run);
    QDir().mkpath(QString::fromStdString(work));
    Startup console, window;
    const auto runConsole = [&] {
      return TimeStartup(watch, VX_CONSOLE_PATH, env, work, log, true, console) && FoundFourUnits(work);
    };
    const auto runBare = [&] { return TimeStartup(watch, VX_BARE_WINDOW_PATH, env, root, log, false, window); };
    if (run % 2 == 0 ? !(runConsole() && runBare()) : !(runBare() && runConsole())) {
      std::fprintf(stderr, "bench_ui: start-up run %d failed\n", run + 1);
      return false;
    }
    shown.push_back(console.firstPaintMs);
    ready.push_back(console.lastPaintMs);
    bare.push_back(window.firstPaintMs);
  }
  sim.terminate();
  sim.waitForFinished(5000);
  const Stats s = Summarise(shown), r = Summarise(ready), b = Summarise(bare);
  std::printf("start-up from process start to the first paint, on Xvfb (xcb), %d runs each, alternating "
              "(min / median / max):\n",
              runs);
  std::printf("  vexlonart          %6.1f / %6.1f / %6.1f ms (goal: median <= 150 ms)\n", s.min, s.median, s.max);
  std::printf("  a bare Qt window   %6.1f / %6.1f / %6.1f ms\n", b.min, b.median, b.max);
  std::printf("  vexlonart's last paint of its start-up (four units found, as its exit log says): "
              "%6.1f / %6.1f / %6.1f ms (goal: median < 1000 ms)\n",
              r.min, r.median, r.max);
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
