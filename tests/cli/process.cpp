/*
 * Runs programs by fork and exec, either to their end with the output captured or in the
 * background with the output in a log file. Both ways finish in Exec, which sets up environment,
 * directory and user inside the child; a setup step that fails there ends the child with status
 * 125, 126 or 127. Run drains both streams in one poll loop, which also applies the deadline, the
 * early close and the interrupt, and then reaps the child. Background keeps the pid from start to
 * stop.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vx::testing {

namespace {

// Monotonic, so setting the system clock cannot move a deadline. 2 s and 345678901 ns give 2345.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The pointers refer into program and args, so both must outlive the exec. execv needs the null at
// the end.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child: environment, directory, then exec (as user, through runuser); never
// returns.
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& cwd,
                       const std::vector<std::string>& unset = {}, const std::string& user = {}) {
  // Set first, then unset: a name in both lists ends up absent.
  for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  for (const std::string& k : unset) unsetenv(k.c_str());
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
  std::string path = program;
  std::vector<std::string> all = args;
  // For user u and argument -x this runs runuser -u u -- program -x.
  if (!user.empty()) {
    path = "/usr/sbin/runuser";
    all.insert(all.begin(), {"-u", user, "--", program});
  }
  std::vector<char*> argv = Argv(path, all);
  // execv searches no PATH, so program must be a path, and a relative one resolves from cwd. It
  // returns only on failure; _exit then skips the exit handlers and buffered output copied from
  // the parent.
  execv(path.c_str(), argv.data());
  _exit(127);
}

// An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
int StatusOf(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

}  // namespace

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // sin_port is still 0, so the kernel picks a free port and getsockname reads it back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

std::pair<int, int> OpenTerminal() {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  // The slave can be opened only after grantpt and unlockpt.
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    if (m >= 0) close(m);
    return {-1, -1};
  }
  const char* name = ptsname(m);
  int s = name ? open(name, O_RDWR | O_NOCTTY) : -1;
  if (s < 0) {
    close(m);
    return {-1, -1};
  }
  termios t{};
  if (tcgetattr(s, &t) == 0) {
    // Raw mode keeps the terminal from turning "\n" into "\r\n" in what the master reads.
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
  }
  return {m, s};
}

// If a pipe, terminal or fork cannot be had, the result keeps status -1 and empty output.
RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return result;
  if (options.controllingTerminal.first >= 0) {
    errPipe[0] = options.controllingTerminal.first;
    errPipe[1] = options.controllingTerminal.second;
  } else if (options.errorToTerminal) {
    auto [m, s] = OpenTerminal();
    errPipe[0] = m;
    errPipe[1] = s;
    if (m < 0) return result;
  } else if (pipe(errPipe) != 0) {
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    // A session of its own, whose controlling terminal the slave becomes.
    if (options.controllingTerminal.first >= 0 && (setsid() < 0 || ioctl(errPipe[1], TIOCSCTTY, 0) != 0)) _exit(125);
    dup2(outPipe[1], 1);
    // The file replaces the pipe as descriptor 1, so the parent meets the end of the pipe at once
    // and out stays empty.
    if (!options.outputFile.empty()) {
      int file = open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0) _exit(126);
      dup2(file, 1);
      close(file);
    }
    dup2(errPipe[1], 2);
    // If the child kept this read end, closing the parent's would not break the pipe, and
    // closeOutputAfter would have no effect on the child.
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    Exec(program, args, options.env, options.cwd, options.unset, options.user);
  }
  // While the parent held a write end, its reads would never reach the end.
  close(outPipe[1]);
  close(errPipe[1]);

  const int64_t deadline = NowMs() + options.timeoutMs;
  bool interrupted = false, killed = false;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    int64_t left = deadline - NowMs();
    // The loop goes on after the kill to collect what is still in the pipes.
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Waits at most 200 ms, so interruptWhen is asked even when no output comes: 1500 ms left
    // waits 200, 50 left waits 50.
    int r = poll(fds, 2, left > 0 ? static_cast<int>(std::min<int64_t>(left, 200)) : 200);
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // A terminal's master reports an error instead of 0 once the slave is closed, so both count
      // as the end. poll skips an entry whose fd is -1.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      if (i == 0 && options.closeOutputAfter && result.out.size() >= options.closeOutputAfter) {
        // The child's next write to standard output now fails with SIGPIPE or EPIPE.
        close(fds[0].fd);
        fds[0].fd = -1;
        --open;
      }
    }
    if (!interrupted && options.interruptWhen && options.interruptWhen(result.out)) {
      kill(pid, options.interruptSignal);
      interrupted = true;
    }
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  result.status = StatusOf(raw);
  return result;
}

// True means only that the fork worked; a program that cannot be executed exits with 127 unnoticed
// here. pid_ holds one child, so stop() comes before another start().
bool Background::start(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env, const std::string& logPath,
                       const std::string& user, const std::string& cwd) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    Exec(program, args, env, cwd, {}, user);
  }
  pid_ = pid;
  return true;
}

void Background::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int raw = 0;
  // A simulator that ignores SIGTERM for two seconds is killed.
  for (int i = 0; i < 200; ++i) {
    // 200 rounds of 10 ms make the two seconds. Once reaped, the pid may be reused, so pid_ is
    // reset and a second stop() does nothing.
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    usleep(10000);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &raw, 0);
  pid_ = -1;
}

}  // namespace vx::testing
