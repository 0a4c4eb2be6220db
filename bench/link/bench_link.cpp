// The live link's speed: program and verify a 1 MiB image (AT32F403ACGU7) on
// simulated units over pseudo-terminals, through the real serial layer.
//
//   bench_link           (a) the console's CPU time per 4 KB block, 4 units unpaced
//                        (five jobs, each on fresh units with its own image; the
//                        median and the range, and the faults and waits per block),
//                        beside its reference: the same system calls for the same
//                        bytes over pseudo-terminals with no console work
//   bench_link --pace    (b) elapsed time against the wire-time floor, 4 units paced
//                        at 1,000,000 baud 8N2; (c) 4 units against 1
//   bench_link --cli     (d) the whole vexlonart-cli process programming 4 paced
//                        units, from its start to its exit, against the wire floor;
//                        --also PATH times another vexlonart-cli the same way after it
//   bench_link --all     all four
//
// The wire-time floor of a channel is every byte it framed, in both directions,
// times 11 us (a start bit, 8 data bits, 2 stop bits at 1,000,000 baud): commands
// and replies alternate, so the two directions do not overlap. The job's floor is the
// largest of its channels'.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/strf.h"
#include "engine/commands.h"
#include "files/project.h"
#include "tests/e2e/harness.h"

namespace {

using vx::e2e::Rig;

constexpr const char* kChip = "AT32F403ACGU7";
constexpr double kByteUs = 11.0;

struct Cpu {
  double user = 0, system = 0;
  long faults = 0, waits = 0, preempted = 0;  // minor page faults, voluntary and involuntary switches
  double total() const { return user + system; }
  Cpu operator-(const Cpu& o) const {
    return {user - o.user, system - o.system, faults - o.faults, waits - o.waits, preempted - o.preempted};
  }
};

Cpu CpuNow() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(u.ru_utime), seconds(u.ru_stime), u.ru_minflt, u.ru_nvcsw, u.ru_nivcsw};
}

struct Phase {
  double seconds = 0;
  double floorSeconds = 0;  // the slowest channel's wire time
  // Channel 1's bytes per block: command frames out, reply frames in.
  std::size_t commandBytes = 0, replyBytes = 0;
};

struct Run {
  bool ok = false;
  Phase program, verify;
  Cpu cpu;
  int blocks = 0;
};

// Bytes framed on channel n so far, both directions.
uint64_t WireBytes(Rig& rig, int n) {
  auto& port = rig.runtime->port(n);
  return port.bytesWritten() + port.bytesReceived();
}

bool RunPhase(Rig& rig, int units, vx::CommandResult (*command)(vx::Console&), const char* success, Phase& phase) {
  uint64_t before[4];
  for (int n = 1; n <= units; ++n) before[n - 1] = WireBytes(rig, n);
  const uint64_t out0 = rig.runtime->port(1).bytesWritten(), in0 = rig.runtime->port(1).bytesReceived();
  rig.console.infoLog.clear();
  QElapsedTimer t;
  t.start();
  if (!command(rig.console).ok()) return false;
  if (!rig.idle(600000)) return false;
  phase.seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
  for (int n = 1; n <= units; ++n) {
    if (!rig.hasLine(vx::strf(success, n))) {
      std::fprintf(stderr, "channel %d did not succeed:\n%s\n", n, rig.dump().c_str());
      return false;
    }
    double wire = static_cast<double>(WireBytes(rig, n) - before[n - 1]) * kByteUs / 1e6;
    phase.floorSeconds = std::max(phase.floorSeconds, wire);
  }
  const std::size_t blocks = rig.console.chip.flashSizeKB / 4;
  phase.commandBytes = static_cast<std::size_t>(rig.runtime->port(1).bytesWritten() - out0) / blocks;
  phase.replyBytes = static_cast<std::size_t>(rig.runtime->port(1).bytesReceived() - in0) / blocks;
  return true;
}

