// What a port's name leads to, judged before a byte is written to it. A programmer
// port is a terminal device; it is never this program's own terminal (the probe
// would land on the operator's screen), never a pseudo-terminal of another user
// (whoever holds it would receive the image), and a simulated port is nothing but a
// pseudo-terminal of this user reached through a link in the checked simulated-port
// directory (platform/portdir.h). Plain C++ and POSIX.
//
// The check is made on a descriptor of the target (fstat, never the name again), once
// before the port is opened and once on the descriptor the open gave, which must be
// the same device: a link swapped in between does not get through.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/ports.h"

namespace vx {

struct PortJudgement {
  bool usable = false;
  bool absent = false;                  // nothing there: not worth a word
  PortRefusal reason = PortRefusal::Other;  // when neither usable nor absent
  std::string detail;
  bool simulated = false;               // an entry of the simulated-port directory
  struct stat target {};                // what was judged, when usable
};

// Judges what the port at location leads to, without opening the device: a location
// in the simulated-port directory gets that directory's checks and the entry's.
PortJudgement JudgePort(const std::string& location);

// Judges the descriptor the open of a port that JudgePort found usable gave: the same
// device, and still usable. Returns the refusal, or nullopt.
std::optional<PortJudgement> JudgeOpenedPort(int fd, const PortJudgement& before);

}  // namespace vx
