// The serial platform layer on real pseudo-terminals: line settings, writes and
// deliveries, hang-ups, the busy and denied ports of the lister.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"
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
  // The settings go to openpty so that the line starts raw: bytes pass unchanged, with no echo and
  // no line buffering, which the binary frames below rely on.
  Pty() {
    termios raw;
    cfmakeraw(&raw);
    EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    // The name must be taken before the close, since ttyname needs an open descriptor. It stays
    // usable afterwards because the master keeps the pair alive.
    name = ttyname(slave);
    close(slave);  // the port under test opens it by name
    slave = -1;
    // Without O_NONBLOCK, drain() would hang on its last read instead of ending when nothing is
    // left.
    fcntl(master, F_SETFL, O_NONBLOCK);
  }
  // Closing the master hangs up the slave side, so destroying a Pty is how the tests unplug a
  // device.
  ~Pty() {
    if (master >= 0) close(master);
  }
  // Takes whatever has arrived so far, in order, and may return an empty vector. It does not wait,
  // so a caller that expects a certain number of bytes has to call it repeatedly and join the
  // pieces.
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

// Gives each test an empty port directory of its own, made by the same OpenPortDirectory that is
// tested here, and points the environment at it so that bare names such as "sim1" resolve there.
// The directory and its links go away with temp.
class PortDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp.path().toStdString() + "/ports";
    std::string why;
    const int fd = OpenPortDirectory(dir, why, true);
    ASSERT_GE(fd, 0) << why;
    close(fd);
    // The variable belongs to the whole process and is not restored afterwards; each test of this
    // fixture overwrites it with its own directory.
    setenv("VEXLONART_PORT_DIR", dir.c_str(), 1);
  }
  // Returns the path of the link inside the port directory, not the terminal's own name. The link
  // stays behind when the Pty is destroyed and then leads nowhere.
  std::string link(const Pty& pty, const std::string& name) {
    std::string path = dir + "/" + name;
    EXPECT_EQ(symlink(pty.name.c_str(), path.c_str()), 0);
    return path;
  }
  QTemporaryDir temp;
  std::string dir;
};

