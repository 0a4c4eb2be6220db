/*
 * Finds the ports that can be used right now by opening each one for a moment. listPorts() gathers
 * candidates from Qt's port list and then from the simulated-port directory, hands each path to
 * TestOpenPort(), and splits the outcomes between the returned names and refused_, which is
 * rebuilt on each call. TestOpenPort() judges the path before opening it and the open descriptor
 * afterwards.
 */
#include "platform/portlister.h"

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>

#include "platform/portcheck.h"
#include "platform/portdir.h"
#include "platform/serialport.h"

namespace vx {

namespace {

PortTest Refused(PortRefusal reason, std::string detail = {}) { return {PortProbe::Refused, reason, std::move(detail)}; }

}  // namespace

PortTest TestOpenPort(const std::string& path) {
  const PortJudgement judged = JudgePort(path);
  // The default PortTest is Absent, which listPorts() neither lists nor remembers.
  if (judged.absent) return {};
  if (!judged.usable) return Refused(judged.reason, judged.detail);
  QSerialPort port;
  port.setPortName(QString::fromStdString(path));
  if (!port.open(QIODevice::ReadWrite)) {
    switch (const PortRefusal why = RefusalOfOpenError(path, port.error())) {
      case PortRefusal::Absent:
        return {};
      case PortRefusal::Denied:
      case PortRefusal::Busy:
        return Refused(why);
      default:
        return Refused(PortRefusal::Other, port.errorString().toStdString());
    }
  }
  PortTest result{PortProbe::Usable, PortRefusal::Other, {}};
  // The path may lead to something else by the time it is opened, so the descriptor itself is held
  // against the first judgement.
  if (const auto changed = JudgeOpenedPort(static_cast<int>(port.handle()), judged)) {
    result = Refused(changed->reason, changed->detail);
  } else if (::flock(static_cast<int>(port.handle()), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    // Only a lock held elsewhere counts as busy; a flock() that fails for another reason leaves
    // the port usable.
    result = Refused(PortRefusal::Busy);
  }
  // Closing gives up the lock too, so a later open() can take it.
  port.close();
  return result;
}

std::vector<std::string> QtPortLister::listPorts() {
  struct Candidate {
    std::string name, path;
  };
  std::vector<Candidate> candidates;
  refused_.clear();
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (!info.hasVendorIdentifier()) continue;  // built-in and other non-USB ports
    candidates.push_back({info.portName().toStdString(), info.systemLocation().toStdString()});
  }
  const std::string dir = SimulatedPortDir();
  std::string why;
  const int dirFd = OpenPortDirectory(dir, why);
  if (dirFd < 0 && !why.empty()) refused_.push_back({dir, PortRefusal::UnsafeDirectory, why});
  if (dirFd >= 0) {
    // closedir() closes the descriptor it was given, so the stream gets a duplicate and dirFd
    // stays valid for PortOwnerGone().
    if (DIR* d = ::fdopendir(::dup(dirFd))) {
      while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Hidden names are the simulators' owner files; an entry whose simulator is
        // gone may lead to a terminal that another program holds now.
        if (name.empty() || name[0] == '.' || PortOwnerGone(dirFd, name)) continue;
        candidates.push_back({name, dir + "/" + name});
      }
      ::closedir(d);
    }
    ::close(dirFd);
  }

  std::vector<std::string> names;
  for (const Candidate& c : candidates) {
    // names holds usable ports only: a second candidate of the same name is skipped once one has
    // passed, but still tried if the first was refused.
    if (std::find(names.begin(), names.end(), c.name) != names.end()) continue;
    const PortTest test = TestOpenPort(c.path);
    if (test.result == PortProbe::Usable) names.push_back(c.name);
    if (test.result == PortProbe::Refused) refused_.push_back({c.path, test.reason, test.detail});
  }
  std::sort(names.begin(), names.end());
  std::sort(refused_.begin(), refused_.end(),
            [](const RefusedPort& a, const RefusedPort& b) { return a.port < b.port; });
  return names;
}

}  // namespace vx
