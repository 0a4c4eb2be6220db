/*
 * Runs the tool on the standard streams, exiting with RunTool's status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "app/tool/tool.h"

int main(int argc, char** argv) {
  // Leaves out argv[0], since RunTool takes the first operand as command.
  std::vector<std::string> args(argv + 1, argv + argc);
  return vx::RunTool(args, std::cout, std::cerr);
}