TEST(PortDirectory, FromTheEnvironmentInItsOrder) {
  // A null pointer means the variable is unset, "" that it is set but empty. Both must fall
  // through to the next choice: with portDir "" and runtimeDir "/run/user/7" the answer is
  // /run/user/7/vexlonart/ports.
  struct Case {
    const char* portDir;
    const char* runtimeDir;
    std::string expected;
  };
  // The last resort lies in the shared /tmp, so the user id keeps users apart: uid 1000 gets
  // /tmp/vexlonart-1000/ports.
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

// What another user could have made, or may change, is refused with the directory at
// fault named; giving directories to someone else needs root.
TEST(PortDirectoryCheck, RefusesWhatAnotherUserMayHaveMadeOrMayChange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give directories to another user";
  QTemporaryDir temp;
  const std::string base = temp.path().toStdString();
  constexpr uid_t kOther = 4242;  // nobody's uid on this machine
  // The tail of the expected message. It can name root as the current user because the test is
  // skipped for everyone else.
  const std::string others = "uid 4242, not to this user (user root (uid 0))";
  // mkdir's mode is cut down by the umask, so chmod sets the exact bits afterwards; with a umask
  // of 022 a plain mkdir with 0777 would give 0755 and the cases on writable directories would
  // test nothing. A failed ASSERT leaves only this lambda, not the test around it.
  auto dir = [](const std::string& path, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    ASSERT_EQ(chown(path.c_str(), owner, 0), 0);
  };
  struct Case {
    const char* name;
    // Builds the layout of the case inside top, a fresh directory of mode 0755 owned by root.
    std::function<void(const std::string& top)> make;
    std::string problem;           // after top, "" when the directory is taken
    const char* ports = "/ports";  // the port directory, after top
  };
  const Case cases[] = {
      {"sound", [&](const std::string& t) { dir(t + "/ports", 0700); }, ""},
      {"others may write", [&](const std::string& t) { dir(t + "/ports", 0777); },
       "/ports may be written by other users (mode 0777)"},
      {"its group may write", [&](const std::string& t) { dir(t + "/ports", 0770); },
       "/ports may be written by other users (mode 0770)"},
      {"another user's", [&](const std::string& t) { dir(t + "/ports", 0700, kOther); }, "/ports belongs to " + others},
      {"made by another user above it",
       [&](const std::string& t) {
         // This directory is wrong twice, by owner and by mode, and the expected text names the
         // owner, so ownership is judged before the mode. The ports directory inside it is sound
         // by itself, but the owner of the parent could replace it.
         dir(t + "/vexlonart-0", 0777, kOther);
         dir(t + "/vexlonart-0/ports", 0700);
       },
       "/vexlonart-0 belongs to " + others, "/vexlonart-0/ports"},
      {"above it others may write",
       [&](const std::string& t) {
         // Whoever may write to the parent can rename or remove ports and put another directory in
         // its place, so its own mode 0700 does not help.
         dir(t + "/shared", 0777);
         dir(t + "/shared/ports", 0700);
       },
       "/shared may be written by other users (mode 0777)", "/shared/ports"},
      {"above it sticky, as /tmp",
       [&](const std::string& t) {
         // With the sticky bit, only the owner of an entry, the owner of the directory or root may
         // rename or remove it. That is why a parent anyone may write to is accepted here but
         // refused with plain 0777.
         dir(t + "/shared", 01777);
         dir(t + "/shared/ports", 0700);
       },
       "", "/shared/ports"},
      {"a link to a sound directory",
       [&](const std::string& t) {
         dir(t + "/real", 0700);
         ASSERT_EQ(symlink((t + "/real").c_str(), (t + "/ports").c_str()), 0);
       },
       ""},
      {"a link into another user's directory",
       [&](const std::string& t) {
         // The check follows the link and judges the parents of its target: the message names
         // /theirs, although the path asked for is /ports and the target itself belongs to root.
         dir(t + "/theirs", 0755, kOther);
         dir(t + "/theirs/ports", 0700);
         ASSERT_EQ(symlink((t + "/theirs/ports").c_str(), (t + "/ports").c_str()), 0);
       },
       "/theirs belongs to " + others},
      {"a file", [&](const std::string& t) { std::ofstream(t + "/ports") << "x"; }, "/ports is not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index comes from the distance between pointers, so c has to stay a reference into the
    // array; a copy would break it. The first case works in base/0, the second in base/1.
    const std::string top = base + "/" + std::to_string(&c - cases);
    dir(top, 0755);
    c.make(top);
    std::string why;
    const int fd = OpenPortDirectory(top + c.ports, why);
    if (fd >= 0) close(fd);
    // The descriptor and the text must agree: a taken directory leaves why empty, a refused one
    // gives no descriptor and the full path at fault. The second case expects base + "/1/ports may
    // be written by other users (mode 0777)".
    EXPECT_EQ(fd >= 0, c.problem.empty()) << why;
    EXPECT_EQ(why, c.problem.empty() ? "" : top + c.problem);
  }

  // Not there: nothing to say. Made on demand, 0700 each, and never inside a directory
  // found wrong.
  std::string why;
  EXPECT_EQ(OpenPortDirectory(base + "/none/ports", why), -1);
  EXPECT_EQ(why, "");
  // Three levels are missing below base, and with the last argument true all of them are made.
  const int made = OpenPortDirectory(base + "/made/a/ports", why, true);
  EXPECT_GE(made, 0) << why;
  close(made);
  for (const char* d : {"/made", "/made/a", "/made/a/ports"}) {
    struct stat st;
    ASSERT_EQ(stat((base + d).c_str(), &st), 0) << d;
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so a stray
    // one of these would fail the comparison too.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
  }
  dir(base + "/trap", 0777, kOther);
  EXPECT_EQ(OpenPortDirectory(base + "/trap/ports", why, true), -1);
  EXPECT_EQ(why, base + "/trap belongs to " + others);
  // The refusal has to come before the creation: a check made only afterwards would leave ports
  // behind in the other user's directory.
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(base + "/trap/ports")));
}

