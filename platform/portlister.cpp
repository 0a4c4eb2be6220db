#include "platform/portlister.h"

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>

#include "platform/portdir.h"
#include "platform/serialport.h"

namespace vx {

PortProbe TestOpenPort(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return errno == EACCES ? PortProbe::Denied : PortProbe::Absent;
  QSerialPort port;
  port.setPortName(QString::fromStdString(path));
  if (!port.open(QIODevice::ReadWrite)) {
    switch (RefusalOfOpenError(path, port.error())) {
      case PortRefusal::Denied:
        return PortProbe::Denied;
      case PortRefusal::Absent:
        return PortProbe::Absent;
      case PortRefusal::Busy:
      case PortRefusal::Other:
        return PortProbe::Busy;
    }
  }
  PortProbe result = PortProbe::Usable;
  if (::flock(static_cast<int>(port.handle()), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
    result = PortProbe::Busy;
  port.close();
  return result;
}

std::vector<std::string> QtPortLister::listPorts() {
  struct Candidate {
    std::string name, path;
  };
  std::vector<Candidate> candidates;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    if (!info.hasVendorIdentifier()) continue;  // built-in and other non-USB ports
    candidates.push_back({info.portName().toStdString(), info.systemLocation().toStdString()});
  }
  const std::string dir = SimulatedPortDir();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      // Hidden names are the simulators' owner files; an entry whose simulator is
      // gone may lead to a terminal that another program holds now.
      if (name.empty() || name[0] == '.' || PortOwnerGone(dir, name)) continue;
      candidates.push_back({name, dir + "/" + name});
    }
    ::closedir(d);
  }

  std::vector<std::string> names;
  refused_.clear();
  for (const Candidate& c : candidates) {
    if (std::find(names.begin(), names.end(), c.name) != names.end()) continue;
    switch (TestOpenPort(c.path)) {
      case PortProbe::Usable:
        names.push_back(c.name);
        break;
      case PortProbe::Denied:
        refused_.push_back({c.path, PortRefusal::Denied, {}});
        break;
      case PortProbe::Busy:
        refused_.push_back({c.path, PortRefusal::Busy, {}});
        break;
      case PortProbe::Absent:
        break;
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(refused_.begin(), refused_.end(),
            [](const RefusedPort& a, const RefusedPort& b) { return a.port < b.port; });
  return names;
}

}  // namespace vx
