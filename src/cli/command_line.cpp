#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "auth/auth_commands.hpp"
#include "build_config.hpp"
#include "catalog/address_commands.hpp"
#include "catalog/cart_commands.hpp"
#include "catalog/goods_commands.hpp"
#include "cli/command_tree.hpp"
#include "cli/program_commands.hpp"
#include "core/text.hpp"
#include "orders/order_commands.hpp"
#include "orders/temp_order_commands.hpp"

namespace mibu::cli {

namespace {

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

constexpr char kGlobalGroup[] = "全局选项";
constexpr char kVerboseEnv[] = "MIBU_PARTNER_VERBOSE";
constexpr char kCaFileEnv[] = "MIBU_PARTNER_CA_FILE";
constexpr char kSslCertFileEnv[] = "SSL_CERT_FILE";

constexpr char kDescription[] =
    "Mibu开放平台合作方独立 CLI（内置标准 RSA 登录、TradeOrder 下单/查单、未支付临时单与批量查价）";

// A process argument cannot hold a NUL byte, so these two marks can only come from the parser.
// kFlagDefault is what every flag records when it is given: CLI11 records a value given with
// "--flag=VALUE" in its place, and such a value is refused (a flag takes none).
const std::string kFlagDefault(1, '\0');
// "--name=" (an empty value) reaches CLI11 as "--name=" followed by this mark: an option then
// gets a value to strip instead of taking the next word, and a flag gets a value to refuse.
const std::string kEmptyValue("\0=", 2);

// The value as given: without the mark of an empty "--name=" (also inside a word such as
// "--x=" that an option took as its value).
std::string unmark(std::string value) {
  if (value.size() >= kEmptyValue.size() &&
      value.compare(value.size() - kEmptyValue.size(), kEmptyValue.size(), kEmptyValue) == 0) {
    value.resize(value.size() - kEmptyValue.size());
  }
  return value;
}

// A flag with the default that a given value can never match.
std::string flag_name(const std::string& name) {
  return name + "{" + kFlagDefault + "}";
}

// The usage error of a flag given more than once at one level, or given a value.
std::optional<std::string> flag_fault(const CLI::Option* opt, const std::string& name) {
  if (opt->count() > 1) {
    return "the argument '" + name + "' cannot be used multiple times";
  }
  for (const std::string& result : opt->results()) {
    if (result != kFlagDefault) {
      return "the flag '" + name + "' takes no value: '" + name + "=" + unmark(result) + "'";
    }
  }
  return std::nullopt;
}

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
    if (auto it = env_names_.find(option); it != env_names_.end()) {
      text += " (Env:" + it->second + ")";
    }
    return text;
  }

 private:
  std::map<const CLI::Option*, std::string> env_names_;
};

std::string value_error(const std::string& option, const std::string& value, const char* expected) {
  return "invalid value '" + value + "' for '" + option + "': expected " + expected;
}

// The global options as one command level sees them.
struct GlobalSlots {
  std::string base_url, account, password, token, public_key_file, session_file, timeout, ca_file;
  CLI::Option* base_url_opt = nullptr;
  CLI::Option* account_opt = nullptr;
  CLI::Option* password_opt = nullptr;
  CLI::Option* token_opt = nullptr;
  CLI::Option* public_key_file_opt = nullptr;
  CLI::Option* session_file_opt = nullptr;
  CLI::Option* no_persist_opt = nullptr;
  CLI::Option* timeout_opt = nullptr;
  CLI::Option* json_opt = nullptr;
  CLI::Option* verbose_opt = nullptr;
  CLI::Option* ca_file_opt = nullptr;
};

// Adds the options of one subcommand and records how to convert their values.
class ArgBinder final : public OptionSink {
 public:
  ArgBinder(CLI::App* app, std::deque<std::string>& strings,
            std::deque<std::vector<std::string>>& lists, std::vector<Converter>& converters,
            MetaMap& meta)
      : app_(app), strings_(strings), lists_(lists), converters_(converters), meta_(meta) {}

