// The usable programmer ports: USB serial devices (those with a USB vendor id, the
// ttyACM/ttyUSB kind) and every entry of the simulated-port directory whose
// simulator still runs (see platform/portdir.h). Each is
// test-opened exclusively; one that is busy or may not be opened (no permission) is
// left out and remembered in refusedPorts(). The names come sorted in plain string
// order, as the port list shows them.
#pragma once

#include <string>
#include <vector>

#include "core/ports.h"

namespace vx {

// How a test-open of one port went.
enum class PortProbe { Usable, Busy, Denied, Absent };

// Test-opens the device at path exclusively and closes it again.
PortProbe TestOpenPort(const std::string& path);

class QtPortLister : public PortLister {
 public:
  std::vector<std::string> listPorts() override;
  // Ports of the last listPorts() that exist but are busy or not permitted.
  std::vector<RefusedPort> refusedPorts() override { return refused_; }

 private:
  std::vector<RefusedPort> refused_;
};

}  // namespace vx
