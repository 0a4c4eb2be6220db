// Qt's own warnings on standard error, each line starting with the program's name like
// every other message there.
#pragma once

namespace vx {

// name must outlive the program (a string literal).
void PrefixQtMessages(const char* name);

}  // namespace vx
