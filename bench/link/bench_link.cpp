// The live link's speed: program and verify a 1 MiB image (AT32F403ACGU7) on
// simulated units over pseudo-terminals, through the real serial layer.
//
//   bench_link           (a) the console's CPU time per 4 KB block, 4 units unpaced
//                        (five jobs, each on fresh units with its own image), beside
//                        its floor: the same job's frames, as the console wrote them,
//                        written again to units of their own with no console work
//                        (one write a frame, a poll, reads until the reply is whole);
//                        the console's own share is its CPU above that floor, job by job;
//                        --jobs N for more jobs than five
//   bench_link --pace    (b) elapsed time against the wire-time floor, 4 units paced
//                        at 1,000,000 baud 8N2; (c) 4 units against 1
//   bench_link --cli     (d) the whole vexlonart-cli process programming 4 paced
//                        units, from its start to its exit, against the wire floor,
//                        five runs (--runs N), each with its own image on fresh units;
//                        --also PATH times another vexlonart-cli the same way beside it
//   bench_link --all     all four
//
// The wire-time floor of a channel is every byte it framed, in both directions,
// times 11 us (a start bit, 8 data bits, 2 stop bits at 1,000,000 baud): commands
// and replies alternate, so the two directions do not overlap. The job's floor is the
// largest of its channels'.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  uint64_t written[4] = {}, received[4] = {};  // bytes of each channel over both phases
};

// min, median and max.
struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return {v.front(), n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.back()};
}

// A channel's port as the console sees it, keeping a copy of every frame written
// (the console writes each frame in one call).
class Recorder : public vx::SerialPort {
 public:
  explicit Recorder(vx::SerialPort& port) : port_(port) {}
  bool open(const std::string& name) override { return port_.open(name); }
  void close() override { port_.close(); }
  bool isOpen() const override { return port_.isOpen(); }
  bool write(const uint8_t* data, std::size_t size) override {
    frames.emplace_back(data, data + size);
    return port_.write(data, size);
  }
  std::vector<std::vector<uint8_t>> frames;

 private:
  vx::SerialPort& port_;
};

// Bytes framed on channel n so far, both directions.
uint64_t WireBytes(Rig& rig, int n) {
  auto& port = rig.runtime->port(n);
  return port.bytesWritten() + port.bytesReceived();
}

// How the operation of each channel ended, as its Ended event says.
struct Endings : vx::ChannelEventSink {
  explicit Endings(vx::Console& console) : console(console) { console.events = this; }
  ~Endings() override { console.events = nullptr; }
  void channelEvent(const vx::ChannelEvent& e) override {
    if (e.kind == vx::EventKind::Ended) last[static_cast<std::size_t>(e.channel - 1)] = e.ending;
  }
  vx::Console& console;
  std::array<vx::Ending, 4> last{};
};

