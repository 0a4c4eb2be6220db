// Where simulated programmer units register their terminals: one symbolic link per
// unit (sim1 .. sim4) to the slave side of its pseudo-terminal. Plain C++ and POSIX,
// shared by the port lister and the simulator.
#pragma once

#include <string>

namespace vx {

// $VEXLONART_PORT_DIR when set and not empty, else $XDG_RUNTIME_DIR/vexlonart/ports,
// else /tmp/vexlonart-<uid>/ports.
std::string SimulatedPortDir();

// Creates the directory and its missing parents (new ones with mode 0700). Returns
// false and sets errno when it cannot.
bool MakeDirectories(const std::string& path);

}  // namespace vx
