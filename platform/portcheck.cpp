#include "platform/portcheck.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/portdir.h"

namespace vx {

namespace {

// The slaves of the system's pseudo-terminals (/dev/pts/N).
bool IsPseudoTerminal(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

// The controlling terminal of this process (field 7 of /proc/self/stat), if it has one.
std::optional<dev_t> ControllingTerminal() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t name = text.rfind(')');
  if (name == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name + 1));
  std::string state;
  long parent = 0, group = 0, session = 0;
  unsigned long tty = 0;
  if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0) return std::nullopt;
  return makedev((tty >> 8) & 0xFFF, (tty & 0xFF) | ((tty >> 12) & 0xFFF00));
}

enum class DeviceClass { Terminal, Other, Unknown };

// What the kernel files a character device under, read from sysfs so that nothing is
// opened to find out (opening some devices does something).
DeviceClass ClassOf(dev_t device) {
  const std::string link =
      "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) + "/subsystem";
  char target[512];
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return DeviceClass::Unknown;
  target[n] = 0;
  const char* base = std::strrchr(target, '/');
  return std::strcmp(base ? base + 1 : target, "tty") == 0 ? DeviceClass::Terminal : DeviceClass::Other;
}

std::string KindText(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a device";
}

PortJudgement Refuse(PortRefusal reason, std::string detail) {
  PortJudgement j;
  j.reason = reason;
  j.detail = std::move(detail);
  return j;
}

PortJudgement Absent() {
  PortJudgement j;
  j.absent = true;
  j.reason = PortRefusal::Absent;
  return j;
}

PortJudgement JudgeTarget(const struct stat& st, bool simulated) {
  if (!S_ISCHR(st.st_mode)) return Refuse(PortRefusal::NotSerialPort, "not a serial port: " + KindText(st.st_mode));
  const std::optional<dev_t> own = ControllingTerminal();
  if (st.st_rdev == makedev(5, 0) || (own && st.st_rdev == *own))
    return Refuse(PortRefusal::NotSerialPort, "not a serial port: the terminal this program runs in");
  if (IsPseudoTerminal(st.st_rdev)) {
    if (st.st_uid != geteuid())
      return Refuse(PortRefusal::ForeignTerminal,
                    "a pseudo-terminal of " + UserText(st.st_uid) + ", not of this user");
  } else if (ClassOf(st.st_rdev) == DeviceClass::Other) {
    return Refuse(PortRefusal::NotSerialPort, "not a serial port: a device that is not a terminal");
  } else if (simulated) {
    return Refuse(PortRefusal::Other, "a simulated port must lead to a pseudo-terminal; this is device " +
                                          std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
  }
  PortJudgement j;
  j.usable = true;
  j.simulated = simulated;
  j.target = st;
  return j;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

PortJudgement RefusalOfErrno(int error) {
  if (error == ENOENT || error == ENOTDIR) return Absent();
  if (error == EACCES) return Refuse(PortRefusal::Denied, {});
  return Refuse(PortRefusal::Other, std::strerror(error));
}

}  // namespace

PortJudgement JudgePort(const std::string& location) {
  const std::size_t slash = location.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : location.substr(0, slash);
  const std::string name = slash == std::string::npos ? location : location.substr(slash + 1);
  const std::string dir = SimulatedPortDir();
  int fd = -1;
  bool simulated = false;
  if (!name.empty() && SameDirectory(parent, dir)) {
    simulated = true;
    std::string why;
    const int dirFd = OpenPortDirectory(dir, why);
    if (dirFd < 0) {
      if (why.empty()) return Absent();
      return Refuse(PortRefusal::Other, "the simulated-port directory " + dir + " may not be trusted: " + why);
    }
    struct stat entry;
    if (::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      ::close(dirFd);
      return RefusalOfErrno(error);
    }
    if (!S_ISLNK(entry.st_mode)) {
      ::close(dirFd);
      if (S_ISCHR(entry.st_mode))
        return Refuse(PortRefusal::Other, "a simulated port must be a symbolic link to a pseudo-terminal");
      return Refuse(PortRefusal::NotSerialPort, "not a serial port: " + KindText(entry.st_mode));
    }
    fd = ::openat(dirFd, name.c_str(), O_PATH | O_CLOEXEC);
    const int error = errno;
    ::close(dirFd);
    if (fd < 0) return RefusalOfErrno(error);
  } else {
    fd = ::open(location.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return RefusalOfErrno(errno);
  }
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  const int error = errno;
  ::close(fd);
  if (!known) return RefusalOfErrno(error);
  return JudgeTarget(st, simulated);
}

std::optional<PortJudgement> JudgeOpenedPort(int fd, const PortJudgement& before) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Refuse(PortRefusal::Other, std::strerror(errno));
  if (st.st_dev != before.target.st_dev || st.st_ino != before.target.st_ino)
    return Refuse(PortRefusal::Other, "it led somewhere else when it was opened than when it was checked");
  if (!::isatty(fd)) return Refuse(PortRefusal::NotSerialPort, "not a serial port: not a terminal");
  PortJudgement now = JudgeTarget(st, before.simulated);
  if (!now.usable) return now;
  return std::nullopt;
}

}  // namespace vx
