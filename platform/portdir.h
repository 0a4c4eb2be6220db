// Where simulated programmer units register their terminals: one symbolic link per
// unit (sim1 .. sim4) to the slave side of its pseudo-terminal. Beside each link the
// simulator keeps a hidden owner file (.sim1.owner) locked for as long as it runs,
// so an entry left behind by a simulator that was killed is known as such: its
// terminal may since belong to another program. Plain C++ and POSIX, shared by the
// port lister, the serial port and the simulator.
//
// The directory decides who receives the image, so it is trusted only when no other
// user can have made or changed it (OpenPortDirectory), and an entry only when it
// leads to a pseudo-terminal of this user (platform/portcheck.h).
#pragma once

#include <sys/types.h>

#include <string>

namespace vx {

// How the refusals name a user: "user bob (uid 1001)", or "uid 1001" without a name.
std::string UserText(uid_t uid);

// $VEXLONART_PORT_DIR when set and not empty, else $XDG_RUNTIME_DIR/vexlonart/ports,
// else /tmp/vexlonart-<uid>/ports.
std::string SimulatedPortDir();

// Opens the directory for reading (a descriptor the caller closes) once it and every
// directory above it have been checked, each opened from its parent without following
// a link, so nothing swapped in on the way can pass:
//  - the directory itself belongs to this user and no one else may write to it;
//  - a directory above belongs to this user or to root, and no one else may write to
//    it unless it is sticky (as /tmp is, where others cannot rename what is ours).
// Links in the name are resolved first; what they lead to is checked. With create,
// missing directories are made with mode 0700, each only inside a directory already
// found sound. Returns -1 with why empty when the directory does not exist (and
// create is off), or with why saying which directory is wrong and how.
int OpenPortDirectory(const std::string& dir, std::string& why, bool create = false);

// The owner file of the entry name in dir.
std::string PortOwnerFile(const std::string& dir, const std::string& name);

// The entry has an owner file that nobody holds: whoever made it is gone. An entry
// without an owner file (made by hand) is not judged.
bool PortOwnerGone(int dirFd, const std::string& name);
bool PortOwnerGone(const std::string& dir, const std::string& name);

}  // namespace vx