  Ref text(const std::string& name, const std::string& value_name, const std::string& help,
           std::optional<std::string>& field) override {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, value_name, help);
    converters_.push_back([opt, storage, &field]() -> std::optional<std::string> {
      if (opt->count() > 0) {
        field = unmark(*storage);
      }
      return std::nullopt;
    });
    return Ref{opt};
  }

  void check(Check rule) override { converters_.push_back(std::move(rule)); }

  void suggest(Ref option, std::vector<std::string> values) override {
    meta_[option_of(option)].choices = std::move(values);
  }

  void excludes(Ref option, Ref other) override { option_of(option)->excludes(option_of(other)); }

  void required_choice(const std::string& name, const std::string& help,
                       const std::vector<std::string>& values, std::string& field) override {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, name, help)->required();
    meta_[opt].choices = values;
    converters_.push_back([storage, &field, values, name]() -> std::optional<std::string> {
      field = unmark(*storage);
      if (std::find(values.begin(), values.end(), field) == values.end()) {
        std::string expected;
        for (const std::string& value : values) {
          expected += (expected.empty() ? "" : ", ") + value;
        }
        return value_error(name, field, ("one of " + expected).c_str());
      }
      return std::nullopt;
    });
  }

  void required_text(const std::string& name, const std::string& value_name,
                     const std::string& help, std::string& field) override {
    auto* storage = &strings_.emplace_back();
    add(name, *storage, value_name, help)->required();
    converters_.push_back([storage, &field]() -> std::optional<std::string> {
      field = unmark(*storage);
      return std::nullopt;
    });
  }

  Ref path(const std::string& name, const std::string& value_name, const std::string& help,
           std::optional<std::filesystem::path>& field) override {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, value_name, help);
    meta_[opt].path = true;
    converters_.push_back([opt, storage, &field]() -> std::optional<std::string> {
      if (opt->count() > 0) {
        field = path_from_utf8(unmark(*storage));
      }
      return std::nullopt;
    });
    return Ref{opt};
  }

  void number(const std::string& name, const std::string& value_name, const std::string& help,
              std::optional<std::uint64_t>& field) override {
    add_number(name, value_name, help, field);
  }
  void number(const std::string& name, const std::string& value_name, const std::string& help,
              std::optional<std::uint32_t>& field) override {
    add_number(name, value_name, help, field);
  }
  void number(const std::string& name, const std::string& value_name, const std::string& help,
              std::optional<std::int64_t>& field) override {
    add_number(name, value_name, help, field);
  }

  void required_number(const std::string& name, const std::string& value_name,
                       const std::string& help, std::uint64_t& field) override {
    auto holder = std::make_shared<std::optional<std::uint64_t>>();
    add_number(name, value_name, help, *holder, true);
    // Runs after the conversion above.
    converters_.push_back([holder, &field]() -> std::optional<std::string> {
      if (*holder) {
        field = **holder;
      }
      return std::nullopt;
    });
  }

  void boolean_value(const std::string& name, const std::string& value_name,
                     const std::string& help, std::optional<bool>& field) override {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, value_name, help);
    meta_[opt].choices = {"true", "false"};
    converters_.push_back([opt, storage, &field, name]() -> std::optional<std::string> {
      if (opt->count() == 0) {
        return std::nullopt;
      }
      *storage = unmark(std::move(*storage));
      if (*storage == "true") {
        field = true;
      } else if (*storage == "false") {
        field = false;
      } else {
        return value_error(name, *storage, "true or false");
      }
      return std::nullopt;
    });
  }

  Ref flag(const std::string& name, const std::string& help, bool& field) override {
    CLI::Option* opt = app_->add_flag(flag_name(name));
    if (!help.empty()) {
      opt->description(help);
    }
    meta_[opt].flag = true;
    converters_.push_back(flag_converter(opt, name, field));
    return Ref{opt};
  }

  void repeatable(const std::string& name, const std::string& value_name, const std::string& help,
                  std::vector<std::string>& field) override {
    add_repeatable(name, value_name, help, field);
  }

  void required_repeatable(const std::string& name, const std::string& value_name,
                           const std::string& help, std::vector<std::string>& field) override {
    add_repeatable(name, value_name, help, field)->required();
  }

  static Converter flag_converter(CLI::Option* opt, std::string name, bool& field) {
    return [opt, name = std::move(name), &field]() -> std::optional<std::string> {
      if (auto fault = flag_fault(opt, name)) {
        return fault;
      }
      field = opt->count() == 1;
      return std::nullopt;
    };
  }

 private:
  static CLI::Option* option_of(Ref ref) {
    return const_cast<CLI::Option*>(static_cast<const CLI::Option*>(ref.id));
  }

  CLI::Option* add(const std::string& name, std::string& storage, const std::string& value_name,
                   const std::string& help) {
    return app_->add_option(name, storage, help)->type_name(value_name);
  }

  template <class T>
  void add_number(const std::string& name, const std::string& value_name, const std::string& help,
                  std::optional<T>& field, bool required = false) {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, value_name, help);
    if (required) {
      opt->required();
    }
    std::string label = opt->get_name(opt->get_positional(), false);
    converters_.push_back([opt, storage, &field, label]() -> std::optional<std::string> {
      if (opt->count() == 0) {
        return std::nullopt;
      }
      *storage = unmark(std::move(*storage));
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        field = parse_u64(*storage);
        if (!field) {
          return value_error(label, *storage, "an unsigned 64-bit decimal integer");
        }
      } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        field = parse_u32(*storage);
        if (!field) {
          return value_error(label, *storage, "an unsigned 32-bit decimal integer (0-4294967295)");
        }
      } else {
        static_assert(std::is_same_v<T, std::int64_t>);
        field = parse_i64(*storage);
        if (!field) {
          return value_error(label, *storage, "a signed 64-bit decimal integer");
        }
      }
      return std::nullopt;
    });
  }

  CLI::Option* add_repeatable(const std::string& name, const std::string& value_name,
                              const std::string& help, std::vector<std::string>& field) {
    auto* storage = &lists_.emplace_back();
    CLI::Option* opt = app_->add_option(name, *storage, help)->type_name(value_name);
    meta_[opt].repeatable = true;
    if (!opt->get_positional()) {
      opt->allow_extra_args(false);
    }
    converters_.push_back([storage, &field]() -> std::optional<std::string> {
      field.clear();
      for (const std::string& value : *storage) {
        field.push_back(unmark(value));
      }
      return std::nullopt;
    });
    return opt;
  }

  CLI::App* app_;
  std::deque<std::string>& strings_;
  std::deque<std::vector<std::string>>& lists_;
  std::vector<Converter>& converters_;
  MetaMap& meta_;
};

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
    tree.root = describe_app(&app_, "");
    for (const CLI::Option* opt : app_.get_options()) {
      if (opt->get_group() == kGlobalGroup && opt != app_.get_version_ptr()) {
        tree.globals.push_back(describe_option(opt));
      }
    }
    return tree;
  }

  // Nothing (and nothing written) when a partial tree cannot settle the outcome.
  std::optional<ParseOutcome> parse(std::vector<std::string> args, std::ostream& out,
                                    std::ostream& err) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!is_valid_utf8(args[i])) {
        return usage_error(err, "argument " + std::to_string(i + 1) + " is not valid UTF-8");
      }
      if (args[i].find('\0') != std::string::npos) {
        return usage_error(err, "argument " + std::to_string(i + 1) + " holds a NUL byte");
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
      return usage_error(err, e.what());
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
      return show_help_for(chain, it->second, out, err);
    }
    if (leaf == leaves_.end()) {
      // A group (or the program) without its subcommand.
      err << app_.help();
      err.flush();
      return ParseOutcome{std::nullopt, 2};
    }

    Cli cli;
    if (auto problem = merge_globals(chain, cli.globals)) {
      return usage_error(err, *problem);
    }
    for (const Converter& convert : leaf->second.converters) {
      if (auto problem = convert()) {
        return usage_error(err, *problem);
      }
    }
    cli.command = leaf->second.make();
    return ParseOutcome{std::move(cli), 0};
  }

 private:
  CommandInfo describe_app(CLI::App* app, const std::string& path) {
    CommandInfo info;
    info.name = app->get_name();
    info.path = path;
    info.help = app->get_description();
    info.hidden = app->get_group().empty();
    for (const CLI::Option* opt : app->get_options()) {
      if (opt->get_group() != kGlobalGroup && opt != app->get_help_ptr()) {
        info.options.push_back(describe_option(opt));
      }
    }
    if (auto it = examples_.find(app); it != examples_.end()) {
      info.examples = it->second;
    }
    for (CLI::App* sub : app->get_subcommands([](CLI::App*) { return true; })) {
      info.subcommands.push_back(
          describe_app(sub, path.empty() ? sub->get_name() : path + " " + sub->get_name()));
    }
    return info;
  }

  OptionInfo describe_option(const CLI::Option* opt) const {
    OptionInfo info;
    info.positional = opt->get_positional();
    info.name = info.positional ? opt->get_name() : "--" + opt->get_lnames().front();
    info.help = opt->get_description();
    info.env = formatter_->env_name(opt);
    info.required = opt->get_required();
    if (auto it = meta_.find(opt); it != meta_.end()) {
      info.repeatable = it->second.repeatable;
      info.path = it->second.path;
      info.choices = it->second.choices;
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

  // "--name=" gets the empty-value mark: CLI11 would otherwise take the next word as the value
  // of an option, and accept it silently for a flag. Every word of that form is marked, also
  // after "--" or where an option takes it as its value; unmark() restores the word as given.
  static std::vector<std::string> mark_empty_assignments(std::vector<std::string> args) {
    for (std::string& arg : args) {
      if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=' &&
          arg.find('=') == arg.size() - 1) {
        arg += kEmptyValue;
      }
    }
    return args;
  }

  static ParseOutcome usage_error(std::ostream& err, const std::string& message) {
    // The message may quote a word of the command line or a variable of the environment.
    err << "error: " << printable_text(message) << "\n\nFor more information, try '--help'.\n";
    err.flush();
    return ParseOutcome{std::nullopt, 2};
  }

  // help [COMMAND...]: the help of the named command below the group that holds `help`.
  ParseOutcome show_help_for(const std::vector<CLI::App*>& chain,
                             const std::vector<std::string>* words, std::ostream& out,
                             std::ostream& err) {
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
        return usage_error(err, "unrecognized subcommand '" + word + "'");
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
    std::vector<GlobalSlots*> levels;
    for (CLI::App* app : chain) {
      levels.push_back(globals_.at(app));
    }
    std::optional<std::string> problem;
    auto pick = [&](CLI::Option* GlobalSlots::*opt, std::string GlobalSlots::*value,
                    const char* env_name) -> std::optional<std::string> {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (((*it)->*opt)->count() > 0) {
          return unmark((*it)->*value);
        }
      }
      if (env_name == nullptr) {
        return std::nullopt;
      }
      std::optional<std::string> from_env = env_(env_name);
      if (from_env && !is_valid_utf8(*from_env) && !problem) {
        problem = std::string("the environment variable ") + env_name + " is not valid UTF-8";
      }
      return from_env;
    };
    auto flag = [&](CLI::Option* GlobalSlots::*opt, const char* name) {
      bool given = false;
      for (GlobalSlots* s : levels) {
        if (auto fault = flag_fault(s->*opt, name); fault && !problem) {
          problem = std::move(fault);
        }
        given = given || (s->*opt)->count() > 0;
      }
      return given;
    };

    g.base_url = pick(&GlobalSlots::base_url_opt, &GlobalSlots::base_url, "MIBU_PARTNER_BASE_URL")
                     .value_or(build_config::kDefaultBaseUrl);
    g.account = pick(&GlobalSlots::account_opt, &GlobalSlots::account, "MIBU_PARTNER_ACCOUNT");
    g.password = pick(&GlobalSlots::password_opt, &GlobalSlots::password, "MIBU_PARTNER_PASSWORD");
    g.token = pick(&GlobalSlots::token_opt, &GlobalSlots::token, "MIBU_PARTNER_TOKEN");
    if (auto v = pick(&GlobalSlots::public_key_file_opt, &GlobalSlots::public_key_file,
                      "MIBU_PARTNER_PUBLIC_KEY_FILE")) {
      g.public_key_file = path_from_utf8(*v);
    }
    if (auto v = pick(&GlobalSlots::session_file_opt, &GlobalSlots::session_file,
                      "MIBU_PARTNER_SESSION_FILE")) {
      g.session_file = path_from_utf8(*v);
    }
    g.no_persist = flag(&GlobalSlots::no_persist_opt, "--no-persist");
    g.json = flag(&GlobalSlots::json_opt, "--json");
    g.verbose = flag(&GlobalSlots::verbose_opt, "--verbose");
    if (!g.verbose) {
      if (std::optional<std::string> v = env_(kVerboseEnv)) {
        if (*v == "1" || *v == "true") {
          g.verbose = true;
        } else if (!v->empty() && *v != "0" && *v != "false" && !problem) {
          problem = value_error(kVerboseEnv, *v, "1 or 0");
        }
      }
    }
    if (auto timeout = pick(&GlobalSlots::timeout_opt, &GlobalSlots::timeout, nullptr)) {
      auto value = parse_u64(*timeout);
      if (!value && !problem) {
        problem =
            value_error("--timeout <TIMEOUT>", *timeout, "an unsigned 64-bit decimal integer");
      }
      g.timeout = value.value_or(0);
    }
    // The extra CA bundle: the option, else the program's variable, else curl's SSL_CERT_FILE
    // (read by pick once no option was given). The first one set decides; empty means none.
    std::optional<std::string> ca_file =
        pick(&GlobalSlots::ca_file_opt, &GlobalSlots::ca_file, nullptr);
    g.ca_file_source = "--ca-file";
    for (const char* name : {kCaFileEnv, kSslCertFileEnv}) {
      if (!ca_file) {
        ca_file = pick(&GlobalSlots::ca_file_opt, &GlobalSlots::ca_file, name);
        g.ca_file_source = name;
      }
    }
    if (ca_file && !ca_file->empty()) {
      g.ca_file = path_from_utf8(*ca_file);
    } else {
      g.ca_file_source.clear();
    }
    return problem;
  }

  // The global options, the version flag and (for groups) the help subcommand of one level.
  void add_common(CLI::App* app) {
    GlobalSlots& s = slots_.emplace_back();
    globals_[app] = &s;
    // CLI11 acts on these two itself while it parses: it refuses a value for them (a subcommand
    // would otherwise inherit a help flag that accepts one). The version flag keeps CLI11's
    // plain default, which "--version=true" matches.
    app->set_help_flag(flag_name("-h") + "," + flag_name("--help"), "打印帮助信息")
        ->disable_flag_override();
    app->set_version_flag("-V,--version", std::string(kProgramName) + " " + kProgramVersion,
                          "打印版本信息")
        ->disable_flag_override()
        ->group(kGlobalGroup);
    // The global options are listed after the command's own, in a section of their own.
    auto option = [&](const char* name, std::string& storage, const char* value_name,
                      const std::string& help, const char* env_name) {
      CLI::Option* opt = app->add_option(name, storage, help)->type_name(value_name);
      opt->group(kGlobalGroup);
      if (env_name != nullptr) {
        formatter_->set_env_name(opt, env_name);
      }
      return opt;
    };
    auto global_flag = [&](const char* name, const std::string& help, const char* env_name) {
      CLI::Option* opt = app->add_flag(flag_name(name))->description(help)->group(kGlobalGroup);
      meta_[opt].flag = true;
      if (env_name != nullptr) {
        formatter_->set_env_name(opt, env_name);
      }
      return opt;
    };
    s.base_url_opt =
        option("--base-url", s.base_url, "BASE_URL",
               std::string("商城 API 网关地址（默认生产 ") + build_config::kDefaultBaseUrl + "）",
               "MIBU_PARTNER_BASE_URL");
    s.account_opt = option("--account", s.account, "ACCOUNT", "合作方登录账号（手机号）",
                           "MIBU_PARTNER_ACCOUNT");
    s.password_opt =
        option("--password", s.password, "PASSWORD",
               "合作方登录密码（建议通过环境变量 MIBU_PARTNER_PASSWORD 传入，勿留在命令历史中）",
               "MIBU_PARTNER_PASSWORD");
    s.token_opt =
        option("--token", s.token, "TOKEN", "直接指定已有商城 Token（可选；设置后跳过自动登录）",
               "MIBU_PARTNER_TOKEN");
    s.public_key_file_opt =
        option("--public-key-file", s.public_key_file, "PUBLIC_KEY_FILE",
               "覆盖内置 2048 位 RSA 登录公钥的 PEM 文件路径（可选，供测试环境或密钥切换使用）",
               "MIBU_PARTNER_PUBLIC_KEY_FILE");
    meta_[s.public_key_file_opt].path = true;
    s.session_file_opt = option("--session-file", s.session_file, "SESSION_FILE",
                                "自定义会话缓存文件路径（仅存 Token 元数据，绝不存密码）",
                                "MIBU_PARTNER_SESSION_FILE");
    meta_[s.session_file_opt].path = true;
    s.no_persist_opt = global_flag(
        "--no-persist", "无状态模式：不读写本地会话缓存文件（适合多租户服务端直接按单次调用）",
        nullptr);
    s.timeout_opt = option("--timeout", s.timeout, "TIMEOUT", "单次 HTTP 请求超时秒数", nullptr);
    s.timeout_opt->default_str("45");
    s.ca_file_opt =
        option("--ca-file", s.ca_file, "CA_FILE",
               "额外信任的 CA 证书 PEM 文件（在系统证书库之外，供企业 TLS 代理或测试网关使用；"
               "未设置时读取 SSL_CERT_FILE）",
               kCaFileEnv);
    meta_[s.ca_file_opt].path = true;
    s.json_opt = global_flag(
        "--json", "以结构化 JSON 输出（推荐 ERP / Python / Java / Node 集成使用）", nullptr);
    s.verbose_opt =
        global_flag("--verbose",
                    "在标准错误上输出每个请求的方法、地址、请求头（Token 与密码已隐去）、"
                    "状态、X-Request-Id、耗时与所选会话，供排查问题",
                    kVerboseEnv);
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
    auto* words = &lists_.emplace_back();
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
    ArgBinder binder(sub, strings_, lists_, l.converters, meta_);
    bind(binder, *record);
    std::string path = parent == &app_ ? name : parent->get_name() + " " + name;
    l.make = [record, path, handler] {
      return Command(path, std::shared_ptr<const Record>(record), handler);
    };
    examples(sub, std::move(lines));
    return sub;
  }

  void build();

  const EnvLookup& env_;
  const WordSet* named_;
  CLI::App app_;
  std::shared_ptr<HelpFormatter> formatter_;
  std::deque<std::string> strings_;
  std::deque<std::vector<std::string>> lists_;
  std::deque<GlobalSlots> slots_;
  std::map<CLI::App*, GlobalSlots*> globals_;
  std::map<CLI::App*, Leaf> leaves_;
  std::map<CLI::App*, std::vector<std::string>*> help_commands_;
  std::vector<CLI::App*> groups_;
  MetaMap meta_;
  std::map<const CLI::App*, std::vector<std::string>> examples_;
};

}  // namespace

namespace {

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

namespace {

void collect(const CommandInfo& command, std::vector<const CommandInfo*>& into) {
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
