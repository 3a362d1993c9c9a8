#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "auth/auth_commands.hpp"
#include "catalog/address_commands.hpp"
#include "catalog/cart_commands.hpp"
#include "catalog/goods_commands.hpp"
#include "cli/cli11_adapter.hpp"
#include "cli/command_tree.hpp"
#include "cli/config_commands.hpp"
#include "cli/program_commands.hpp"
#include "cli/result_columns.hpp"
#include "cli/usage_error.hpp"
#include "core/text.hpp"
#include "orders/order_commands.hpp"
#include "orders/temp_order_commands.hpp"

namespace mibu::cli {

namespace {

constexpr char kDescription[] =
    "Mibu开放平台合作方独立 CLI（内置标准 RSA 登录、TradeOrder 下单/查单、未支付临时单与批量查价）";

// A runnable subcommand: its converters and how it becomes the parsed command.
struct Leaf {
  std::vector<Converter> converters;
  std::function<Command()> make;
};

// The words of a command line, for building only the commands they name.
using WordSet = std::set<std::string, std::less<>>;

class CommandLine {
 public:
  // With `named`, only the commands whose names are among those words are built: a parse can
  // select a command only through a word equal to its name, so the others are never reached.
  // Such a partial tree settles a parse that selects a runnable command; for anything that
  // lists or describes other commands (help, errors, a group without its subcommand) it answers
  // nothing and the whole tree must parse instead.
  CommandLine(const EnvLookup& env, const WordSet* named)
      : env_(env), named_(named), app_(kDescription, kProgramName) {
    formatter_ = std::make_shared<HelpFormatter>();
    app_.formatter(formatter_);
    build();
  }

  // The whole tree (built without a word filter) as the documentation sees it.
  CommandTree describe() {
    CommandTree tree;
    tree.root = describe_app(&app_, "", *formatter_, meta_, examples_);
    for (const CLI::Option* opt : app_.get_options()) {
      if (opt->get_group() == kGlobalGroup && opt != app_.get_version_ptr()) {
        tree.globals.push_back(describe_option(opt, *formatter_, meta_));
      }
    }
    return tree;
  }

  // Nothing (and nothing written) when a partial tree cannot settle the outcome.
  std::optional<ParseOutcome> parse(std::vector<std::string> args, std::ostream& out,
                                    std::ostream& err) {
    const bool json_word = json_word_given(args);
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!is_valid_utf8(args[i])) {
        return failed(usage_error("第 " + std::to_string(i + 1) + " 个参数不是有效的 UTF-8", ""),
                      json_word);
      }
      if (args[i].find('\0') != std::string::npos) {
        return failed(usage_error("第 " + std::to_string(i + 1) + " 个参数含有 NUL 字节", ""),
                      json_word);
      }
    }
    args = mark_empty_assignments(std::move(args));
    std::reverse(args.begin(), args.end());  // CLI11 consumes the vector from the back
    try {
      app_.parse(args);
    } catch (const CLI::ParseError& e) {
      if (named_ != nullptr) {
        return std::nullopt;
      }
      if (e.get_exit_code() == 0) {
        return ParseOutcome{std::nullopt, app_.exit(e, out, err)};
      }
      return failed(usage_error_of(e, app_), json_word);
    }

    std::vector<CLI::App*> chain{&app_};
    while (!chain.back()->get_subcommands().empty()) {
      chain.push_back(chain.back()->get_subcommands().front());
    }
    CLI::App* selected = chain.back();

    auto leaf = leaves_.find(selected);
    if (named_ != nullptr && leaf == leaves_.end()) {
      return std::nullopt;
    }
    if (auto it = help_commands_.find(selected); it != help_commands_.end()) {
      return show_help_for(chain, it->second, out);
    }
    if (leaf == leaves_.end()) {
      // A group (or the program) without its subcommand.
      err << app_.help();
      err.flush();
      return ParseOutcome{std::nullopt, 2};
    }

    Cli cli;
    if (auto problem = merge_globals(chain, cli.globals)) {
      return failed(usage_error(*problem, command_path(*selected)), globals_json(chain));
    }
    for (const Converter& convert : leaf->second.converters) {
      if (auto problem = convert()) {
        return failed(usage_error(*problem, command_path(*selected)), globals_json(chain));
      }
    }
    cli.command = leaf->second.make();
    return ParseOutcome{std::move(cli), 0};
  }

 private:
  // Whether a plain --json (not "--json=...") was given at one of the levels.
  bool globals_json(const std::vector<CLI::App*>& chain) const {
    return std::any_of(chain.begin(), chain.end(), [&](CLI::App* app) {
      auto it = globals_.find(app);  // a help subcommand has none
      return it != globals_.end() && json_flag_given(*it->second);
    });
  }

