// vexlon-sim: the programmer units on pseudo-terminals. One poll loop serves every
// unit: it reads what the console writes, hands it to the unit's emulation, and
// writes the unit's replies back, at the wire rate when asked to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/portdir.h"
#include "sim/options.h"
#include "sim/unit.h"

namespace {

using vx::sim::Unit;

// 1,000,000 baud, a start bit, 8 data bits, 2 stop bits.
constexpr uint64_t kByteUs = 11;
// A paced reply goes out in pieces of this size, as a serial-to-USB bridge forwards it.
constexpr std::size_t kPacedChunk = 256;
// How often a unit whose port nobody has open looks again.
constexpr uint64_t kIdleRecheckUs = 5000;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

uint64_t NowUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct Outgoing {
  std::vector<uint8_t> bytes;
  std::size_t offset = 0;
  uint64_t dueUs = 0;
};

struct Incoming {
  std::vector<uint8_t> bytes;
  uint64_t dueUs = 0;
};

struct Port {
  explicit Port(vx::sim::UnitConfig config) : unit(std::move(config)) {}
  Unit unit;
  int master = -1;
  std::string slave;
  std::string name;           // its entry in the port directory (simN)
  std::string link;           // the same as a path, for messages
  int ownerFd = -1;           // the owner file beside the link, locked while we run
  bool open = false;          // the console has the slave side open
  uint64_t recheckUs = 0;     // while not open: when to look again
  bool dead = false;          // hung up
  std::deque<Incoming> rx;    // paced input not yet "arrived"
  uint64_t rxWireUs = 0;      // when the last byte received so far is through the wire
  std::deque<Outgoing> tx;
  uint64_t txWireUs = 0;      // when the last byte queued so far is through the wire
  uint64_t lastDueUs = 0;
};

bool g_quiet = false;

void Say(const std::string& text) {
  if (g_quiet) return;
  std::printf("vexlon-sim: %s\n", text.c_str());
  std::fflush(stdout);
}

// The checked simulated-port directory, where every entry is made and removed.
int g_dirFd = -1;

std::string OwnerName(const std::string& name) { return "." + name + ".owner"; }

// Removes the unit's link, but only while it still points to this unit's terminal,
// then its owner file.
void Unregister(Port& p) {
  if (!p.name.empty()) {
    char target[512];
    ssize_t n = readlinkat(g_dirFd, p.name.c_str(), target, sizeof target - 1);
    if (n >= 0) {
      target[n] = 0;
      if (p.slave == target) unlinkat(g_dirFd, p.name.c_str(), 0);
    }
  }
  if (p.ownerFd >= 0) {
    unlinkat(g_dirFd, OwnerName(p.name).c_str(), 0);
    close(p.ownerFd);
    p.ownerFd = -1;
  }
  p.name.clear();
  p.link.clear();
}

bool OpenTerminal(Port& p, std::string& error) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    if (m >= 0) close(m);
    return false;
  }
  const char* name = ptsname(m);
  if (!name) {
    error = std::string("ptsname: ") + std::strerror(errno);
    close(m);
    return false;
  }
  p.slave = name;
  // Raw mode, so that the terminal passes every byte as it is and echoes nothing,
  // whoever opens the slave; the settings stay with the terminal.
  int s = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (s >= 0) {
    termios t;
    if (tcgetattr(s, &t) == 0) {
      cfmakeraw(&t);
      cfsetispeed(&t, B1000000);
      cfsetospeed(&t, B1000000);
      t.c_cflag |= CSTOPB | CLOCAL | CREAD;
      tcsetattr(s, TCSANOW, &t);
    }
    close(s);
  }
  p.master = m;
  return true;
}

