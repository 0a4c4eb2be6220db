/*
 * Runs the simulator as a child process and drives a console against it from the test's own
 * thread. The rig waits for the simulator's ports before it sets up the console and starts the
 * runtime. The waits for a result run the Qt event loop until a condition on the console's state
 * holds, and tests then read that state and the log.
 */
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "chips/catalogue.h"
#include "engine/startup.h"
#include "files/image.h"
#include "link/discovery.h"
#include "platform/portdir.h"

#ifndef VX_SIM_PATH
#error "VX_SIM_PATH names the simulator binary"
#endif

namespace vx::e2e {

// Returns when sim1 to simN are all present, when the child has ended early, or after 10 s with
// the child still running. Only the first sets started_. A units count above what args make the
// simulator register costs the full 10 s.
SimProcess::SimProcess(const std::string& dir, std::vector<std::string> args, int units)
    : dir_(dir), log_(dir + "/../sim.log") {
  std::vector<std::string> all = {VX_SIM_PATH, "--port-dir", dir};
  all.insert(all.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The simulator must not outlive a test that crashed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed; _exit keeps the child from running the test program's exit
    // handlers and flushing its copied buffers.
    _exit(127);
  }
  if (pid_ < 0) return;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000) {
    // An entry counts once it leads to a live pseudo-terminal and its owner file is
    // held (not something left there before this simulator, whose terminal number
    // may have been given to another program since).
    int present = 0;
    for (int n = 1; n <= units; ++n) {
      const std::string name = "sim" + std::to_string(n);
      const std::string link = dir + "/" + name;
      char target[256] = {};
      struct stat st;
      // readlink adds no terminator; the zeroed buffer and the size less one supply it.
      if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("/dev/pts/", 0) == 0 &&
          stat(link.c_str(), &st) == 0 && stat(PortOwnerFile(dir, name).c_str(), &st) == 0 && !PortOwnerGone(dir, name))
        ++present;
    }
    if (present == units) {
      started_ = true;
      return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is reaped, so its pid may be reused: -1 keeps stop() from signalling a stranger.
      pid_ = -1;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return;
    }
    usleep(2000);
  }
}

SimProcess::~SimProcess() { stop(); }

int SimProcess::wait() {
  if (pid_ <= 0) return exitStatus_;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Death by the signal itself, as with SIGKILL, gives false, and so does a process already reaped.
bool SimProcess::stop(int signal) {
  if (pid_ <= 0) return false;
  kill(pid_, signal);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string SimProcess::output() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitFor(const std::function<bool()>& pred, int guardMs) {
  QElapsedTimer t;
  t.start();
  // Blocks in the event loop between events; the timer wakes it to look at the guard.
  QTimer wake;
  // Without this tick a silent loop could sleep past the guard.
  wake.start(10);
  while (!pred()) {
    if (t.elapsed() > guardMs) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  // The guard is a second longer than the wait, so normally the predicate ends it.
  WaitFor([&] { return t.elapsed() >= ms; }, ms + 1000);
}

Rig::Rig(std::vector<std::string> simArgs, int units, int tickMs) {
  dir_ = temp_.path().toStdString();
  mkdir(workDir().c_str(), 0700);
  setenv("VEXLONART_PORT_DIR", portDir().c_str(), 1);
  sim = std::make_unique<SimProcess>(portDir(), std::move(simArgs), units);
  view.compareAnswer = CompareAnswer::Yes;
  console.view = &view;
  console.clock = &clock;
  console.random = &random;
  InitConsole(console);
  console.values.workDir = workDir();
  runtime = std::make_unique<ConsoleRuntime>(console, nullptr, tickMs);
  runtime->start();
}

Rig::~Rig() {
  // The runtime goes first, so it is gone before the simulator's terminals vanish.
  runtime.reset();
  sim.reset();
}

int Rig::search(int expected) {
  FindProgrammers(console);
  auto connected = [this] {
    int n = 0;
    for (int c = 1; c <= 4; ++c) n += console.channel(c).connected ? 1 : 0;
    return n;
  };
  // With expected 0 this returns at once, without running the loop.
  WaitFor([&] { return connected() >= expected; }, 10000);
  return connected();
}

void Rig::chooseChip(const std::string& name) {
  auto found = FindChip(name);
  if (!found) return;
  ApplyChipSelection(console, found->first, found->second, name);
  SetChipNameText(console, name);
  const std::size_t size = static_cast<std::size_t>(console.chip.flashSizeKB) * 1024;
  // i * 7 repeats every 256 bytes, so i >> 9 changes the pattern from one 512-byte stretch to the
  // next: byte 0 is 0x5A, byte 512 is 0x5B.
  for (std::size_t i = 0; i < size; ++i)
    console.images.memory[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9) ^ 0x5A);
  console.values.imageLoaded = 1;
  ReportImageSums(console, console.chip.rangeStart, console.chip.rangeEnd);
}

// True at once when no channel is busy, so start the command first.
bool Rig::idle(int guardMs) {
  return WaitFor(
      [this] {
        for (int c = 1; c <= 4; ++c)
          if (console.channel(c).busy) return false;
        return true;
      },
      guardMs);
}

static bool EndsWith(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction would wrap for a line shorter than tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool Rig::hasLine(const std::string& text) const { return countLines(text) > 0; }

int Rig::countLines(const std::string& text) const {
  int n = 0;
  for (const auto& line : console.infoLog) n += EndsWith(line, text) ? 1 : 0;
  return n;
}

std::string Rig::dump() const {
  std::string out;
  for (const auto& line : console.infoLog) out += line + "\n";
  return out + "--- simulator:\n" + (sim ? sim->output() : std::string());
}

}  // namespace vx::e2e
