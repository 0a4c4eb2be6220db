// vexlonart-tool: prepares and checks jobs away from the line with the console's own
// code. Object files load exactly as "&Load Object File" loads them for the named chip.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "app/cmdline/cmdline.h"

namespace vx {

// Exit codes besides a project reader's result (project-info).
inline constexpr int kToolOk = 0;
inline constexpr int kToolFileError = 1;  // a file that cannot be loaded or written
inline constexpr int kToolUsage = cmdline::kUsageStatus;

// Runs one command line (without the program name); returns the exit code.
int RunTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace vx
