// The `kalvune` program's command line:
//
//   kalvune call [--json] PROGID METHOD [ARG ...]
//   kalvune serve [--bind ADDR] [--port N] [--token-file PATH] [--allow-file PATH]... [--db PATH]
//                 [OPTION ...]   (see `kalvune serve --help`)
//   kalvune demo-db PATH
//   kalvune register MODULE
//   kalvune unregister MODULE
//
// Exit status: 0 on success, 1 when the call (or command) raised an automation error, whose
// description goes to standard error, 2 for a usage error (an unknown command, option, ProgID or
// method, or a wrong number of arguments).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kalvune::host {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the program with `args` (without the program name) and returns its exit status. `serve`
// returns only when the process receives SIGINT or SIGTERM.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kalvune::host
