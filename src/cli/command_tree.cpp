/*
 * Turns a CLI11 app and its subcommands into plain CommandInfo records by recursion, adding what
 * CLI11 does not hold from the meta and example maps and the result column table. all_commands
 * then flattens such a tree into a list of pointers.
 */
#include "cli/command_tree.hpp"

#include "cli/cli11_adapter.hpp"
#include "cli/result_columns.hpp"

namespace mibu::cli {

CommandInfo describe_app(CLI::App* app, const std::string& path, const HelpFormatter& formatter,
                         const MetaMap& meta, const ExampleMap& examples) {
  CommandInfo info;
  info.name = app->get_name();
  info.path = path;
  info.help = app->get_description();
  info.hidden = app->get_group().empty();
  for (const CLI::Option* opt : app->get_options()) {
    if (opt->get_group() != kGlobalGroup && opt != app->get_help_ptr()) {
      info.options.push_back(describe_option(opt, formatter, meta));
    }
  }
  if (auto it = examples.find(app); it != examples.end()) {
    info.examples = it->second;
  }
  if (const ResultColumns* row = result_columns(path)) {
    info.default_columns = row->columns;
  }
  // Without a filter CLI11 returns only the subcommands seen in the last parse; the filter that
  // accepts everything yields all that are defined. Paths leave out the root's name: "order" under
  // the root, then "order list" below it.
  for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; })) {
    info.subcommands.push_back(
        describe_app(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name(), formatter,
                     meta, examples));
  }
  return info;
}

OptionInfo describe_option(const CLI::Option* opt, const HelpFormatter& formatter,
                           const MetaMap& meta) {
  OptionInfo info;
  info.positional = opt->get_positional();
  // A named option must have a long name, since front() on an empty list is undefined.
  info.name = info.positional ? opt->get_name() : "--" + opt->get_lnames().front();
  info.help = opt->get_description();
  info.env = formatter.env_name(opt);
  info.required = opt->get_required();
  if (auto it = meta.find(opt); it != meta.end()) {
    info.repeatable = it->second.repeatable;
    info.path = it->second.path;
    info.choices = it->second.choices;
    // A flag keeps value_name empty, which is how readers of OptionInfo tell it from an option
    // that takes a value.
    if (!it->second.flag) {
      info.value_name = opt->get_type_name();
      info.default_value = opt->get_default_str();
    }
  } else {
    info.value_name = opt->get_type_name();
    info.default_value = opt->get_default_str();
  }
  return info;
}

namespace {

void collect(const CommandInfo& command, std::vector<const CommandInfo*>& into) {
  // The pointers refer into the caller's tree, so it must outlive the list and stay unchanged.
  into.push_back(&command);
  for (const CommandInfo& sub : command.subcommands) {
    collect(sub, into);
  }
}

}  // namespace

std::vector<const CommandInfo*> all_commands(const CommandTree& tree) {
  std::vector<const CommandInfo*> commands;
  collect(tree.root, commands);
  return commands;
}

}  // namespace mibu::cli
