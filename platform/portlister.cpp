#include "platform/portlister.h"

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>

#include "platform/portdir.h"

namespace vx {

PortProbe TestOpenPort(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0) return errno == EACCES ? PortProbe::Denied : PortProbe::Absent;
  QSerialPort port;
  port.setPortName(QString::fromStdString(path));
  if (!port.open(QIODevice::ReadWrite)) {
    switch (port.error()) {
      case QSerialPort::PermissionError:
        // Qt says the same for a device in use (locked, exclusive) and one we may not
        // open at all; only the latter is a matter of permissions.
        if (::access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES) return PortProbe::Denied;
        return PortProbe::Busy;
      case QSerialPort::DeviceNotFoundError:
        return PortProbe::Absent;
      default:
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
      if (name == "." || name == "..") continue;
      candidates.push_back({name, dir + "/" + name});
    }
    ::closedir(d);
  }

  std::vector<std::string> names;
  denied_.clear();
  for (const Candidate& c : candidates) {
    if (std::find(names.begin(), names.end(), c.name) != names.end()) continue;
    switch (TestOpenPort(c.path)) {
      case PortProbe::Usable:
        names.push_back(c.name);
        break;
      case PortProbe::Denied:
        denied_.push_back(c.path);
        break;
      case PortProbe::Busy:
      case PortProbe::Absent:
        break;
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(denied_.begin(), denied_.end());
  return names;
}

}  // namespace vx