// Takes the unit's name in the directory: its owner file, locked, and the link to the
// terminal. A name whose owner file nobody holds was left by a simulator that was
// killed: the link is taken over wherever it leads (its terminal may belong to another
// program by now). A link without an owner file is only taken over when it leads
// nowhere.
bool Register(Port& p, const std::string& dir, std::string& error) {
  const std::string name = "sim" + std::to_string(p.unit.config().number);
  const std::string link = dir + "/" + name;
  const std::string owner = OwnerName(name);
  const std::string taken = link + " exists; is another simulator running? Remove it or use --port-dir";
  bool inherited = false;
  int fd = openat(g_dirFd, owner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    inherited = true;
    fd = openat(g_dirFd, owner.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) {
    error = "cannot create " + vx::PortOwnerFile(dir, name) + ": " + std::strerror(errno);
    return false;
  }
  // A console's lister holds the lock for a moment when it looks; a simulator for good.
  bool locked = false;
  for (int i = 0; i < 100 && !locked; ++i) {
    locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && errno != EWOULDBLOCK) break;
    if (!locked) usleep(2000);
  }
  auto refuse = [&](const std::string& why) {
    if (locked && !inherited) unlinkat(g_dirFd, owner.c_str(), 0);
    close(fd);
    error = why;
    return false;
  };
  if (!locked) return refuse(taken);
  struct stat st;
  if (fstatat(g_dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    struct stat target;
    const bool leadsNowhere = S_ISLNK(st.st_mode) && fstatat(g_dirFd, name.c_str(), &target, 0) != 0;
    if (!inherited && !leadsNowhere) return refuse(taken);
    unlinkat(g_dirFd, name.c_str(), 0);
  }
  if (symlinkat(p.slave.c_str(), g_dirFd, name.c_str()) != 0)
    return refuse("cannot create " + link + ": " + std::strerror(errno));
  p.name = name;
  p.link = link;
  p.ownerFd = fd;
  return true;
}

void HangUp(Port& p) {
  Unregister(p);
  if (p.master >= 0) close(p.master);
  p.master = -1;
  p.dead = true;
  p.tx.clear();
  p.rx.clear();
  Say("unit " + std::to_string(p.unit.config().number) + " hung up");
}

void CollectWrites(Port& p, bool pace, uint64_t now) {
  for (auto& notice : p.unit.takeNotices()) Say(notice);
  for (auto& w : p.unit.takeWrites()) {
    if (!p.open) continue;  // nobody listens: the bytes go nowhere, as on a wire
    uint64_t due = now;
    if (w.gapUs) due = std::max(now, p.lastDueUs + w.gapUs);
    if (!pace) {
      p.tx.push_back(Outgoing{std::move(w.bytes), 0, due});
      p.lastDueUs = due;
      continue;
    }
    uint64_t wire = std::max(p.txWireUs, due);
    for (std::size_t at = 0; at < w.bytes.size(); at += kPacedChunk) {
      std::size_t n = std::min(kPacedChunk, w.bytes.size() - at);
      wire += n * kByteUs;
      p.tx.push_back(Outgoing{std::vector<uint8_t>(w.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                   w.bytes.begin() + static_cast<std::ptrdiff_t>(at + n)),
                              0, wire});
    }
    p.txWireUs = wire;
    p.lastDueUs = wire;
  }
  if (p.unit.hangupRequested() && !p.dead) HangUp(p);
}

// Writes what is due; returns true when the terminal is full and POLLOUT is needed.
bool Flush(Port& p, uint64_t now) {
  while (!p.tx.empty() && p.tx.front().dueUs <= now) {
    Outgoing& o = p.tx.front();
    ssize_t n = write(p.master, o.bytes.data() + o.offset, o.bytes.size() - o.offset);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      // The slave side went away under us; what was queued is lost.
      p.tx.clear();
      return false;
    }
    o.offset += static_cast<std::size_t>(n);
    if (o.offset < o.bytes.size()) return true;
    p.tx.pop_front();
  }
  return false;
}