// The kernel's share on its own: the console's system calls for the same bytes, with
// no console work. Four pseudo-terminal pairs in raw mode; a child answers on the
// master sides (a reply once a whole command has come); this process writes each
// command on the terminal side, polls and reads until its reply is whole, and sends
// the next: one write, a poll, and as many reads as the kernel needs, per block.
// Returns the CPU time of this side per block, in microseconds, or -1.
double SystemCallFloor(const Phase& program, const Phase& verify, int blocksPerPhase) {
  constexpr int kUnits = 4;
  int master[kUnits], terminal[kUnits];
  for (int i = 0; i < kUnits; ++i) {
    if (openpty(&master[i], &terminal[i], nullptr, nullptr, nullptr) != 0) return -1;
    for (int fd : {master[i], terminal[i]}) {
      termios t;
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
  }
  const Phase* phases[2] = {&program, &verify};
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char> in(1 << 16), reply(std::max(program.replyBytes, verify.replyBytes), 'r');
    std::size_t got[kUnits] = {};
    int answered[kUnits] = {};
    for (;;) {
      pollfd p[kUnits];
      for (int i = 0; i < kUnits; ++i) p[i] = {master[i], POLLIN, 0};
      if (poll(p, kUnits, 5000) <= 0) _exit(0);
      for (int i = 0; i < kUnits; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const ssize_t n = read(master[i], in.data(), in.size());
        if (n <= 0) _exit(0);
        got[i] += static_cast<std::size_t>(n);
        const Phase& phase = *phases[(answered[i] / blocksPerPhase) % 2];
        if (got[i] < phase.commandBytes) continue;
        got[i] -= phase.commandBytes;
        if (write(master[i], reply.data(), phase.replyBytes) < 0) _exit(1);
        ++answered[i];
      }
    }
  }
  for (int i = 0; i < kUnits; ++i) {
    close(master[i]);
    fcntl(terminal[i], F_SETFL, O_NONBLOCK);
  }
  std::vector<char> command(std::max(program.commandBytes, verify.commandBytes), 'c'), in(1 << 16);
  bool ok = child > 0;
  const Cpu cpu0 = CpuNow();
  for (const Phase* phase : phases) {
    std::size_t got[kUnits] = {};
    int sent[kUnits] = {}, finished = 0;
    for (int i = 0; i < kUnits && ok; ++i) {
      ok = write(terminal[i], command.data(), phase->commandBytes) == static_cast<ssize_t>(phase->commandBytes);
      sent[i] = 1;
    }
    while (ok && finished < kUnits) {
      pollfd p[kUnits];
      for (int i = 0; i < kUnits; ++i) p[i] = {terminal[i], POLLIN, 0};
      if (poll(p, kUnits, 5000) <= 0) ok = false;
      for (int i = 0; i < kUnits && ok; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const ssize_t n = read(terminal[i], in.data(), in.size());
        if (n <= 0) continue;
        got[i] += static_cast<std::size_t>(n);
        if (got[i] < phase->replyBytes) continue;
        got[i] -= phase->replyBytes;
        if (sent[i] == blocksPerPhase) {
          ++finished;
          ++sent[i];
        } else {
          ok = write(terminal[i], command.data(), phase->commandBytes) == static_cast<ssize_t>(phase->commandBytes);
          ++sent[i];
        }
      }
    }
  }
  const Cpu cpu = CpuNow() - cpu0;
  for (int i = 0; i < kUnits; ++i) close(terminal[i]);
  if (child > 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  return ok ? cpu.total() * 1e6 / (2.0 * kUnits * blocksPerPhase) : -1;
}

// The first MiB of the image: bytes of every value, flags and escapes included, as a
// real image has them; each job its own.
void FillWithNoise(Rig& rig, uint32_t seed) {
  uint32_t x = seed;
  for (std::size_t i = 0; i < 1024u * 1024u; ++i) {
    x = x * 1664525u + 1013904223u;
    rig.console.images.memory[i] = static_cast<uint8_t>(x >> 24);
  }
}

Run ProgramAndVerify(int units, bool pace, uint32_t seed) {
  Run run;
  std::vector<std::string> args = {"--units", std::to_string(units), "--quiet"};
  if (pace) args.push_back("--pace");
  Rig rig(args, units);
  if (!rig.sim->started()) {
    std::fprintf(stderr, "the simulator did not start:\n%s\n", rig.sim->output().c_str());
    return run;
  }
  if (rig.search(units) != units) {
    std::fprintf(stderr, "not every unit was found:\n%s\n", rig.dump().c_str());
    return run;
  }
  rig.chooseChip(kChip);
  FillWithNoise(rig, seed);
  const Cpu cpu0 = CpuNow();
  run.ok = RunPhase(rig, units, vx::RunProgram, "芯片%d ：编程操作成功!", run.program) &&
           RunPhase(rig, units, vx::RunVerify, "芯片%d ：Flash数据校验成功!", run.verify);
  run.cpu = CpuNow() - cpu0;
  run.blocks = units * 2 * (rig.console.chip.flashSizeKB / 4);
  return run;
}

// The wire floor of `vexlonart-cli program` for the image below: the bytes framed on each
// channel by the search and the program command, counted on unpaced units (pacing
// changes when bytes move, not which). Saves the job as a project on the way.
bool CliJob(const std::string& project, double& floorSeconds) {
  Rig rig({"--units", "4", "--quiet"}, 4);
  if (!rig.sim->started() || rig.search(4) != 4) {
    std::fprintf(stderr, "the unpaced units were not found:\n%s\n", rig.dump().c_str());
    return false;
  }
  rig.chooseChip(kChip);
  FillWithNoise(rig, 4242);
  rig.console.values.imageLoaded = 1;
  if (!vx::SaveProject(rig.console, project)) return false;
  Phase program;
  if (!RunPhase(rig, 4, vx::RunProgram, "芯片%d ：编程操作成功!", program)) return false;
  for (int n = 1; n <= 4; ++n)
    floorSeconds = std::max(floorSeconds, static_cast<double>(WireBytes(rig, n)) * kByteUs / 1e6);
  return true;
}

// Runs the command-line program to its end; its wall time in seconds, or -1.
double RunCli(const std::string& program, const std::string& portDir, const std::string& workDir,
              const std::vector<std::string>& args) {
  QElapsedTimer t;
  t.start();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(workDir.c_str()) != 0) _exit(126);
    setenv("VEXLONART_PORT_DIR", portDir.c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "vexlonart-cli ended with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return -1;
  }
  return seconds;
}

