// The serial platform layer on real pseudo-terminals: line settings, writes and
// deliveries, hang-ups, the busy and denied ports of the lister.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/null_view.h"
#include "platform/portdir.h"
#include "platform/runtime.h"
#include "platform/portlister.h"
#include "platform/serialport.h"
#include "tests/e2e/harness.h"

namespace vx {
namespace {

using e2e::Spin;
using e2e::WaitFor;

// A pseudo-terminal whose master side the test holds, linked into a port directory.
struct Pty {
  Pty() {
    termios raw;
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    name = ttyname(slave);
    close(slave);  // the port under test opens it by name
    slave = -1;
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  std::vector<uint8_t> drain() {
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
  int master = -1, slave = -1;
  std::string name;
};

class PortDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path().toStdString() + "/ports";
    ASSERT_TRUE(MakeDirectories(dir));
    setenv("VEXLONART_PORT_DIR", dir.c_str(), 1);
  }
  std::string link(const Pty& pty, const std::string& name) {
    std::string path = dir + "/" + name;
    EXPECT_EQ(symlink(pty.name.c_str(), path.c_str()), 0);
    return path;
  }
  QTemporaryDir temp;
  std::string dir;
};

TEST(PortDirectory, FromTheEnvironmentInItsOrder) {
  struct Case {
    const char* portDir;
    const char* runtimeDir;
    std::string expected;
  };
  const std::string fallback = "/tmp/vexlonart-" + std::to_string(getuid()) + "/ports";
  const Case cases[] = {
      {"/a/ports", "/run/user/7", "/a/ports"},
      {nullptr, "/run/user/7", "/run/user/7/vexlonart/ports"},
      {"", "/run/user/7", "/run/user/7/vexlonart/ports"},
      {nullptr, nullptr, fallback},
      {nullptr, "", fallback},
  };
  for (const auto& c : cases) {
    if (c.portDir) setenv("VEXLONART_PORT_DIR", c.portDir, 1); else unsetenv("VEXLONART_PORT_DIR");
    if (c.runtimeDir) setenv("XDG_RUNTIME_DIR", c.runtimeDir, 1); else unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SimulatedPortDir(), c.expected);
  }
}

TEST_F(PortDir, PortNamesStandForPaths) {
  Pty pty;
  std::string path = link(pty, "sim1");
  EXPECT_EQ(PortLocation("sim1"), path);
  EXPECT_EQ(PortLocation("ttyACM0"), "/dev/ttyACM0");
  EXPECT_EQ(PortLocation("/dev/ttyUSB3"), "/dev/ttyUSB3");
  EXPECT_EQ(PortLocation(path), path);
}

TEST_F(PortDir, OpenAppliesTheLineSettingsAndIgnoresTheRefusedModemLines) {
  Pty pty;
  link(pty, "sim1");
  QtSerialPort port;
  QSignalSpy errors(&port, &QtSerialPort::errorRaised);
  ASSERT_TRUE(port.open("sim1"));
  EXPECT_TRUE(port.isOpen());
  // The pseudo-terminal refused DTR and RTS: no error came of it.
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(port.lastError(), PortError::None);
  termios t;
  ASSERT_EQ(tcgetattr(port.handle(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1000000));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(port.openFailure());
  // A second console finds it busy, and says so.
  QtSerialPort second;
  EXPECT_FALSE(second.open("sim1"));
  EXPECT_EQ(second.lastError(), PortError::Open);
  ASSERT_TRUE(second.openFailure());
  EXPECT_EQ(second.openFailure()->reason, PortRefusal::Busy);
  EXPECT_EQ(second.openFailure()->port, "sim1");
  EXPECT_EQ(second.lastErrorText().toStdString(), dir + "/sim1: in use by another program");
  port.close();
  EXPECT_TRUE(second.open("sim1"));
  EXPECT_FALSE(second.openFailure());
  // One that is not there.
  QtSerialPort absent;
  EXPECT_FALSE(absent.open(dir + "/sim9"));
  ASSERT_TRUE(absent.openFailure());
  EXPECT_EQ(absent.openFailure()->reason, PortRefusal::Absent);
}

TEST_F(PortDir, WritesCopyAndDeliveriesComeInOrderOneAtATime) {
  Pty pty;
  link(pty, "sim1");
  QtSerialPort port;
  ASSERT_TRUE(port.open("sim1"));
  std::vector<uint8_t> frame = {0xC0, 1, 2, 3, 0xC0};
  EXPECT_TRUE(port.write(frame.data(), frame.size()));
  frame.assign(frame.size(), 0);  // the port copied the bytes
  ASSERT_TRUE(WaitFor([&] { return port.bytesWritten() == 5; }));
  std::vector<uint8_t> seen;
  ASSERT_TRUE(WaitFor([&] {
    auto more = pty.drain();
    seen.insert(seen.end(), more.begin(), more.end());
    return seen.size() >= 5;
  }));
  EXPECT_EQ(seen, (std::vector<uint8_t>{0xC0, 1, 2, 3, 0xC0}));

  // A callback that spins the event loop (as a modal dialog does) while more bytes
  // come in: the next delivery waits until it has returned.
  std::vector<uint8_t> received;
  int depth = 0, deepest = 0;
  port.onReceived = [&](const uint8_t* data, std::size_t size) {
    ++depth;
    deepest = std::max(deepest, depth);
    received.insert(received.end(), data, data + size);
    if (received.size() == 3) {
      ASSERT_EQ(::write(pty.master, "\x04\x05", 2), 2);
      Spin(100);
    }
    --depth;
  };
  ASSERT_EQ(::write(pty.master, "\x01\x02\x03", 3), 3);
  ASSERT_TRUE(WaitFor([&] { return received.size() == 5; }));
  EXPECT_EQ(received, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(port.bytesReceived(), 5u);

  port.close();
  EXPECT_FALSE(port.write(frame.data(), frame.size()));
}

TEST_F(PortDir, HangUpIsReportedOnceAndClosesThePort) {
  auto pty = std::make_unique<Pty>();
  link(*pty, "sim1");
  QtSerialPort port;
  int hangups = 0, receiveErrors = 0;
  port.onHangup = [&] { ++hangups; };
  port.onReceiveError = [&] { ++receiveErrors; };
  QSignalSpy errors(&port, &QtSerialPort::errorRaised);
  ASSERT_TRUE(port.open("sim1"));
  pty.reset();  // the device side goes away
  ASSERT_TRUE(WaitFor([&] { return hangups > 0; }, 10000));
  Spin(100);
  EXPECT_EQ(hangups, 1);
  EXPECT_EQ(receiveErrors, 0);
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.lastError(), PortError::Hangup);
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].value<PortError>(), PortError::Hangup);
}

