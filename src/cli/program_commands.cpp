/*
 * Implements the version and completion commands; each builds its whole result first and returns
 * the status of printing it.
 */
#include "cli/program_commands.hpp"

#include <ostream>

#include "cli/command_line.hpp"
#include "cli/command_tree.hpp"
#include "cli/completion.hpp"

namespace mibu::cli {

void bind_completion(OptionSink& options, CompletionArgs& args) {
  options.required_choice("SHELL", "补全脚本所属的 shell：bash、zsh、fish 或 powershell",
                          {"bash", "zsh", "fish", "powershell"}, args.shell);
}

Status run_version(const VersionArgs&, const LoginKey& key, Output& output) {
  // Plain output is a single line without the base URL; only the structured object carries it.
  if (!output.structured()) {
    return print_text(std::string(kProgramName) + ' ' + kProgramVersion + '\n', output);
  }
  Json doc = Json::object();
  doc["name"] = kProgramName;
  doc["version"] = kProgramVersion;
  doc["baseUrl"] = std::string(key.base_url);
  return print_json(doc, output);
}

Status run_completion(const CompletionArgs& args, Host&, Output& output) {
  // The script is rendered from the command tree, so no command names are kept here.
  return print_text(render_completion(describe_command_tree(), args.shell), output);
}

}  // namespace mibu::cli