  // The caller prints the error (run_cli, through the one error printer).
  static ParseOutcome failed(CliError error, bool json) {
    return ParseOutcome(std::move(error), json);
  }

  // help [COMMAND...]: the help of the named command below the group that holds `help`.
  std::optional<ParseOutcome> show_help_for(const std::vector<CLI::App*>& chain,
                                            const std::vector<std::string>* words,
                                            std::ostream& out) {
    CLI::App* target = chain[chain.size() - 2];
    std::string prefix;
    for (std::size_t i = 0; i + 2 < chain.size(); ++i) {
      prefix += (prefix.empty() ? "" : " ") + chain[i]->get_name();
    }
    for (const std::string& marked : *words) {
      const std::string word = unmark(marked);
      CLI::App* next = nullptr;
      try {
        next = target->get_subcommand(word);
      } catch (const CLI::OptionNotFound&) {
      }
      if (next == nullptr || next->get_name() == "help") {
        if (named_ != nullptr) {
          return std::nullopt;  // the nearest name may be a command this tree left out
        }
        return failed(unplaced_word(*target, word), globals_json(chain));
      }
      prefix += (prefix.empty() ? "" : " ") + target->get_name();
      target = next;
    }
    // The formatter directly: help() would describe the selected `help` subcommand instead.
    std::string name = prefix.empty() ? target->get_name() : prefix + " " + target->get_name();
    out << formatter_->make_help(target, name, CLI::AppFormatMode::Normal);
    out.flush();
    return ParseOutcome{std::nullopt, 0};
  }

  // The deepest level where an option was given wins; then the environment; then the default.
  std::optional<std::string> merge_globals(const std::vector<CLI::App*>& chain, GlobalOptions& g) {
    std::vector<const GlobalLevel*> levels;
    for (CLI::App* app : chain) {
      levels.push_back(globals_.at(app));
    }
    return merge_global_options(
        [&levels](std::size_t index) { return given_option(levels, index); }, env_, g);
  }

  // The global options, the version flag and (for groups) the help subcommand of one level.
  void add_common(CLI::App* app) {
    GlobalLevel& level = levels_.emplace_back();
    globals_[app] = &level;
    // CLI11 acts on these two itself while it parses: it refuses a value for them (a subcommand
    // would otherwise inherit a help flag that accepts one). The version flag keeps CLI11's
    // plain default, which "--version=true" matches.
    app->set_help_flag(flag_name("-h") + "," + flag_name("--help"), "打印帮助信息")
        ->disable_flag_override();
    app->set_version_flag("-V,--version", std::string(kProgramName) + " " + kProgramVersion,
                          "打印版本信息")
        ->disable_flag_override()
        ->group(kGlobalGroup);
    add_global_options(app, level, *formatter_, meta_);
  }

  // Whether the command `name` below `parent` is part of this tree.
  bool wanted(const CLI::App* parent, const std::string& name) const {
    return parent != nullptr && (named_ == nullptr || named_->count(name) > 0);
  }

  // A level of the tree as the registration functions (register_*_commands, next to the
  // argument records) add commands to it. Without its level (a group left out of a partial
  // tree) it adds nothing.
  class Group {
   public:
    Group(CommandLine& line, CLI::App* app) : line_(line), app_(app) {}

    // A runnable command: `bind` declares its options on the record that the parse fills, and
    // `handler` runs on it once set-up has prepared what the handler's second parameter names.
    template <class Record, class Need>
    void command(const std::string& name, const std::string& help,
                 void (*bind)(OptionSink&, Record&),
                 Status (*handler)(const Record&, Need&, Output&),
                 std::vector<std::string> examples) {
      line_.add_command(app_, name, help, bind, handler, std::move(examples));
    }

    // The same, accepted but not listed.
    template <class Record, class Need>
    void hidden_command(const std::string& name, const std::string& help,
                        void (*bind)(OptionSink&, Record&),
                        Status (*handler)(const Record&, Need&, Output&),
                        std::vector<std::string> examples) {
      if (CLI::App* sub = line_.add_command(app_, name, help, bind, handler, std::move(examples))) {
        sub->group("");
      }
    }

   private:
    CommandLine& line_;
    CLI::App* app_;
  };

  // What the registration functions are given.
  class Registry {
   public:
    explicit Registry(CommandLine& line) : line_(line) {}

    // A group of commands below the program, with the examples of its help.
    Group group(const std::string& name, const std::string& help,
                std::vector<std::string> examples) {
      return Group(line_, line_.add_group(name, help, std::move(examples)));
    }

   private:
    CommandLine& line_;
  };

