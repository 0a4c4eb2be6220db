// The usable programmer ports: USB serial devices (those with a USB vendor id, the
// ttyACM/ttyUSB kind) and every entry of the simulated-port directory whose
// simulator still runs (see platform/portdir.h), once that directory has been found
// sound. Each is judged for what it leads to (platform/portcheck.h) and test-opened
// exclusively; one that is busy, may not be opened (no permission) or is no serial
// port for us is left out and remembered in refusedPorts(), and so is a simulated-port
// directory that may not be trusted. The names come sorted in plain string order, as
// the port list shows them.
#pragma once

#include <string>
#include <vector>

#include "core/ports.h"

namespace vx {

// How a test-open of one port went.
enum class PortProbe { Usable, Absent, Refused };
struct PortTest {
  PortProbe result = PortProbe::Absent;
  PortRefusal reason = PortRefusal::Other;  // when refused
  std::string detail;
};

// Judges the port at path and test-opens it exclusively, then closes it again.
PortTest TestOpenPort(const std::string& path);

class QtPortLister : public PortLister {
 public:
  std::vector<std::string> listPorts() override;
  // Ports of the last listPorts() that exist but were left out, and the simulated-port
  // directory when it may not be trusted.
  std::vector<RefusedPort> refusedPorts() override { return refused_; }

 private:
  std::vector<RefusedPort> refused_;
};

}  // namespace vx
