// Memory and disk of a long shift, through the whole console: the program as
// vexlonart runs it (window, runtime, QSerialPort) against vexlon-sim on
// pseudo-terminals.
//
//   1. Four units program N stand-alone chips between them (default 20,000, one NG in
//      fifty) after a download; resident memory, the lines kept in memory and in the
//      log view, the log store on disk and the summary files are printed as the count
//      goes up. The reference is the resident memory once the four units were found,
//      measured at the start of the same run.
//   2. A new simulator whose unit 2 sends line noise at the wire rate (90,909 bytes a
//      second: 1,000,000 baud, 11 bits a byte) for S seconds (default 60) while units
//      1, 3 and 4 go on programming chips on their own. Printed: resident memory, the
//      lines logged, the bad frames of unit 2 and what of them was logged or counted,
//      the console's CPU, and the healthy units' chips a second against their rate
//      without noise in part 1 (same period).
//   3. The console's CPU while the units sit idle after the search, with no noise, with
//      noise at the wire rate on unit 2, and with the same noise from a unit 2 that
//      answers the probe as no programmer (--idle-seconds S a round, default 5).
//
// Goal: resident memory flat, at most 60 MB.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "chips/catalogue.h"
#include "core/console.h"
#include "engine/commands.h"
#include "files/image.h"
#include "link/discovery.h"
#include "platform/runtime.h"
#include "ui/console_program.h"
#include "ui/main_window.h"

#ifndef VX_SIM_PATH
#error "VX_SIM_PATH names the simulator"
#endif

namespace {

constexpr const char* kChip = "AT32F421C6T7";  // 32 KB: a short download
constexpr int kPeriodMs = 5;                    // one stand-alone chip a unit
constexpr int kIdleRounds = 3;

double ResidentMB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// User and system time of this process so far.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

bool Spin(const std::function<bool()>& done, int guardMs) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > guardMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

bool StartSim(QProcess& sim, const QString& ports, const QStringList& args) {
  QDir(ports).removeRecursively();
  QDir().mkpath(ports);
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(VX_SIM_PATH, QStringList{"--units", "4", "--quiet", "--port-dir", ports} + args);
  if (!sim.waitForStarted(5000)) return false;
  return Spin([&] { return QDir(ports).entryList(QDir::System | QDir::NoDotAndDotDot).size() >= 4; }, 10000);
}

int Connected(vx::Console& console) {
  int n = 0;
  for (int c = 1; c <= 4; ++c) n += console.channel(c).connected ? 1 : 0;
  return n;
}

uint64_t Completed(vx::Console& console) { return uint64_t{console.values.totalOk} + console.values.totalNg; }

struct Files {
  int summaries = 0;
  double largestSummaryMB = 0, summariesMB = 0, storeMB = 0;
};

Files LookAtFiles(const std::string& work) {
  Files f;
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(work, ec)) {
    if (e.path().filename().string().rfind("ZERa_", 0) != 0) continue;
    const double mb = static_cast<double>(e.file_size(ec)) / (1024.0 * 1024.0);
    ++f.summaries;
    f.summariesMB += mb;
    f.largestSummaryMB = std::max(f.largestSummaryMB, mb);
  }
  for (const auto& e : fs::directory_iterator(work + "/Log", ec))
    if (e.path().filename().string().rfind(".GD_unfinished", 0) == 0)
      f.storeMB += static_cast<double>(e.file_size(ec)) / (1024.0 * 1024.0);
  return f;
}

void PrintRow(const char* what, ConsoleProgram& program, const std::string& work, double referenceMB) {
  vx::Console& console = program.console();
  const int blocks = program.window().findChild<QPlainTextEdit*>("logView")->blockCount();
  const Files f = LookAtFiles(work);
  std::printf("%-28s %8.1f MB (%+6.1f)  %9llu lines logged, %5zu in memory, %5d in the view;"
              " store %6.1f MB; %2d summaries, largest %5.2f MB\n",
              what, ResidentMB(), ResidentMB() - referenceMB, static_cast<unsigned long long>(console.linesLogged),
              console.infoLog.size(), blocks, f.storeMB, f.summaries, f.largestSummaryMB);
  std::fflush(stdout);
}

