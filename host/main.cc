// The `kalvune` program.
#include <iostream>
#include <string>
#include <vector>

#include "host/command_line.h"

// Hands RunCommandLine every argument after the program's own name, with standard output and
// error; its result becomes the exit status.
int main(int argc, char** argv) {
  return kalvune::host::RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                       std::cerr);
}