// Only a terminal device that is not this program's own terminal is opened, and from
// the simulated-port directory only a link to a pseudo-terminal of this user; the
// rest is refused for what it is.
TEST_F(PortDir, OnlyTerminalsOfThisUserAreOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a pseudo-terminal to another user";
  const std::string base = temp.path().toStdString();
  Pty own, theirs;
  ASSERT_EQ(chown(theirs.name.c_str(), 4242, 0), 0);
  std::ofstream(base + "/file") << "x";
  ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((base + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(mknod((base + "/ttyS0").c_str(), S_IFCHR | 0600, makedev(4, 64)), 0);
  // Returns the path of the new link so that the table below can make its links in place. They all
  // exist before the loop starts, and those in dir are the entries the lister meets later.
  auto linked = [&](const std::string& target, const std::string& path) {
    EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    return path;
  };
  const std::string notSerial = "not a serial port: ";
  struct Case {
    std::string path;
    // An empty optional stands for success, so the loop can compare open() with !c.reason.
    std::optional<PortRefusal> reason;  // none: it opens
    std::string detail;
  };
  // A terminal device such as 4:64 is turned down in the simulated-port directory because it is no
  // pseudo-terminal, while outside it any terminal device may pass that point. The last path
  // starts with the directory's name but leads out of it through "..", and is judged by what it
  // reaches.
  const Case cases[] = {
      {own.name, std::nullopt, ""},
      {base + "/file", PortRefusal::NotSerialPort, notSerial + "a regular file"},
      {base + "/fifo", PortRefusal::NotSerialPort, notSerial + "a FIFO"},
      {base + "/dir", PortRefusal::NotSerialPort, notSerial + "a directory"},
      {"/dev/null", PortRefusal::NotSerialPort, notSerial + "a device that is not a terminal"},
      {linked("/dev/tty", base + "/tty"), PortRefusal::NotSerialPort, notSerial + "the terminal this program runs in"},
      {theirs.name, PortRefusal::ForeignTerminal, "a pseudo-terminal of uid 4242, not of this user"},
      // In the simulated-port directory.
      {linked(own.name, dir + "/sim1"), std::nullopt, ""},
      {linked(theirs.name, dir + "/sim2"), PortRefusal::ForeignTerminal,
       "a pseudo-terminal of uid 4242, not of this user"},
      {linked("/dev/null", dir + "/sim3"), PortRefusal::NotSerialPort, notSerial + "a device that is not a terminal"},
      {linked(base + "/ttyS0", dir + "/sim4"), PortRefusal::Other,
       "a simulated port must lead to a pseudo-terminal; this is device 4:64"},
      {linked(base + "/file", dir + "/sim5"), PortRefusal::NotSerialPort, notSerial + "a regular file"},
      {dir + "/../fifo", PortRefusal::NotSerialPort, notSerial + "a FIFO"},
  };
  // A regular file placed directly in the directory rather than linked. No case opens it; it is
  // there for the lister's refusals below.
  std::ofstream(dir + "/notes") << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new port for each case, destroyed at the end of the round. The first case and sim1 lead to
    // the same pseudo-terminal, so the second can open only if the first has let go of it.
    QtSerialPort port;
    EXPECT_EQ(port.open(c.path), !c.reason);
    if (!c.reason) continue;
    ASSERT_TRUE(port.openFailure());
    EXPECT_EQ(port.openFailure()->reason, *c.reason);
    EXPECT_EQ(port.openFailure()->detail, c.detail);
  }
  // Refusing must leave the other user's terminal untouched: not one byte may have reached it.
  EXPECT_TRUE(theirs.drain().empty());

  // The lister names them the same way, and lists the one good entry.
  QtPortLister lister;
  std::vector<std::string> listed;
  for (const auto& n : lister.listPorts())
    if (n.rfind("sim", 0) == 0) listed.push_back(n);
  EXPECT_EQ(listed, std::vector<std::string>{"sim1"});
  std::vector<std::pair<std::string, PortRefusal>> refused;
  // The refusals are those of the latest listPorts() call, so that call has to come first. They
  // carry full paths, while the list itself holds bare names.
  for (const RefusedPort& r : lister.refusedPorts()) refused.emplace_back(r.port, r.reason);
  EXPECT_EQ(refused, (std::vector<std::pair<std::string, PortRefusal>>{
                         {dir + "/notes", PortRefusal::NotSerialPort},
                         {dir + "/sim2", PortRefusal::ForeignTerminal},
                         {dir + "/sim3", PortRefusal::NotSerialPort},
                         {dir + "/sim4", PortRefusal::Other},
                         {dir + "/sim5", PortRefusal::NotSerialPort},
                     }));
  // A directory others may write to: none of its entries, one refusal naming it.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  listed.clear();
  for (const auto& n : lister.listPorts())
    if (n.rfind("sim", 0) == 0) listed.push_back(n);
  EXPECT_TRUE(listed.empty());
  // Exactly one refusal is left of the five before, so each scan replaces the earlier results
  // instead of adding to them.
  ASSERT_EQ(lister.refusedPorts().size(), 1u);
  EXPECT_EQ(lister.refusedPorts()[0].port, dir);
  EXPECT_EQ(lister.refusedPorts()[0].reason, PortRefusal::UnsafeDirectory);
  EXPECT_EQ(lister.refusedPorts()[0].detail, dir + " may be written by other users (mode 0777)");
  QtSerialPort port;
  // Opening by bare name applies the same directory check as listing: sim1 opened before the
  // chmod, and the link itself has not changed.
  EXPECT_FALSE(port.open("sim1"));
  EXPECT_EQ(port.openFailure()->detail,
            "the simulated-port directory " + dir + " may not be trusted: " + dir +
                " may be written by other users (mode 0777)");
}

// A bare name means an entry of the port directory if there is one, as with sim1, and otherwise a
// device under /dev, as with ttyACM0. Anything given as an absolute path stays as it is.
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
  // The spy is attached before open() so that errors raised during the opening are counted as
  // well.
  QSignalSpy errors(&port, &QtSerialPort::errorRaised);
  ASSERT_TRUE(port.open("sim1"));
  EXPECT_TRUE(port.isOpen());
  // The pseudo-terminal refused DTR and RTS: no error came of it.
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(port.lastError(), PortError::None);
  // The settings are read back from the kernel through the port's own descriptor, so this checks
  // what took effect, not what was asked for.
  termios t;
  ASSERT_EQ(tcgetattr(port.handle(), &t), 0);
  // Expected are 1000000 baud, 8 data bits, two stop bits, no parity and no flow control.
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1000000));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  // Software flow control would take the bytes 0x11 and 0x13 out of the stream as control
  // characters, which binary data cannot bear.
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
  EXPECT_FALSE(port.openFailure());
  // A second console finds it busy, and says so.
  QtSerialPort second;
  EXPECT_FALSE(second.open("sim1"));
  EXPECT_EQ(second.lastError(), PortError::Open);
  ASSERT_TRUE(second.openFailure());
  EXPECT_EQ(second.openFailure()->reason, PortRefusal::Busy);
  // The failure keeps the name as the caller gave it, while the error text shows the resolved
  // path.
  EXPECT_EQ(second.openFailure()->port, "sim1");
  EXPECT_EQ(second.lastErrorText().toStdString(), dir + "/sim1: in use by another program");
  port.close();
  // Closing the first port must release its lock at once, and a successful open clears the failure
  // kept from the attempt before.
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
  // The count moves on while WaitFor runs the event loop, so it is awaited rather than read
  // straight after write().
  ASSERT_TRUE(WaitFor([&] { return port.bytesWritten() == 5; }));
  std::vector<uint8_t> seen;
  // One drain() may catch only part of the frame, so the pieces are joined until five bytes are
  // there.
  ASSERT_TRUE(WaitFor([&] {
    auto more = pty.drain();
    seen.insert(seen.end(), more.begin(), more.end());
    return seen.size() >= 5;
  }));
  EXPECT_EQ(seen, (std::vector<uint8_t>{0xC0, 1, 2, 3, 0xC0}));

  // A callback that spins the event loop (as a modal dialog does) while more bytes
  // come in: the next delivery waits until it has returned.
  std::vector<uint8_t> received;
  // depth counts the callbacks now running and deepest keeps the highest value. A delivery made
  // inside another would bring it to 2.
  int depth = 0, deepest = 0;
  port.onReceived = [&](const uint8_t* data, std::size_t size) {
    ++depth;
    deepest = std::max(deepest, depth);
    received.insert(received.end(), data, data + size);
    // True once, when the first three bytes are complete, even if they come in pieces. Bytes 4 and
    // 5 are then written while this callback is still running, and the spin gives the port every
    // chance to deliver them too early.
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
  // A closed port refuses the write through its return value.
  EXPECT_FALSE(port.write(frame.data(), frame.size()));
}