void ChooseChip(vx::Console& console) {
  auto found = vx::FindChip(kChip);
  if (!found) return;
  vx::ApplyChipSelection(console, found->first, found->second, kChip);
  vx::SetChipNameText(console, kChip);
  const std::size_t size = static_cast<std::size_t>(console.chip.flashSizeKB) * 1024;
  for (std::size_t i = 0; i < size; ++i) console.images.memory[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  console.values.imageLoaded = true;
  vx::ReportImageSums(console, console.chip.rangeStart, console.chip.rangeEnd);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t chips = 20000;
  int noiseSeconds = 60;
  int idleSeconds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--idle-seconds") == 0) idleSeconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--chips") == 0) chips = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--noise-seconds") == 0) noiseSeconds = std::atoi(argv[i + 1]);
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName("VexlonART");

  QTemporaryDir dir;
  const QString ports = dir.filePath("ports");
  const std::string work = dir.path().toStdString();
  qputenv("VEXLONART_PORT_DIR", ports.toLocal8Bit());
  QDir::setCurrent(dir.path());

  // 1. Stand-alone chips.
  const uint64_t perUnit = (chips + 3) / 4;
  QProcess sim;
  if (!StartSim(sim, ports,
                {"--standalone", QString::number(perUnit), "--period", QString::number(kPeriodMs), "--fault",
                 "all:status=0x70:0x31/50"})) {
    std::fprintf(stderr, "bench_soak: the simulator did not start\n");
    return 1;
  }
  ConsoleProgram program(QStringList{});
  vx::Console& console = program.console();
  program.window().show();
  if (!Spin([&] { return Connected(console) == 4; }, 10000)) {
    std::fprintf(stderr, "bench_soak: %d of 4 units found\n", Connected(console));
    return 1;
  }
  const double reference = ResidentMB();
  std::printf("bench_soak: %llu stand-alone chips on 4 units (%d ms a chip), then %d s of line noise on unit 2\n",
              static_cast<unsigned long long>(perUnit * 4), kPeriodMs, noiseSeconds);
  PrintRow("reference: 4 units found", program, work, reference);
  ChooseChip(console);
  if (!vx::RunDownload(console).ok() || !Spin([&] { return !console.channel(4).busy && !console.channel(1).busy; }, 30000)) {
    std::fprintf(stderr, "bench_soak: the download did not finish\n");
    return 1;
  }
  QElapsedTimer run;
  run.start();
  for (uint64_t step = perUnit; step <= perUnit * 4; step += perUnit) {
    if (!Spin([&] { return Completed(console) >= step; }, 600000)) {
      std::fprintf(stderr, "bench_soak: only %llu chips completed\n", static_cast<unsigned long long>(Completed(console)));
      return 1;
    }
    const std::string what = "after " + std::to_string(step) + " chips";
    PrintRow(what.c_str(), program, work, reference);
  }
  const double quietRate = static_cast<double>(Completed(console)) / 4.0 / (static_cast<double>(run.elapsed()) / 1000.0);

  // 2. Line noise on unit 2 while 1, 3 and 4 go on.
  sim.terminate();
  sim.waitForFinished(5000);
  Spin([&] { return Connected(console) == 0; }, 5000);
  QProcess noisy;
  if (!StartSim(noisy, ports,
                {"--standalone", "10000000", "--period", QString::number(kPeriodMs), "--fault", "2:noise=90909"})) {
    std::fprintf(stderr, "bench_soak: the second simulator did not start\n");
    return 1;
  }
  vx::FindProgrammers(console);
  if (!Spin([&] { return Connected(console) == 4; }, 10000)) {
    std::fprintf(stderr, "bench_soak: %d of 4 units found for the noise\n", Connected(console));
    return 1;
  }
  vx::RunDownload(console);
  Spin([&] { return !console.channel(1).busy && !console.channel(3).busy && !console.channel(4).busy; },
       30000);
  auto healthy = [&] { return console.channel(1).passCount + console.channel(3).passCount + console.channel(4).passCount; };
  const uint64_t healthyBefore = healthy();
  const uint64_t linesBefore = console.linesLogged;
  const uint64_t noiseBefore = program.runtime().port(2).bytesReceived();
  const uint32_t noiseOkBefore = console.channel(2).passCount, noiseNgBefore = console.channel(2).failCount;
  const uint64_t badBefore = console.channel(2).badFrames;
  // Channel 2's lines, counted by their events on their way to the window.
  struct LineCounter : vx::ChannelEventSink {
    vx::ChannelEventSink* next = nullptr;
    uint64_t lines = 0;
    void channelEvent(const vx::ChannelEvent& e) override {
      if (e.channel == 2 && !e.text.empty()) ++lines;
      if (next) next->channelEvent(e);
    }
  } counter;
  counter.next = console.events;
  console.events = &counter;
  QElapsedTimer noise;
  noise.start();
  for (int s = 10; s <= noiseSeconds; s += 10) {
    Spin([&] { return noise.elapsed() >= s * 1000; }, s * 1000 + 5000);
    const std::string what = "noise, " + std::to_string(s) + " s";
    PrintRow(what.c_str(), program, work, reference);
  }
  if (noiseSeconds % 10) Spin([&] { return noise.elapsed() >= noiseSeconds * 1000; }, noiseSeconds * 1000 + 5000);
  console.events = counter.next;
  const uint64_t noiseLines = counter.lines;
  const double seconds = static_cast<double>(noise.elapsed()) / 1000.0;
  const double noisyRate = static_cast<double>(healthy() - healthyBefore) / 3.0 / seconds;
  std::printf("unit 2 sent %.1f MB of noise: %llu bad frames, %llu lines of channel 2 logged; "
              "noise that passed as completion reports: OK=%u, NG=%u\n",
              static_cast<double>(program.runtime().port(2).bytesReceived() - noiseBefore) / (1024.0 * 1024.0),
              static_cast<unsigned long long>(console.channel(2).badFrames - badBefore),
              static_cast<unsigned long long>(noiseLines), console.channel(2).passCount - noiseOkBefore,
              console.channel(2).failCount - noiseNgBefore);
  std::printf("lines logged during the noise: %.0f a second, nearly all of them the healthy units' reports\n",
              static_cast<double>(console.linesLogged - linesBefore) / seconds);
  std::printf("healthy unit: %.1f chips a second with noise on unit 2, %.1f without (part 1; the period allows %d)\n",
              noisyRate, quietRate, 1000 / kPeriodMs);
  std::printf("resident memory: %.1f MB at the end, %.1f MB for the reference (goal: flat, at most 60 MB)\n",
              ResidentMB(), reference);
  noisy.terminate();
  noisy.waitForFinished(5000);
  Spin([&] { return Connected(console) == 0; }, 5000);

  // 3. The console's CPU with nothing to do but line noise on unit 2, beside the same
  //    with no noise.
  const struct {
    const char* what;
    QStringList args;
  } idle[] = {
      {"no noise", {}},
      {"noise on a connected unit", {"--fault", "2:noise=90909"}},
      {"noise on a unit that is no programmer", {"--unit", "2:identity=Other", "--fault", "2:noise=90909"}},
  };
  std::printf("console CPU in %% of one core, %d rounds of %d s, the units idle after the search (min/median/max):\n",
              kIdleRounds, idleSeconds);
  for (const auto& c : idle) {
    std::vector<double> rounds;
    for (int r = 0; r < kIdleRounds; ++r) {
      QProcess unit;
      if (!StartSim(unit, ports, c.args)) {
        std::fprintf(stderr, "bench_soak: the simulator did not start for %s\n", c.what);
        return 1;
      }
      vx::FindProgrammers(console);
      Spin([&] { return Connected(console) >= 3; }, 10000);
      Spin([] { return false; }, 1500);  // the search is over
      // The event loop waits for events as the program's own does (Spin would poll).
      const double before = CpuSeconds();
      QElapsedTimer t;
      t.start();
      QEventLoop wait;
      QTimer::singleShot(idleSeconds * 1000, &wait, &QEventLoop::quit);
      wait.exec();
      rounds.push_back(100.0 * (CpuSeconds() - before) / (static_cast<double>(t.elapsed()) / 1000.0));
      unit.terminate();
      unit.waitForFinished(5000);
      Spin([&] { return Connected(console) == 0; }, 5000);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("  %-40s %6.1f %6.1f %6.1f\n", c.what, rounds.front(), rounds[rounds.size() / 2], rounds.back());
  }
  return 0;
}