void SetOpen(Port& p, bool open) {
  if (p.open == open) return;
  p.open = open;
  if (!open) {
    p.unit.portClosed();
    p.tx.clear();
    p.rx.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto options = vx::sim::ParseOptions(argc, argv, error);
  if (!options) return vx::cmdline::UsageError(vx::sim::Program(), error, std::cerr);
  if (const int answer = vx::cmdline::Answer(vx::sim::Program(), options->ask, "", std::cout, std::cerr);
      answer >= 0)
    return answer;
  g_quiet = options->quiet;
  const bool pace = options->pace;
  // Paced bytes are due to the microsecond; the default timer slack (50 us) would add
  // to every wait, several times per block.
  if (pace) prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  const std::string dir = options->portDir.empty() ? vx::SimulatedPortDir() : options->portDir;
  std::string why;
  g_dirFd = vx::OpenPortDirectory(dir, why, true);
  if (g_dirFd < 0) {
    std::fprintf(stderr, "vexlon-sim: refusing the simulated-port directory %s: %s\n", dir.c_str(), why.c_str());
    return 1;
  }

  sigset_t block, original;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &original);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<Port>> ports;
  for (const auto& c : options->units) ports.push_back(std::make_unique<Port>(c));
  int status = 0;
  for (auto& p : ports) {
    if (!OpenTerminal(*p, error) || !Register(*p, dir, error)) {
      std::fprintf(stderr, "vexlon-sim: %s\n", error.c_str());
      status = 1;
      break;
    }
    Say("unit " + std::to_string(p->unit.config().number) + " on " + p->slave + " as " + p->link);
  }
  if (status == 0) Say(pace ? "ready (paced at 1,000,000 baud 8N2)" : "ready");

  std::vector<pollfd> fds;
  std::vector<Port*> owners;
  std::vector<uint8_t> buffer(65536);
  while (status == 0 && !g_stop) {
    uint64_t now = NowUs();
    uint64_t next = UINT64_MAX;
    fds.clear();
    owners.clear();
    for (auto& up : ports) {
      Port& p = *up;
      if (p.dead) continue;
      while (!p.rx.empty() && p.rx.front().dueUs <= now) {
        p.unit.receive(p.rx.front().bytes.data(), p.rx.front().bytes.size(), now);
        p.rx.pop_front();
      }
      p.unit.advance(now);
      CollectWrites(p, pace, now);
      if (p.dead) continue;
      bool full = p.open && Flush(p, now);
      if (!p.rx.empty()) next = std::min(next, p.rx.front().dueUs);
      if (!p.tx.empty() && !full) next = std::min(next, p.tx.front().dueUs);
      if (auto d = p.unit.nextDeadline()) next = std::min(next, *d);
      if (!p.open && now < p.recheckUs) {
        next = std::min(next, p.recheckUs);
        continue;
      }
      fds.push_back(pollfd{p.master, static_cast<short>(POLLIN | (full ? POLLOUT : 0)), 0});
      owners.push_back(&p);
    }
    if (owners.empty() && next == UINT64_MAX) {
      bool anyAlive = false;
      for (auto& up : ports) anyAlive |= !up->dead;
      if (!anyAlive) break;
    }
    timespec timeout{};
    timespec* tp = nullptr;
    if (next != UINT64_MAX) {
      uint64_t wait = next > now ? next - now : 0;
      timeout.tv_sec = static_cast<time_t>(wait / 1000000u);
      timeout.tv_nsec = static_cast<long>((wait % 1000000u) * 1000u);
      tp = &timeout;
    }
    int r = ppoll(fds.data(), fds.size(), tp, &original);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "vexlon-sim: poll: %s\n", std::strerror(errno));
      status = 1;
      break;
    }
    now = NowUs();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Port& p = *owners[i];
      short ev = fds[i].revents;
      if (ev & POLLIN) {
        SetOpen(p, true);
        ssize_t n = read(p.master, buffer.data(), buffer.size());
        if (n > 0) {
          if (pace) {
            // The bytes are in the unit only once they would have crossed the wire.
            uint64_t wire = std::max(p.rxWireUs, now) + static_cast<uint64_t>(n) * kByteUs;
            p.rxWireUs = wire;
            p.rx.push_back(Incoming{std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), wire});
          } else {
            p.unit.receive(buffer.data(), static_cast<std::size_t>(n), now);
          }
        }
        continue;  // a hang-up with data still to read is seen on the next round
      }
      if (ev & (POLLHUP | POLLERR)) {
        SetOpen(p, false);
        p.recheckUs = now + kIdleRecheckUs;
      } else {
        SetOpen(p, true);
      }
    }
  }

  for (auto& p : ports) {
    Unregister(*p);
    if (p->master >= 0) close(p->master);
  }
  if (status == 0) Say("stopped");
  return status;
}