TEST_F(PortDir, ListerTakesEveryEntrySortedAndLeavesBusyOnesOut) {
  std::vector<std::unique_ptr<Pty>> ptys;
  for (const char* name : {"sim3", "sim10", "sim1", "sim2"}) {
    ptys.push_back(std::make_unique<Pty>());
    link(*ptys.back(), name);
  }
  symlink("/dev/nonexistent-port", (dir + "/sim4").c_str());  // a stale entry
  QtPortLister lister;
  // Only the entries made here (the machine may have USB serial devices too).
  auto listed = [&] {
    std::vector<std::string> names;
    for (const auto& n : lister.listPorts())
      if (n.rfind("sim", 0) == 0) names.push_back(n);
    return names;
  };
  EXPECT_EQ(listed(), (std::vector<std::string>{"sim1", "sim10", "sim2", "sim3"}));

  QSerialPort other;  // another program, through the usual lock
  other.setPortName(QString::fromStdString(dir + "/sim2"));
  ASSERT_TRUE(other.open(QIODevice::ReadWrite));
  int fd = open((dir + "/sim3").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // and one that locks the device
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(listed(), (std::vector<std::string>{"sim1", "sim10"}));
  // Both are named as busy, none as denied.
  std::vector<std::string> busy;
  for (const RefusedPort& r : lister.refusedPorts()) {
    EXPECT_EQ(r.reason, PortRefusal::Busy) << r.port;
    busy.push_back(r.port);
  }
  EXPECT_EQ(busy, (std::vector<std::string>{dir + "/sim2", dir + "/sim3"}));
  close(fd);
  other.close();
  EXPECT_EQ(listed().size(), 4u);
}

// A failed write (or another error no handler takes) is said once in the log and
// to the view; those the search, the receive path and the hang-up report are not
// said twice.
TEST(Runtime, PortErrorsWithoutAHandlerOfTheirOwnAreLogged) {
  struct ProblemView : NullView {
    void portProblem(const std::string& text) override { problems.push_back(text); }
    std::vector<std::string> problems;
  } view;
  Console console;
  console.view = &view;
  ConsoleRuntime runtime(console);
  QtSerialPort& port = runtime.port(2);
  emit port.errorRaised(PortError::Write, QStringLiteral("/dev/ttyACM1: Input/output error"));
  emit port.errorRaised(PortError::Write, QStringLiteral("/dev/ttyACM1: Input/output error"));
  emit port.errorRaised(PortError::Open, QStringLiteral("/dev/ttyACM1: in use by another program"));
  const std::string line = "编程器2  ：串口错误：/dev/ttyACM1: Input/output error";
  ASSERT_EQ(console.infoLog.size(), 1u);
  EXPECT_EQ(console.infoLog[0].substr(11), line);
  EXPECT_EQ(view.problems, std::vector<std::string>{line});
}

TEST_F(PortDir, PortWithoutPermissionIsDeniedNotBusy) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a user without permission";
  Pty pty;
  const std::string path = pty.name;
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // A child that is nobody tries the device the lister's way.
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(static_cast<int>(TestOpenPort(path)));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(PortProbe::Denied));
  EXPECT_EQ(TestOpenPort(path), PortProbe::Usable);
  EXPECT_EQ(TestOpenPort(dir + "/none"), PortProbe::Absent);
}

}  // namespace
}  // namespace vx

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
