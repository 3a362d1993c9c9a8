#pragma once

#include <string>

#include "cli/global_options.hpp"
#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"

namespace mibu::cli {

// config list [--show-origin]
struct ConfigListArgs {
  bool show_origin = false;
};
// config get KEY, config unset KEY
struct ConfigKeyArgs {
  std::string key;
};
// config set KEY VALUE
struct ConfigSetArgs {
  std::string key;
  std::string value;
};
struct ConfigPathArgs {};
struct ConfigProfilesArgs {};

void bind_config_list(OptionSink& options, ConfigListArgs& args);
void bind_config_key(OptionSink& options, ConfigKeyArgs& args);
void bind_config_set(OptionSink& options, ConfigSetArgs& args);

// Every setting a profile may hold, with its value and (--show-origin) where it came from.
Status run_config_list(const ConfigListArgs& args, const GlobalOptions& g, Output& output);
Status run_config_get(const ConfigKeyArgs& args, const GlobalOptions& g, Output& output);
// Writes into the profile of --profile / MIBU_PARTNER_PROFILE, else "default".
Status run_config_set(const ConfigSetArgs& args, const GlobalOptions& g, Output& output);
Status run_config_unset(const ConfigKeyArgs& args, const GlobalOptions& g, Output& output);
Status run_config_path(const ConfigPathArgs& args, const GlobalOptions& g, Output& output);
// The profile names, one a line (for the shell completions of --profile).
Status run_config_profiles(const ConfigProfilesArgs& args, const GlobalOptions& g, Output& output);

// The words the completions run to offer the profile names.
inline constexpr char kProfileNamesCommand[] = "mibu-partner config profiles 2>/dev/null";

template <class Registry>
void register_config_commands(Registry& registry) {
  auto config =
      registry.group("config", "配置文件与配置档案（--profile）：查看设置及其来源、修改档案",
                     {"mibu-partner config list --show-origin",
                      "mibu-partner --profile sandbox config set base_url http://127.0.0.1:8080"});
  config.command(
      "list",
      "列出每项设置的取值；--show-origin 同时给出来源（命令行、环境变量、配置档案、默认值）",
      bind_config_list, run_config_list,
      {"mibu-partner config list", "mibu-partner --json config list --show-origin"});
  config.command("get", "输出一项设置的当前取值", bind_config_key, run_config_get,
                 {"mibu-partner config get base_url"});
  config.command("set", "在配置档案（--profile，默认 default）中设置一项", bind_config_set,
                 run_config_set,
                 {"mibu-partner --profile sandbox config set base_url http://127.0.0.1:8080"});
  config.command("unset", "从配置档案（--profile，默认 default）中删除一项", bind_config_key,
                 run_config_unset, {"mibu-partner --profile sandbox config unset timeout"});
  config.command("path", "输出配置文件的路径", no_options<ConfigPathArgs>, run_config_path,
                 {"mibu-partner config path"});
  config.command("profiles", "列出配置文件中的档案名，每行一个", no_options<ConfigProfilesArgs>,
                 run_config_profiles, {"mibu-partner config profiles"});
}

}  // namespace mibu::cli