// More than a terminal hands over in one read, waiting in the kernel: it all comes,
// in order, and a hang-up right behind it still comes once, after the last byte.
TEST_F(PortDir, LargeChunksComeWholeAndInOrderBeforeAHangUp) {
  auto pty = std::make_unique<Pty>();
  link(*pty, "sim1");
  QtSerialPort port;
  std::vector<uint8_t> received;
  int hangups = 0;
  std::size_t beforeHangup = 0;
  port.onReceived = [&](const uint8_t* data, std::size_t size) { received.insert(received.end(), data, data + size); };
  port.onHangup = [&] {
    ++hangups;
    beforeHangup = received.size();
  };
  ASSERT_TRUE(port.open("sim1"));
  // The pattern repeats every 256 bytes except for the i >> 8 part, which makes each block differ
  // from the others: byte 0 is 0, byte 256 is 1792 + 1, cut to 1. A lost, doubled or swapped block
  // therefore shows in the comparison.
  std::vector<uint8_t> sent(12000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  for (std::size_t at = 0; at < sent.size();) {
    // The master does not block: a write may take only part of the 3000 bytes, or fail while the
    // buffer is full. at moves on by what was really taken.
    const ssize_t n = ::write(pty->master, sent.data() + at, std::min<std::size_t>(3000, sent.size() - at));
    if (n > 0) at += static_cast<std::size_t>(n);
    // Spinning lets the port read and so makes room; without it this loop could wait forever on a
    // full buffer, as both ends live in the same thread.
    if (n <= 0) Spin(5);
  }
  ASSERT_TRUE(WaitFor([&] { return received.size() >= sent.size(); }));
  EXPECT_EQ(received, sent);
  EXPECT_EQ(port.bytesReceived(), sent.size());
  pty.reset();
  ASSERT_TRUE(WaitFor([&] { return hangups > 0; }, 10000));
  // Time for a second, wrong report to turn up before the count is checked.
  Spin(100);
  EXPECT_EQ(hangups, 1);
  EXPECT_EQ(beforeHangup, sent.size());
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
  // A hang-up goes to its own handler only and is not reported as a receive error as well.
  EXPECT_EQ(receiveErrors, 0);
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(port.lastError(), PortError::Hangup);
  // An ASSERT, since the next line reads the first recorded signal and needs it to exist.
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors[0][0].value<PortError>(), PortError::Hangup);
}

