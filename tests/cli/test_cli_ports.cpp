// Where the station meets other users and other files: a simulated-port directory
// another user made, a pseudo-terminal of another user, and port names that lead to
// no serial port at all. The other users are real ones, made for the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli_fixture.h"
#include "users.h"

namespace vx {
namespace {

using testing::TestUser;
using testing::TestUsers;

class CliPortsTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // Reachable for the other users; the programs are copied where they may run them.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root / "bin");
    fs::permissions(root / "bin", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const char* program : {VX_CLI_BINARY, VX_SIM_BINARY})
      fs::copy_file(program, root / "bin" / fs::path(program).filename());
    cli = (root / "bin" / "vexlonart-cli").string();
    simulator = (root / "bin" / "vexlon-sim").string();
  }
  void TearDown() override {
    theirSim.stop();
    ownSim.stop();
    for (const std::string& d : removeAfter) fs::remove_all(d);
    CliTest::TearDown();
  }

  // A directory of the user's own under the test's root.
  std::string OwnDir(const TestUser& u, const std::string& name) {
    const fs::path d = root / name;
    fs::create_directories(d);
    EXPECT_EQ(::chown(d.c_str(), u.uid, u.gid), 0);
    fs::permissions(d, fs::perms::owner_all);
    return d.string();
  }

