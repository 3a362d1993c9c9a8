/*
 * Builds the version answer in memory and leaves the writing and its Status to print_text or
 * print_json, as output.json decides.
 */
#include "cli/version_command.hpp"

#include <ostream>

#include "cli/command_line.hpp"

namespace mibu::cli {

Status run_version(const std::string& base_url, Output& output) {
  if (!output.json) {
    return print_text(std::string(kProgramName) + ' ' + kProgramVersion + '\n', output);
  }
  Json doc = Json::object();
  doc["name"] = kProgramName;
  doc["version"] = kProgramVersion;
  doc["baseUrl"] = base_url;
  return print_json(doc, output);
}

}  // namespace mibu::cli
