#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "core/cli_error.hpp"
#include "core/host.hpp"

namespace mibu::cli {

inline constexpr char kProgramName[] = "mibu-partner";
inline constexpr char kProgramVersion[] = MIBU_VERSION;

struct ParseOutcome {
  ParseOutcome(std::optional<Cli> command, int code) : cli(std::move(command)), exit_code(code) {}
  ParseOutcome(CliError usage, bool json_form)
      : exit_code(2), error(std::move(usage)), json(json_form) {}

  std::optional<Cli> cli;         // the command to run
  int exit_code = 0;              // when no command: 0 after help or version, 2 after a usage error
  std::optional<CliError> error;  // the usage error, for the caller to print
  bool json = false;              // the error's form: --json was given (or looks given)
};

// Parses the arguments (without the program name). Help and version are printed on out, and the
// help of a command given without its subcommand on err; a usage error is returned, not printed.
ParseOutcome parse_command_line(const std::vector<std::string>& args, const EnvLookup& env,
                                std::ostream& out, std::ostream& err);

// The same parse on a parser that holds every command from the start. parse_command_line builds
// only the commands its words name and falls back to this where that cannot settle the outcome;
// both give the same outcome for every command line.
ParseOutcome parse_command_line_with_every_command(const std::vector<std::string>& args,
                                                   const EnvLookup& env, std::ostream& out,
                                                   std::ostream& err);

}  // namespace mibu::cli