bool RunPhase(Rig& rig, int units, vx::CommandResult (*command)(vx::Console&), Phase& phase) {
  Endings endings(rig.console);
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
    if (endings.last[static_cast<std::size_t>(n - 1)] != vx::Ending::Succeeded) {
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

// The floor of a job: its frames, as the console wrote them, written again to the
// units through the console's own descriptors (the console's event loop does not run
// meanwhile), with no console work: one write a frame, a poll over the four ports,
// and reads until the reply's closing flag (each reply is one frame, two flags), then
// the next frame. The units answer as they answered the console, so the waits are
// theirs too. cpu gets the CPU time of this side, frames the frames written, received[]
// the bytes that came back on each channel; false when the replay broke off.
bool ReplayFloor(Rig& rig, const std::vector<std::vector<uint8_t>> (&frames)[4], uint64_t (&received)[4], Cpu& cpu,
                 std::size_t& written) {
  constexpr int kUnits = 4;
  int fd[kUnits];
  std::size_t next[kUnits] = {}, total = 0;
  int flags[kUnits] = {};
  for (int i = 0; i < kUnits; ++i) {
    fd[i] = rig.runtime->port(i + 1).handle();
    if (fd[i] < 0 || frames[i].empty()) return false;
    received[i] = 0;
    total += frames[i].size();
  }
  std::vector<uint8_t> in(1 << 16);
  const auto send = [&](int i) {
    const std::vector<uint8_t>& f = frames[i][next[i]++];
    return write(fd[i], f.data(), f.size()) == static_cast<ssize_t>(f.size());
  };
  bool ok = true;
  std::size_t answered = 0;
  const Cpu cpu0 = CpuNow();
  for (int i = 0; i < kUnits && ok; ++i) ok = send(i);
  while (ok && answered < total) {
    pollfd p[kUnits];
    for (int i = 0; i < kUnits; ++i) p[i] = {fd[i], POLLIN, 0};
    if (poll(p, kUnits, 5000) <= 0) ok = false;
    for (int i = 0; i < kUnits && ok; ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      // As the console's port does: a chunk as large as the terminal hands over in one
      // read is followed by another read at once.
      for (ssize_t n = 0; ok && (n = read(fd[i], in.data(), in.size())) > 0;) {
        received[i] += static_cast<uint64_t>(n);
        for (const uint8_t* at = in.data(); (at = static_cast<const uint8_t*>(
                                                 std::memchr(at, 0xC0, static_cast<std::size_t>(in.data() + n - at))));
             ++at)
          ++flags[i];
        while (flags[i] >= 2) {
          flags[i] -= 2;
          ++answered;
          if (next[i] < frames[i].size()) ok = ok && send(i);
        }
        if (n < 4095) break;
      }
    }
  }
  cpu = CpuNow() - cpu0;
  written = total;
  return ok;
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

// Fresh units and a console that found them, the chip chosen.
std::unique_ptr<Rig> StartRig(int units, bool pace) {
  std::vector<std::string> args = {"--units", std::to_string(units), "--quiet"};
  if (pace) args.push_back("--pace");
  auto rig = std::make_unique<Rig>(args, units);
  if (!rig->sim->started()) {
    std::fprintf(stderr, "the simulator did not start:\n%s\n", rig->sim->output().c_str());
    return nullptr;
  }
  if (rig->search(units) != units) {
    std::fprintf(stderr, "not every unit was found:\n%s\n", rig->dump().c_str());
    return nullptr;
  }
  rig->chooseChip(kChip);
  return rig;
}

Run ProgramAndVerify(Rig& rig, int units, uint32_t seed) {
  Run run;
  FillWithNoise(rig, seed);
  uint64_t out0[4], in0[4];
  for (int n = 1; n <= units; ++n) {
    out0[n - 1] = rig.runtime->port(n).bytesWritten();
    in0[n - 1] = rig.runtime->port(n).bytesReceived();
  }
  const Cpu cpu0 = CpuNow();
  run.ok = RunPhase(rig, units, vx::RunProgram, run.program) && RunPhase(rig, units, vx::RunVerify, run.verify);
  run.cpu = CpuNow() - cpu0;
  run.blocks = units * 2 * (rig.console.chip.flashSizeKB / 4);
  for (int n = 1; n <= units; ++n) {
    run.written[n - 1] = rig.runtime->port(n).bytesWritten() - out0[n - 1];
    run.received[n - 1] = rig.runtime->port(n).bytesReceived() - in0[n - 1];
  }
  return run;
}

Run ProgramAndVerify(int units, bool pace, uint32_t seed) {
  auto rig = StartRig(units, pace);
  return rig ? ProgramAndVerify(*rig, units, seed) : Run{};
}

// One job of (a): the console's run, measured; then the same job on other units with
// every frame recorded (not measured), and those frames replayed to those units.
struct Job {
  Run console;
  bool floorOk = false;
  Cpu floor;  // over as many frames as the console's blocks
};

// Within a thousandth.
bool Near(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) * 1000 <= std::max(a, b); }

Job CpuJob(uint32_t seed) {
  Job job;
  job.console = ProgramAndVerify(4, false, seed);
  if (!job.console.ok) return job;
  auto rig = StartRig(4, false);
  if (!rig) return job;
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (int n = 1; n <= 4; ++n) {
    vx::ChannelState& ch = rig->console.channel(n);
    recorders.push_back(std::make_unique<Recorder>(*ch.port));
    ch.port = recorders.back().get();
  }
  const Run recorded = ProgramAndVerify(*rig, 4, seed);
  for (int n = 1; n <= 4; ++n) rig->console.channel(n).port = &rig->runtime->port(n);
  if (!recorded.ok) return job;
  std::vector<std::vector<uint8_t>> frames[4];
  for (int i = 0; i < 4; ++i) {
    frames[i] = std::move(recorders[static_cast<std::size_t>(i)]->frames);
    // The same image: the same traffic as the measured run, but for the escapes in the
    // settings blocks' random filler, which the channels draw in the order their
    // replies happen to come.
    if (!Near(recorded.written[i], job.console.written[i]) || !Near(recorded.received[i], job.console.received[i])) {
      std::fprintf(stderr, "channel %d: the recorded job moved other bytes (%llu+%llu) than the measured one (%llu+%llu)\n",
                   i + 1, static_cast<unsigned long long>(recorded.written[i]),
                   static_cast<unsigned long long>(recorded.received[i]),
                   static_cast<unsigned long long>(job.console.written[i]),
                   static_cast<unsigned long long>(job.console.received[i]));
      return job;
    }
  }
  uint64_t received[4];
  std::size_t written = 0;
  job.floorOk = ReplayFloor(*rig, frames, received, job.floor, written);
  if (job.floorOk && written != static_cast<std::size_t>(recorded.blocks)) {
    std::fprintf(stderr, "the job wrote %zu frames for %d blocks\n", written, recorded.blocks);
    job.floorOk = false;
  }
  for (int i = 0; i < 4 && job.floorOk; ++i) {
    if (received[i] != recorded.received[i]) {
      std::fprintf(stderr, "channel %d: the replay received %llu bytes, the console %llu\n", i + 1,
                   static_cast<unsigned long long>(received[i]), static_cast<unsigned long long>(recorded.received[i]));
      job.floorOk = false;
    }
  }
  return job;
}

// The wire floor of `vexlonart-cli program` for the image of seed: the bytes framed on
// each channel by the search and the program command, counted on unpaced units
// (pacing changes when bytes move, not which). Saves the job as a project on the way.
bool CliJob(const std::string& project, uint32_t seed, double& floorSeconds) {
  auto rig = StartRig(4, false);
  if (!rig) return false;
  FillWithNoise(*rig, seed);
  rig->console.values.imageLoaded = true;
  if (!vx::SaveProject(rig->console, project)) return false;
  Phase program;
  if (!RunPhase(*rig, 4, vx::RunProgram, program)) return false;
  floorSeconds = 0;
  for (int n = 1; n <= 4; ++n)
    floorSeconds = std::max(floorSeconds, static_cast<double>(WireBytes(*rig, n)) * kByteUs / 1e6);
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

// Each run: another image (its own project and wire floor), and for each program
// fresh paced units, which hold erased flash as a new chip does; the programs take
// turns in an order that swaps each run.
bool BenchCli(const std::vector<std::string>& programs, int runs) {
  QTemporaryDir temp;
  const std::string root = temp.path().toStdString();
  const std::string ports = root + "/ports", work = root + "/work";
  mkdir(ports.c_str(), 0700);
  mkdir(work.c_str(), 0700);
  std::printf("(d) vexlonart-cli program, 4 paced units, whole process (start to exit), %d runs, each with its own "
              "image on fresh units\n",
              runs);
  std::vector<std::vector<double>> seconds(programs.size()), ratios(programs.size());
  std::vector<double> floors;
  for (int run = 0; run < runs; ++run) {
    const std::string project = root + "/job" + std::to_string(run) + ".prj";
    double floorSeconds = 0;
    if (!CliJob(project, 4242u + static_cast<uint32_t>(run), floorSeconds)) return false;
    floors.push_back(floorSeconds);
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const std::size_t p = (k + static_cast<std::size_t>(run)) % programs.size();
      vx::e2e::SimProcess sim(ports, {"--units", "4", "--quiet", "--pace"}, 4);
      if (!sim.started()) {
        std::fprintf(stderr, "the paced simulator did not start:\n%s\n", sim.output().c_str());
        return false;
      }
      const double s = RunCli(programs[p], ports, work, {"--project", project, "program"});
      if (s < 0) return false;
      seconds[p].push_back(s);
      ratios[p].push_back(s / floorSeconds);
    }
  }
  const Spread f = SpreadOf(floors);
  std::printf("    wire floor %.3f / %.3f / %.3f s (min / median / max over the images)\n", f.min, f.median, f.max);
  for (std::size_t p = 0; p < programs.size(); ++p) {
    const Spread s = SpreadOf(seconds[p]), r = SpreadOf(ratios[p]);
    std::printf("    %.3f / %.3f / %.3f s elapsed, ratio to the floor %.4f / %.4f / %.4f (goal: median <= 1.03)  %s\n",
                s.min, s.median, s.max, r.min, r.median, r.max, programs[p].c_str());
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
  int cliRuns = 5, cpuJobs = 5;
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
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      cliRuns = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      cpuJobs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--all") == 0) {
      cpu = paced = cli = true;
    } else {
      std::fprintf(stderr, "usage: bench_link [--jobs N] [--pace | --cli [--runs N] [--also PATH] | --all]\n");
      return 2;
    }
  }
  std::printf("bench_link: %s, 1024 KB image, program then verify, over pseudo-terminals\n", kChip);
  if (cpu) {
    // One job is a few tenths of a second of CPU; on a busy machine single jobs scatter.
    std::vector<Job> jobs;
    for (int i = 0; i < cpuJobs; ++i) {
      jobs.push_back(CpuJob(12345u + static_cast<uint32_t>(i)));
      if (!jobs.back().console.ok || !jobs.back().floorOk) {
        std::fprintf(stderr, "job %d failed\n", i + 1);
        return 1;
      }
    }
    std::vector<double> total, user, system, floor, floorUser, floorSystem, share, userShare, faults, waits, floorWaits,
        preempted;
    for (const Job& j : jobs) {
      const Run& r = j.console;
      const auto us = [&r](double seconds) { return seconds * 1e6 / r.blocks; };
      total.push_back(us(r.cpu.total()));
      user.push_back(us(r.cpu.user));
      system.push_back(us(r.cpu.system));
      floor.push_back(us(j.floor.total()));
      floorUser.push_back(us(j.floor.user));
      floorSystem.push_back(us(j.floor.system));
      share.push_back(total.back() - floor.back());
      userShare.push_back(user.back() - floorUser.back());
      faults.push_back(static_cast<double>(r.cpu.faults) / r.blocks);
      waits.push_back(static_cast<double>(r.cpu.waits) / r.blocks);
      floorWaits.push_back(static_cast<double>(j.floor.waits) / r.blocks);
      preempted.push_back(static_cast<double>(r.cpu.preempted) / r.blocks);
    }
    const Run& r = jobs.front().console;
    const Spread t = SpreadOf(total), f = SpreadOf(floor), s = SpreadOf(share), u = SpreadOf(userShare);
    std::printf("(a) unpaced, 4 units, %d jobs of %d blocks of 4 KB, each on fresh units with its own image\n",
                cpuJobs, r.blocks);
    std::printf("    (figures: min / median / max over the jobs; user and system: medians)\n");
    std::printf("    console CPU per block    %5.1f / %5.1f / %5.1f us (user %.1f, system %.1f)\n", t.min, t.median,
                t.max, SpreadOf(user).median, SpreadOf(system).median);
    std::printf("      per block: %.2f page faults, %.2f waits in the kernel, %.2f preemptions (medians)\n",
                SpreadOf(faults).median, SpreadOf(waits).median, SpreadOf(preempted).median);
    std::printf("    floor per block          %5.1f / %5.1f / %5.1f us (user %.1f, system %.1f): the job's frames\n"
                "      replayed with no console work (%zu+%zu bytes a program block, %zu+%zu a verify block, out+in;\n"
                "      %.2f waits in the kernel per block)\n",
                f.min, f.median, f.max, SpreadOf(floorUser).median, SpreadOf(floorSystem).median,
                r.program.commandBytes, r.program.replyBytes, r.verify.commandBytes, r.verify.replyBytes,
                SpreadOf(floorWaits).median);
    std::printf("    the console's own share  %5.1f / %5.1f / %5.1f us per block (console - floor, job by job; "
                "goal: median <= 5 us)\n",
                s.min, s.median, s.max);
    std::printf("      in user space          %5.1f / %5.1f / %5.1f us (console's user time - floor's: the same system\n"
                "      calls can cost the kernel more or less as the replies come sooner or later)\n",
                u.min, u.median, u.max);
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
  if (cli && !BenchCli(cliPrograms, cliRuns)) return 1;
  return 0;
}
