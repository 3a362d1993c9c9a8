#pragma once

// The front end's adapter to CLI11: the options a command declares through OptionSink, the
// global options at each level, the help formatter, and what the documentation reads back.

#include <CLI/CLI.hpp>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/global_options.hpp"
#include "core/option_sink.hpp"

namespace mibu::cli {

// A conversion that runs after CLI11 has parsed; returns a usage error text on failure.
using Converter = std::function<std::optional<std::string>()>;

// What CLI11 does not record about an option, for the help, the manual page and completions.
struct OptionMeta {
  bool flag = false;
  bool repeatable = false;
  bool path = false;
  std::vector<std::string> choices;
};
using MetaMap = std::map<const CLI::Option*, OptionMeta>;

// The examples of each command, for its help and the manual.
using ExampleMap = std::map<const CLI::App*, std::vector<std::string>>;

inline constexpr char kGlobalGroup[] = "全局选项";

// Where CLI11 stores the words it parsed, until the converters read them; as long as the parser.
struct OptionStorage {
  std::deque<std::string> strings;
  std::deque<std::vector<std::string>> lists;
};

// The value as given: without the mark of an empty "--name=" (also inside a word such as "--x="
// that an option took as its value).
std::string unmark(std::string value);

// A flag with the default that a given value can never match.
std::string flag_name(const std::string& name);

// The usage error of a flag given more than once at one level, or given a value.
std::optional<std::string> flag_fault(const CLI::Option* opt, const std::string& name);

// "--name=" gets the empty-value mark: CLI11 would otherwise take the next word as the value
// of an option, and accept it silently for a flag. Every word of that form is marked, also
// after "--" or where an option takes it as its value; unmark() restores the word as given.
std::vector<std::string> mark_empty_assignments(std::vector<std::string> args);

// Shows each global option's environment variable, never its value. CLI11's own envname would
// also read the process environment, which the program takes from its host instead.
class HelpFormatter : public CLI::Formatter {
 public:
  void set_env_name(const CLI::Option* option, std::string name) {
    env_names_[option] = std::move(name);
  }

  // Flags by their plain names: CLI11 would show each name with its default value.
  std::string make_option_name(const CLI::Option* option, bool is_positional) const override {
    if (is_positional) {
      return CLI::Formatter::make_option_name(option, is_positional);
    }
    std::string names;
    for (const std::string& name : option->get_snames()) {
      names += (names.empty() ? "-" : ",-") + name;
    }
    for (const std::string& name : option->get_lnames()) {
      names += (names.empty() ? "--" : ",--") + name;
    }
    return names;
  }

  std::optional<std::string> env_name(const CLI::Option* option) const {
    if (auto it = env_names_.find(option); it != env_names_.end()) {
      return it->second;
    }
    return std::nullopt;
  }

  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text = CLI::Formatter::make_option_opts(option);
    if (option->get_positional()) {
      text = without_type_name(std::move(text), option);
    }
    if (auto it = env_names_.find(option); it != env_names_.end()) {
      text += " (Env:" + it->second + ")";
    }
    return text;
  }

 private:
  // A positional is shown by its value name already; CLI11 would repeat it ("GID GID"), or show
  // the type of a value without one ("COMMAND TEXT").
  static std::string without_type_name(std::string text, const CLI::Option* positional) {
    const std::string type = " " + positional->get_type_name();
    if (text.rfind(type, 0) == 0) {
      text.erase(0, type.size());
    }
    return text;
  }

  std::map<const CLI::Option*, std::string> env_names_;
};

// Declares the options of one command on `app` through `bind`; their conversions join
// `converters`, to run once the parse chose the command.
void bind_options(CLI::App* app, OptionStorage& storage, std::vector<Converter>& converters,
                  MetaMap& meta, const std::function<void(OptionSink&)>& bind);

// The global options of one level of the tree, in the order of global_option_table().
struct GlobalLevel {
  std::deque<std::string> values;  // what CLI11 parsed into each
  std::vector<CLI::Option*> options;
};

// Adds the global options to a level, listed after the command's own in a section of their own.
void add_global_options(CLI::App* app, GlobalLevel& level, HelpFormatter& formatter, MetaMap& meta);

// Whether --json was given at this level as a plain flag (not "--json=VALUE", which is refused).
bool json_flag_given(const GlobalLevel& level);

// What the levels from the program to the chosen command gave for the option at `index`.
GivenOption given_option(const std::vector<const GlobalLevel*>& levels, std::size_t index);

// A command of the tree and its options, as the documentation sees them.
CommandInfo describe_app(CLI::App* app, const std::string& path, const HelpFormatter& formatter,
                         const MetaMap& meta, const ExampleMap& examples);
OptionInfo describe_option(const CLI::Option* opt, const HelpFormatter& formatter,
                           const MetaMap& meta);

}  // namespace mibu::cli
