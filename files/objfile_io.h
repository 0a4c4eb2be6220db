// What the object-file readers and writers share when they report a failure.
#pragma once

#include <string>

#include "files/objfile.h"

namespace vx {

// The system's text for an errno value; "unknown error" for 0.
std::string ErrnoText(int e);
// A result that failed with the given message.
ObjResult Failed(std::string message);

}  // namespace vx
