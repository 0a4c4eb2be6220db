// Where simulated programmer units register their terminals: one symbolic link per
// unit (sim1 .. sim4) to the slave side of its pseudo-terminal. Beside each link the
// simulator keeps a hidden owner file (.sim1.owner) locked for as long as it runs,
// so an entry left behind by a simulator that was killed is known as such: its
// terminal may since belong to another program. Plain C++ and POSIX, shared by the
// port lister and the simulator.
#pragma once

#include <string>

namespace vx {

// $VEXLONART_PORT_DIR when set and not empty, else $XDG_RUNTIME_DIR/vexlonart/ports,
// else /tmp/vexlonart-<uid>/ports.
std::string SimulatedPortDir();

// The owner file of the entry name in dir.
std::string PortOwnerFile(const std::string& dir, const std::string& name);

// The entry has an owner file that nobody holds: whoever made it is gone. An entry
// without an owner file (made by hand) is not judged.
bool PortOwnerGone(const std::string& dir, const std::string& name);

// Creates the directory and its missing parents (new ones with mode 0700). Returns
// false and sets errno when it cannot.
bool MakeDirectories(const std::string& path);

}  // namespace vx