TEST_F(PortDir, ListerTakesEveryEntrySortedAndLeavesBusyOnesOut) {
  std::vector<std::unique_ptr<Pty>> ptys;
  // Made out of order on purpose. The expected order is that of text, not of numbers, so sim10
  // comes before sim2.
  for (const char* name : {"sim3", "sim10", "sim1", "sim2"}) {
    ptys.push_back(std::make_unique<Pty>());
    link(*ptys.back(), name);
  }
  // The stale entry must appear neither in the list nor among the refusals: the exact comparison
  // of the busy ports below would fail on it.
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
  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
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
  // Nothing is remembered about a busy port: once both holders have closed, the next scan lists
  // all four again.
  EXPECT_EQ(listed().size(), 4u);
}

// A failed write (or another error no handler takes) is said once in the log and
// to the view; those the search, the receive path and the hang-up report are not
// said twice.
TEST(Runtime, PortErrorsWithoutAHandlerOfTheirOwnAreLogged) {
  test::RecordingView view;
  Console console;
  console.view = &view;
  ConsoleRuntime runtime(console);
  QtSerialPort& port = runtime.port(2);
  // The signal is emitted by hand, so no device is needed. The same write error comes twice and
  // must give one line; the Open error belongs to the search and must give none.
  emit port.errorRaised(PortError::Write, QStringLiteral("/dev/ttyACM1: Input/output error"));
  emit port.errorRaised(PortError::Write, QStringLiteral("/dev/ttyACM1: Input/output error"));
  emit port.errorRaised(PortError::Open, QStringLiteral("/dev/ttyACM1: in use by another program"));
  const std::string line = "编程器2  ：串口错误：/dev/ttyACM1: Input/output error";
  ASSERT_EQ(console.infoLog.size(), 1u);
  // The log puts 11 bytes in front of the text, which are skipped here. The view gets the line
  // without them.
  EXPECT_EQ(console.infoLog[0].substr(11), line);
  EXPECT_EQ(view.problems, std::vector<std::string>{line});
}