  // The user runs a simulator of one unit in a directory of their own; returns the
  // pseudo-terminal it made.
  std::string TheirUnit(Background& sim, const TestUser& u) {
    const std::string dir = OwnDir(u, u.name + "-own") + "/ports";
    EXPECT_TRUE(sim.start(simulator, {"--units", "1", "--quiet", "--port-dir", dir}, {}, (root / (u.name + ".log")).string(),
                          u.name));
    std::error_code ec;
    for (int i = 0; i < 500; ++i) {
      const fs::path target = fs::read_symlink(fs::path(dir) / "sim1", ec);
      if (!ec) return target.string();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the other user's simulator did not start: " << Slurp(root / (u.name + ".log"));
    return {};
  }

  RunResult As(const TestUser& u, const std::string& program, const std::vector<std::string>& args,
               RunOptions options = {}) {
    options.user = u.name;
    if (options.cwd.empty()) options.cwd = "/";
    return testing::Run(program, args, options);
  }

  TestUsers users;
  std::string cli, simulator;
  Background theirSim, ownSim;
  std::vector<std::string> removeAfter;
};

// Two users: the operator, and another whose simulated unit runs on a terminal of theirs.
class CliTwoUsersTest : public CliPortsTest {
 protected:
  void SetUp() override {
    CliPortsTest::SetUp();
    if (const std::string why = users.make(2); !why.empty()) GTEST_SKIP() << "no second user for this test: " << why;
    terminal = TheirUnit(theirSim, users[0]);
    ASSERT_FALSE(terminal.empty());
  }
  std::string terminal;  // the other user's
};

TEST_F(CliTwoUsersTest, ADirectoryAnotherUserMadeIsRefusedAndTheirTerminalGetsNothing) {
  const TestUser& attacker = users[0];
  const TestUser& operatorUser = users[1];

  // The operator has no $XDG_RUNTIME_DIR, so the programs take /tmp/vexlonart-<uid>/ports.
  // The attacker was there first: the directories open to all, a link to their own
  // terminal (which they opened to all too), whose simulator answers as a programmer
  // would.
  const std::string top = "/tmp/vexlonart-" + std::to_string(operatorUser.uid);
  const std::string ports = top + "/ports";
  removeAfter.push_back(top);
  fs::remove_all(top);
  RunResult made = As(attacker, "/bin/sh",
                      {"-c", "mkdir -p " + ports + " && chmod 0777 " + top + " " + ports + " && chmod 0666 " +
                                 terminal + " && ln -s " + terminal + " " + ports + "/sim1"});
  ASSERT_EQ(made.status, 0) << made.err;

  const std::string work = OwnDir(operatorUser, "operator-work");
  const std::string project = MakeProject();
  fs::copy_file(project, fs::path(work) / "job.prj");
  RunOptions clean;
  clean.cwd = work;
  clean.unset = {"XDG_RUNTIME_DIR", "VEXLONART_PORT_DIR"};
  RunResult r = As(operatorUser, cli, {"--project", "job.prj", "download"}, clean);
  const std::string refusal = "模拟串口目录 " + ports + " 不可信，不使用其中的串口：" + top + " belongs to user " +
                              attacker.name + " (uid " + std::to_string(attacker.uid) + "), not to this user (user " +
                              operatorUser.name + " (uid " + std::to_string(operatorUser.uid) + "))";
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: " + refusal + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(r.out, refusal)) << r.out;
  EXPECT_EQ(r.out.find("找到设备"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("下载操作成功"), std::string::npos) << r.out;

  // The operator's simulator will not register there either.
  RunOptions brief = clean;
  brief.timeoutMs = 5000;  // one that took the directory would run on
  r = As(operatorUser, simulator, {"--units", "1"}, brief);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("vexlon-sim: refusing the simulated-port directory " + ports + ": " + top + " belongs to user " +
                       attacker.name),
            std::string::npos)
      << r.err;

  // Once the attacker's directory is gone, the operator's simulator makes its own,
  // which no one else may enter: the attacker cannot swap the link, and the operator's
  // search finds the operator's unit.
  fs::remove_all(top);
  ASSERT_TRUE(ownSim.start("/usr/bin/env", {"-u", "XDG_RUNTIME_DIR", "-u", "VEXLONART_PORT_DIR", simulator, "--units", "1", "--quiet"},
                           {}, (root / "own.log").string(), operatorUser.name));
  std::error_code ec;
  for (int i = 0; i < 500 && !fs::is_symlink(ports + "/sim1", ec); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::is_symlink(ports + "/sim1", ec)) << Slurp(root / "own.log");
  for (const std::string& d : {top, ports}) {
    struct stat st;
    ASSERT_EQ(::stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, operatorUser.uid) << d;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
  }
  EXPECT_NE(As(attacker, "/bin/ln", {"-sfn", terminal, ports + "/sim1"}).status, 0);
  r = As(operatorUser, cli, {"search"}, clean);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonMG-4 sim V1.0!")) << r.out;
}

TEST_F(CliTwoUsersTest, APseudoTerminalOfAnotherUserIsNamedAsSuch) {
  const TestUser& other = users[0];
  const TestUser& operatorUser = users[1];
  const std::string whose = "a pseudo-terminal of user " + other.name + " (uid " + std::to_string(other.uid) +
                            "), not of this user";

  // In the operator's own port directory, a link to it; and the terminal named
  // directly: by the operator, who may not open it, and by root, who could.
  const std::string ports = OwnDir(operatorUser, "operator-ports");
  ASSERT_EQ(As(operatorUser, "/bin/ln", {"-s", terminal, ports + "/sim1"}).status, 0);
  RunOptions options;
  options.env = {{"VEXLONART_PORT_DIR", ports}};
  options.cwd = OwnDir(operatorUser, "operator-work");
  struct Case {
    const char* who;
    std::vector<std::string> args;
    std::string port;
  } cases[] = {
      {"the operator, from the port directory", {"search"}, ports + "/sim1"},
      {"the operator, by name", {"--ports", terminal, "search"}, terminal},
      {"root, by name", {"--ports", terminal, "search"}, terminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    RunResult r = c.who == std::string("root, by name") ? testing::Run(cli, c.args, options) : As(operatorUser, cli, c.args, options);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("vexlonart-cli: 串口 " + c.port + " 无法打开：" + whose + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("dialout"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("找到设备"), std::string::npos) << r.out;
  }
}

TEST_F(CliPortsTest, WhatIsNoSerialPortIsRefusedForWhatItIs) {
  std::ofstream(root / "file") << "not a port";
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_directories(root / "dir");
  fs::create_symlink("/dev/tty", root / "tty");
  const std::string notSerial = " 无法打开：not a serial port: ";
  const struct {
    std::string port, what;
  } cases[] = {
      {(root / "file").string(), "a regular file"},
      {(root / "fifo").string(), "a FIFO"},
      {(root / "dir").string(), "a directory"},
      {"/dev/null", "a device that is not a terminal"},
  };
  std::string list;
  for (const auto& c : cases) list += (list.empty() ? "" : ",") + c.port;
  RunResult r = Cli({"--ports", list, "search"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  for (const auto& c : cases) EXPECT_NE(r.err.find("串口 " + c.port + notSerial + c.what + "\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("in use by another program"), std::string::npos) << r.err;

  // Run from a terminal: neither the link to /dev/tty nor the terminal's own name gets
  // the probe.
  const auto terminal = testing::OpenTerminal();
  ASSERT_GE(terminal.first, 0);
  const std::string name = ::ptsname(terminal.first);
  RunOptions onTerminal;
  onTerminal.controllingTerminal = terminal;
  r = Cli({"--ports", (root / "tty").string() + "," + name, "search"}, onTerminal);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err.find("\xA3\xA5\x35"), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(r.out, "串口 " + (root / "tty").string() + notSerial + "the terminal this program runs in")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "串口 " + name + notSerial + "the terminal this program runs in")) << r.out;
}

}  // namespace
}  // namespace vx