bool BenchCli(const std::vector<std::string>& programs) {
  QTemporaryDir temp;
  const std::string root = temp.path().toStdString();
  const std::string ports = root + "/ports", work = root + "/work", project = root + "/job.prj";
  mkdir(ports.c_str(), 0700);
  mkdir(work.c_str(), 0700);
  double floorSeconds = 0;
  if (!CliJob(project, floorSeconds)) return false;
  vx::e2e::SimProcess sim(ports, {"--units", "4", "--quiet", "--pace"}, 4);
  if (!sim.started()) {
    std::fprintf(stderr, "the paced simulator did not start:\n%s\n", sim.output().c_str());
    return false;
  }
  std::printf("(d) vexlonart-cli program, 4 paced units, whole process (start to exit; goal: ratio <= 1.03)\n");
  for (const std::string& program : programs) {
    const double seconds = RunCli(program, ports, work, {"--project", project, "program"});
    if (seconds < 0) return false;
    std::printf("    %8.3f s elapsed, wire floor %8.3f s, ratio %.4f  %s\n", seconds, floorSeconds,
                seconds / floorSeconds, program.c_str());
  }
  return true;
}

void PrintPaced(const char* label, const Phase& p) {
  std::printf("    %-8s %8.3f s elapsed, wire floor %8.3f s, ratio %.4f\n", label, p.seconds, p.floorSeconds,
              p.seconds / p.floorSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  bool cpu = true, paced = false, cli = false;
  std::vector<std::string> cliPrograms = {VX_CLI_PATH};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pace") == 0) {
      cpu = false;
      paced = true;
    } else if (std::strcmp(argv[i], "--cli") == 0) {
      cpu = false;
      cli = true;
    } else if (std::strcmp(argv[i], "--also") == 0 && i + 1 < argc) {
      cliPrograms.push_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--all") == 0) {
      cpu = paced = cli = true;
    } else {
      std::fprintf(stderr, "usage: bench_link [--pace | --cli [--also PATH] | --all]\n");
      return 2;
    }
  }
  std::printf("bench_link: %s, 1024 KB image, program then verify, over pseudo-terminals\n", kChip);
  if (cpu) {
    // One job is a few tenths of a second of CPU; on a busy machine single jobs scatter.
    constexpr int kJobs = 5;
    std::vector<Run> runs;
    for (int i = 0; i < kJobs; ++i) {
      runs.push_back(ProgramAndVerify(4, false, 12345u + static_cast<uint32_t>(i)));
      if (!runs.back().ok) return 1;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cpu.total() < b.cpu.total(); });
    const Run& r = runs[kJobs / 2];
    const auto perBlock = [](const Run& run, double seconds) { return seconds * 1e6 / run.blocks; };
    std::printf("(a) unpaced, 4 units, median of %d jobs: program %.3f s, verify %.3f s\n", kJobs, r.program.seconds,
                r.verify.seconds);
    std::printf("    console CPU %.3f s (user %.3f, system %.3f) over %d blocks of 4 KB\n", r.cpu.total(), r.cpu.user,
                r.cpu.system, r.blocks);
    std::printf("    = %.1f us per block (user %.1f, system %.1f; jobs %.1f..%.1f us; goal <= 25 us)\n",
                perBlock(r, r.cpu.total()), perBlock(r, r.cpu.user), perBlock(r, r.cpu.system),
                perBlock(runs.front(), runs.front().cpu.total()), perBlock(runs.back(), runs.back().cpu.total()));
    std::printf("    per block: %.2f page faults, %.2f waits in the kernel, %.2f preemptions\n",
                static_cast<double>(r.cpu.faults) / r.blocks, static_cast<double>(r.cpu.waits) / r.blocks,
                static_cast<double>(r.cpu.preempted) / r.blocks);
    // The reference, five times as well: the same calls and bytes without the console.
    std::vector<double> floors;
    for (int i = 0; i < kJobs; ++i) {
      floors.push_back(SystemCallFloor(r.program, r.verify, r.blocks / 8));
      if (floors.back() < 0) {
        std::fprintf(stderr, "the system-call floor could not be measured\n");
        return 1;
      }
    }
    std::sort(floors.begin(), floors.end());
    std::printf("    the same system calls and bytes with no console work (%zu+%zu and %zu+%zu bytes a block):\n"
                "    %.1f us per block (median of %d; %.1f..%.1f us); the console's own share %.1f us\n",
                r.program.commandBytes, r.program.replyBytes, r.verify.commandBytes, r.verify.replyBytes,
                floors[kJobs / 2], kJobs, floors.front(), floors.back(),
                perBlock(r, r.cpu.total()) - floors[kJobs / 2]);
  }
  if (paced) {
    Run four = ProgramAndVerify(4, true, 12345u);
    if (!four.ok) return 1;
    Phase job4{four.program.seconds + four.verify.seconds, four.program.floorSeconds + four.verify.floorSeconds};
    std::printf("(b) paced at 1,000,000 baud 8N2, 4 units (goal: ratio <= 1.02)\n");
    PrintPaced("program", four.program);
    PrintPaced("verify", four.verify);
    PrintPaced("job", job4);
    Run one = ProgramAndVerify(1, true, 54321u);
    if (!one.ok) return 1;
    Phase job1{one.program.seconds + one.verify.seconds, one.program.floorSeconds + one.verify.floorSeconds};
    std::printf("(c) paced, 1 unit\n");
    PrintPaced("job", job1);
    std::printf("    4 units against 1: %.4f (goal <= 1.02)\n", job4.seconds / job1.seconds);
    std::printf("    console CPU per block, paced: %.1f us (4 units), %.1f us (1 unit)\n",
                four.cpu.total() * 1e6 / four.blocks, one.cpu.total() * 1e6 / one.blocks);
  }
  if (cli && !BenchCli(cliPrograms)) return 1;
  return 0;
}
