#pragma once

#include <string>

#include "core/host.hpp"
#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/command_setup.hpp"

namespace mibu::cli {

// version
struct VersionArgs {};

// completion SHELL
struct CompletionArgs {
  std::string shell;  // bash, zsh or fish
};

void bind_completion(OptionSink& options, CompletionArgs& args);

// version: the program name and version; with --json also the --base-url value as given. The
// login public key is read (and a bad one refused) although the version does not use it.
Status run_version(const VersionArgs& args, const LoginKey& key, Output& output);
Status run_completion(const CompletionArgs& args, Host& host, Output& output);

// The program's own commands, after the groups. `program` is the front end's top level.
template <class Group>
void register_program_commands(Group& program) {
  program.command("version", "打印版本信息", no_options<VersionArgs>, run_version,
                  {"mibu-partner version", "mibu-partner --json version"});
  program.command(
      "completion", "输出 bash、zsh、fish 或 PowerShell 的命令补全脚本", bind_completion,
      run_completion,
      {"mibu-partner completion bash > ~/.local/share/bash-completion/completions/mibu-partner",
       "mibu-partner completion fish > ~/.config/fish/completions/mibu-partner.fish"});
}

}  // namespace mibu::cli