TEST_F(PortDir, ASerialPortWithoutPermissionIsDeniedAPseudoTerminalOfAnotherUserForeign) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a device node and to become another user";
  // A serial device node (ttyS0's numbers) that only its owner may open, and a
  // pseudo-terminal of this user: a child that is nobody tries both the lister's way.
  const std::string serial = temp.path().toStdString() + "/ttyS0";
  ASSERT_EQ(chmod(temp.path().toStdString().c_str(), 0711), 0);  // reachable, not listable
  ASSERT_EQ(mknod(serial.c_str(), S_IFCHR | 0600, makedev(4, 64)), 0) << std::strerror(errno);
  Pty pty;
  ASSERT_EQ(chmod(pty.name.c_str(), 0600), 0);
  // Two plain values that can be sent through a pipe as raw bytes, since parent and child run the
  // same program image.
  struct Seen {
    PortProbe result;
    PortRefusal reason;
  };
  // Runs the lister's test in a forked child under uid and gid 65534, because a process that gives
  // up root this way cannot take it back. The result returns through the pipe, and the exit status
  // tells whether the child got that far.
  auto asNobody = [](const std::string& path) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // The group has to change first: after setuid the child would no longer have the right to
      // change it.
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
      const PortTest t = TestOpenPort(path);
      const Seen seen{t.result, t.reason};
      // _exit skips destructors and exit handlers, so the child does not clean up the temporary
      // directory or test state it shares with the parent.
      _exit(write(fds[1], &seen, sizeof seen) == sizeof seen ? 0 : 101);
    }
    // With its own write end closed, the parent's read ends when the child dies early, instead of
    // waiting forever.
    close(fds[1]);
    // The starting values match neither expected result, so a failed read cannot pass for a
    // refusal.
    Seen seen{PortProbe::Usable, PortRefusal::Other};
    EXPECT_EQ(read(fds[0], &seen, sizeof seen), static_cast<ssize_t>(sizeof seen));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return seen;
  };
  const Seen denied = asNobody(serial);
  EXPECT_EQ(denied.result, PortProbe::Refused);
  EXPECT_EQ(denied.reason, PortRefusal::Denied);
  // Both nodes are closed to the child by mode 0600, yet the reasons differ: a pseudo-terminal is
  // reported by its owner rather than as a lack of permission.
  const Seen foreign = asNobody(pty.name);
  EXPECT_EQ(foreign.result, PortProbe::Refused);
  EXPECT_EQ(foreign.reason, PortRefusal::ForeignTerminal);
  // The same terminal is usable for its owner, so the refusal above came from who asked, not from
  // its state.
  EXPECT_EQ(TestOpenPort(pty.name).result, PortProbe::Usable);
  EXPECT_EQ(TestOpenPort(dir + "/none").result, PortProbe::Absent);
  unlink(serial.c_str());
}

}  // namespace
}  // namespace vx

int main(int argc, char** argv) {
  // Must exist before the tests run and outlive them, since the ports, Spin and WaitFor depend on
  // Qt's event loop.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
