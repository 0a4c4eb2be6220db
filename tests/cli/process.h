// Child processes for the CLI tests: run a program to its end with its output
// captured, or keep one (the simulator) running in the background.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vx::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;
  std::map<std::string, std::string> env;  // set in the child, over the inherited ones
  std::vector<std::string> unset;          // taken out of the child's environment
  std::string user;                        // run as this user (through runuser; needs root)
  // Called with the standard output so far (and every 200 ms at least); returning true
  // sends the child interruptSignal (once).
  std::function<bool(const std::string&)> interruptWhen;
  int interruptSignal = SIGINT;
  int timeoutMs = 60000;  // the child is killed past this: a hung run fails, never blocks
  // Standard output's reader goes away (as "| head -1" does) once this much came.
  std::size_t closeOutputAfter = 0;  // 0: read to the end
  // Standard error is a terminal (a pseudo-terminal in raw mode) instead of a pipe.
  bool errorToTerminal = false;
  // Standard error on this pseudo-terminal {master, slave} (from OpenTerminal), which
  // becomes the child's controlling terminal; Run closes both.
  std::pair<int, int> controllingTerminal{-1, -1};
  // Standard output goes to this file instead of the pipe (out stays empty).
  std::string outputFile;
};

// A pseudo-terminal in raw mode: {master, slave}, or {-1, -1}.
std::pair<int, int> OpenTerminal();

// A TCP port on the loopback that was free a moment ago, for a server to listen on; 0
// when none could be had.
int FreeLoopbackPort();

RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options);

class Background {
 public:
  Background() = default;
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() { stop(); }

  // Starts the program with its output going to logPath; as user, when one is named
  // (through runuser; needs root), and in cwd, when one is named.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env, const std::string& logPath,
             const std::string& user = {}, const std::string& cwd = {});
  // SIGTERM, then waits for the end.
  void stop();
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace vx::testing