  CLI::App* add_group(const std::string& name, const std::string& help,
                      std::vector<std::string> lines) {
    if (!wanted(&app_, name)) {
      return nullptr;
    }
    CLI::App* g = app_.add_subcommand(name, help);
    add_common(g);
    only_one_subcommand(g);
    examples(g, std::move(lines));
    groups_.push_back(g);
    return g;
  }

  // CLI11 takes a word that names a subcommand of any enclosing level as that subcommand, even
  // where it is a positional value (goods search cart). Once a level has its subcommand it offers
  // no more, so later words stay values.
  static void only_one_subcommand(CLI::App* app) { app->require_subcommand(0, 1); }

  void add_help_command(CLI::App* parent) {
    if (!wanted(parent, "help")) {
      return;
    }
    CLI::App* help = parent->add_subcommand("help", "打印本命令或指定子命令的帮助");
    auto* words = &storage_.lists.emplace_back();
    help->add_option("COMMAND", *words, "要查看帮助的子命令");
    help_commands_[help] = words;
  }

  // One or two whole command lines shown at the end of the command's help and in the manual.
  void examples(CLI::App* app, std::vector<std::string> lines) {
    if (app == nullptr) {
      return;
    }
    std::string footer = "示例：";
    for (const std::string& line : lines) {
      footer += "\n  " + line;
    }
    app->footer(footer);
    examples_[app] = std::move(lines);
  }

  // Adds a runnable subcommand; a parse that selects it yields its filled record and handler
  // as the command.
  template <class Record, class Need>
  CLI::App* add_command(CLI::App* parent, const std::string& name, const std::string& help,
                        void (*bind)(OptionSink&, Record&),
                        Status (*handler)(const Record&, Need&, Output&),
                        std::vector<std::string> lines) {
    if (!wanted(parent, name)) {
      return nullptr;
    }
    CLI::App* sub = parent->add_subcommand(name, help);
    add_common(sub);
    auto record = std::make_shared<Record>();
    Leaf& l = leaves_[sub];
    bind_options(sub, storage_, l.converters, meta_,
                 [&](OptionSink& options) { bind(options, *record); });
    std::string path = parent == &app_ ? name : parent->get_name() + " " + name;
    l.make = [record, path, handler] {
      return Command(path, std::shared_ptr<const Record>(record), handler);
    };
    examples(sub, std::move(lines));
    if (std::string columns = default_columns_line(path); !columns.empty()) {
      sub->footer(columns + "（--output tsv、csv、table 未给 --columns 时）\n\n" +
                  sub->get_footer());
    }
    return sub;
  }

  void build();

  const EnvLookup& env_;
  const WordSet* named_;
  CLI::App app_;
  std::shared_ptr<HelpFormatter> formatter_;
  OptionStorage storage_;
  std::deque<GlobalLevel> levels_;
  std::map<CLI::App*, GlobalLevel*> globals_;
  std::map<CLI::App*, Leaf> leaves_;
  std::map<CLI::App*, std::vector<std::string>*> help_commands_;
  std::vector<CLI::App*> groups_;
  MetaMap meta_;
  ExampleMap examples_;
};

void CommandLine::build() {
  add_common(&app_);
  only_one_subcommand(&app_);

  // The groups in help order, then the program's own commands.
  Registry registry(*this);
  register_auth_commands(registry);
  register_order_commands(registry);
  register_temp_order_commands(registry);
  register_address_commands(registry);
  register_goods_commands(registry);
  register_cart_commands(registry);
  register_crypto_commands(registry);
  register_config_commands(registry);
  Group program(*this, &app_);
  register_program_commands(program);

  // Each level's help subcommand comes last.
  for (CLI::App* group : groups_) {
    add_help_command(group);
  }
  add_help_command(&app_);
  examples(&app_, {"mibu-partner --account 13912345678 auth login",
                   "mibu-partner order list --all --page-size 100 > orders.ndjson"});
}

}  // namespace

CommandTree describe_command_tree() {
  EnvLookup no_env = [](std::string_view) { return std::optional<std::string>(); };
  CommandLine command_line(no_env, nullptr);
  return command_line.describe();
}

ParseOutcome parse_command_line(const std::vector<std::string>& args, const EnvLookup& env,
                                std::ostream& out, std::ostream& err) {
  // Building the options of every command costs more than the rest of a short invocation, so
  // the commands the words name are tried first.
  {
    WordSet words(args.begin(), args.end());
    CommandLine partial(env, &words);
    if (auto outcome = partial.parse(args, out, err)) {
      return std::move(*outcome);
    }
  }
  return parse_command_line_with_every_command(args, env, out, err);
}

ParseOutcome parse_command_line_with_every_command(const std::vector<std::string>& args,
                                                   const EnvLookup& env, std::ostream& out,
                                                   std::ostream& err) {
  CommandLine command_line(env, nullptr);
  return *command_line.parse(args, out, err);
}

}  // namespace mibu::cli
