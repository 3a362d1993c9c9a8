#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/host.hpp"
#include "core/output.hpp"
#include "core/result.hpp"

namespace mibu::cli {

// Prepares what the command needs, in a fixed order, and hands it to its handler.
Status run(Cli cli, Host& host, Output& output);

// The whole program in-process: parses the arguments (without the program name), runs the
// command, prints a failure on err, and returns the exit code. A failed `started` (the process's
// own start, such as the HTTP runtime's) is the command's error, reported in the form the command
// line asks for, in place of running the command.
int run_cli(const std::vector<std::string>& args, Host& host, std::ostream& out, std::ostream& err,
            Status started = {});

}  // namespace mibu::cli
