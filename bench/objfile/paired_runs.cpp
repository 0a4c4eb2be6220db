// Times whole processes against each other on a loaded machine: the commands run
// in turn, round after round, in an order that rotates each round, so a burst of
// load elsewhere falls on all of them alike. Prints one line a command: its wall
// time in ms over the rounds (min, median, max), then for each reference command
// (the first K, default 1) the command's time divided by the reference's time of
// the same round, over the rounds (min, median, max).
//
//   paired_runs RUNS [--variants N] [--references K] CMD0 ARG... -- CMD1 ARG... [-- CMD2 ARG...]
//
// With --variants N, "%V" in an argument stands for the round's number modulo N, so
// that each round can give every command the same input, a different one each round.
//
// Each command is started directly (no shell), its standard output and error
// discarded; a command that fails stops the run with exit status 1.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

// " min median max" of the values.
void PrintSpread(std::vector<double> v, const char* format) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  std::printf(format, v.front());
  std::printf(format, median);
  std::printf(format, v.back());
}

// Wall time of one run in milliseconds, or a negative value when it failed.
double RunOnce(const std::vector<char*>& argv, const posix_spawn_file_actions_t& actions) {
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The commands' arguments with "%V" replaced by the variant's number.
std::vector<std::vector<std::string>> WithVariant(const std::vector<std::vector<std::string>>& commands, int variant) {
  std::vector<std::vector<std::string>> out = commands;
  for (auto& command : out) {
    for (std::string& arg : command) {
      for (std::size_t at = arg.find("%V"); at != std::string::npos; at = arg.find("%V", at)) {
        arg.replace(at, 2, std::to_string(variant));
      }
    }
  }
  return out;
}

std::vector<std::vector<char*>> Argvs(std::vector<std::vector<std::string>>& commands) {
  std::vector<std::vector<char*>> argvs;
  for (auto& command : commands) {
    argvs.emplace_back();
    for (std::string& arg : command) argvs.back().push_back(arg.data());
    argvs.back().push_back(nullptr);
  }
  return argvs;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: paired_runs RUNS [--variants N] [--references K] CMD0 ARG... -- CMD1 ARG... [-- CMD2 ARG...]\n";
  if (argc < 5) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  int first = 2, variants = 1, references = 1;
  for (; first + 1 < argc; first += 2) {
    if (std::strcmp(argv[first], "--variants") == 0) {
      variants = std::atoi(argv[first + 1]);
    } else if (std::strcmp(argv[first], "--references") == 0) {
      references = std::atoi(argv[first + 1]);
    } else {
      break;
    }
  }
  std::vector<std::vector<std::string>> commands(1);
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  for (auto& c : commands) {
    if (c.empty()) {
      std::fprintf(stderr, "paired_runs: an empty command\n");
      return 2;
    }
  }
  if (runs < 1 || variants < 1 || commands.size() < 2 || references < 1 ||
      static_cast<std::size_t>(references) >= commands.size()) {
    std::fprintf(stderr, "paired_runs: needs RUNS >= 1, N >= 1, at least two commands and 1 <= K < commands\n%s",
                 usage);
    return 2;
  }
  std::vector<std::vector<std::vector<std::string>>> byVariant;
  for (int v = 0; v < variants; ++v) byVariant.push_back(WithVariant(commands, v));
  std::vector<std::vector<std::vector<char*>>> argvsByVariant;
  for (auto& c : byVariant) argvsByVariant.push_back(Argvs(c));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  const std::size_t k = commands.size();
  std::vector<std::vector<double>> times(k);
  const auto refs = static_cast<std::size_t>(references);
  // ratios[c][r]: command c's time over reference r's, round by round.
  std::vector<std::vector<std::vector<double>>> ratios(k, std::vector<std::vector<double>>(refs));
  // One unmeasured round: page cache, dynamic loader, huge-page pool.
  for (std::size_t c = 0; c < k; ++c) {
    if (RunOnce(argvsByVariant[0][c], actions) < 0) {
      std::fprintf(stderr, "paired_runs: %s failed\n", argvsByVariant[0][c][0]);
      return 1;
    }
  }
  for (int r = 0; r < runs; ++r) {
    const auto& argvs = argvsByVariant[static_cast<std::size_t>(r % variants)];
    std::vector<double> round(k);
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t c = (j + static_cast<std::size_t>(r)) % k;
      round[c] = RunOnce(argvs[c], actions);
      if (round[c] < 0) {
        std::fprintf(stderr, "paired_runs: %s failed\n", argvs[c][0]);
        return 1;
      }
    }
    for (std::size_t c = 0; c < k; ++c) {
      times[c].push_back(round[c]);
      for (std::size_t r = 0; r < refs; ++r) ratios[c][r].push_back(round[c] / round[r]);
    }
  }
  // One line a command: "ms_min ms_median ms_max" and "ratio_min ratio_median ratio_max"
  // for each reference.
  for (std::size_t c = 0; c < k; ++c) {
    PrintSpread(times[c], " %.3f");
    for (std::size_t r = 0; r < refs; ++r) PrintSpread(ratios[c][r], " %.4f");
    std::printf("\n");
  }
  return 0;
}
