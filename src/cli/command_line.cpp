#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>

#include "build_config.hpp"
#include "cli/command_tree.hpp"
#include "core/text.hpp"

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
class ArgBinder {
 public:
  ArgBinder(CLI::App* app, std::deque<std::string>& strings,
            std::deque<std::vector<std::string>>& lists, std::vector<Converter>& converters,
            MetaMap& meta)
      : app_(app), strings_(strings), lists_(lists), converters_(converters), meta_(meta) {}

  CLI::Option* text(const std::string& name, const std::string& value_name, const std::string& help,
                    std::optional<std::string>& field) {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, value_name, help);
    converters_.push_back([opt, storage, &field]() -> std::optional<std::string> {
      if (opt->count() > 0) {
        field = unmark(*storage);
      }
      return std::nullopt;
    });
    return opt;
  }

  // A relation between options of this command, checked once they are all converted.
  void check(Converter rule) { converters_.push_back(std::move(rule)); }

  // The values the help documents for an option, offered by the shell completions. The parser
  // does not enforce them: the gateway judges the value.
  void suggest(CLI::Option* opt, std::vector<std::string> values) {
    meta_[opt].choices = std::move(values);
  }

  // A required positional that must be one of `values` (checked here, unlike suggest).
  void required_choice(const std::string& name, const std::string& help,
                       const std::vector<std::string>& values, std::string& field) {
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
                     const std::string& help, std::string& field) {
    auto* storage = &strings_.emplace_back();
    add(name, *storage, value_name, help)->required();
    converters_.push_back([storage, &field]() -> std::optional<std::string> {
      field = unmark(*storage);
      return std::nullopt;
    });
  }

  void path(const std::string& name, const std::string& value_name, const std::string& help,
            std::optional<std::filesystem::path>& field, CLI::Option** created = nullptr) {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, value_name, help);
    meta_[opt].path = true;
    if (created != nullptr) {
      *created = opt;
    }
    converters_.push_back([opt, storage, &field]() -> std::optional<std::string> {
      if (opt->count() > 0) {
        field = path_from_utf8(unmark(*storage));
      }
      return std::nullopt;
    });
  }

  template <class T>
  void number(const std::string& name, const std::string& value_name, const std::string& help,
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

  template <class T>
  void required_number(const std::string& name, const std::string& value_name,
                       const std::string& help, T& field) {
    auto holder = std::make_shared<std::optional<T>>();
    number(name, value_name, help, *holder, true);
    // Runs after the conversion above.
    converters_.push_back([holder, &field]() -> std::optional<std::string> {
      if (*holder) {
        field = **holder;
      }
      return std::nullopt;
    });
  }

  // A value that must be exactly "true" or "false".
  void boolean_value(const std::string& name, const std::string& value_name,
                     const std::string& help, std::optional<bool>& field) {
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

  CLI::Option* flag(const std::string& name, const std::string& help, bool& field) {
    CLI::Option* opt = app_->add_flag(flag_name(name));
    if (!help.empty()) {
      opt->description(help);
    }
    meta_[opt].flag = true;
    converters_.push_back(flag_converter(opt, name, field));
    return opt;
  }

  // Each occurrence adds exactly one value, in command-line order.
  void repeatable(const std::string& name, const std::string& value_name, const std::string& help,
                  std::vector<std::string>& field, bool required = false) {
    auto* storage = &lists_.emplace_back();
    CLI::Option* opt = app_->add_option(name, *storage, help)->type_name(value_name);
    meta_[opt].repeatable = true;
    if (!opt->get_positional()) {
      opt->allow_extra_args(false);
    }
    if (required) {
      opt->required();
    }
    converters_.push_back([storage, &field]() -> std::optional<std::string> {
      field.clear();
      for (const std::string& value : *storage) {
        field.push_back(unmark(value));
      }
      return std::nullopt;
    });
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
  CLI::Option* add(const std::string& name, std::string& storage, const std::string& value_name,
                   const std::string& help) {
    return app_->add_option(name, storage, help)->type_name(value_name);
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
  std::function<Commands()> make;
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

  CLI::App* group(const std::string& name, const std::string& help) {
    if (!wanted(&app_, name)) {
      return nullptr;
    }
    CLI::App* g = app_.add_subcommand(name, help);
    add_common(g);
    only_one_subcommand(g);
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

  // Adds a runnable subcommand whose record lives as long as the parser.
  template <class Record>
  CLI::App* leaf(CLI::App* parent, const std::string& name, const std::string& help,
                 const std::function<void(ArgBinder&, Record&)>& bind,
                 std::function<Commands(Record)> make) {
    if (!wanted(parent, name)) {
      return nullptr;
    }
    CLI::App* sub = parent->add_subcommand(name, help);
    add_common(sub);
    auto record = std::make_shared<Record>();
    Leaf& l = leaves_[sub];
    ArgBinder binder(sub, strings_, lists_, l.converters, meta_);
    bind(binder, *record);
    l.make = [record, make = std::move(make)]() { return make(*record); };
    return sub;
  }

  template <class Record>
  CLI::App* plain_leaf(CLI::App* parent, const std::string& name, const std::string& help,
                       std::function<Commands()> make) {
    return leaf<Record>(
        parent, name, help, [](ArgBinder&, Record&) {},
        [make = std::move(make)](Record) { return make(); });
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
  MetaMap meta_;
  std::map<const CLI::App*, std::vector<std::string>> examples_;
};

struct NoArgs {};

// --all follows the cursor from the first page (or from --cursor) to the last; a page number
// would contradict it.
std::optional<std::string> all_with_page(bool all, bool page) {
  if (all && page) {
    return std::string(
        "the argument '--all' cannot be used with '--page <PAGE>' (--all follows the cursor; "
        "give --cursor to start after a page)");
  }
  return std::nullopt;
}
using commands::CompletionArgs;

void bind_create_order(ArgBinder& b, CreateOrderArgs& a) {
  CLI::Option* file = nullptr;
  b.path("--file", "FILE", "从 JSON 文件读取完整下单请求体", a.file, &file);
  CLI::Option* from_stdin = b.flag("--stdin", "从标准输入读取完整下单 JSON 请求体", a.from_stdin);
  file->excludes(from_stdin);
  b.repeatable(
      "--item", "ITEMS",
      "下单商品项，格式为 <gId>:<quantity>（可重复，例如 --item 12345:10 --item 67890:2.5）",
      a.items);
  b.number("--receiving-id", "RECEIVING_ID", "已有收货地址 ID", a.receiving_id);
  b.text("--receiving-area", "RECEIVING_AREA",
         "四级收货区域，英文分号分隔（如 广东省;深圳市;南山区;粤海街道）", a.receiving_area);
  b.text("--detail-address", "DETAIL_ADDRESS", "详细收货地址", a.detail_address);
  b.text("--consignee", "CONSIGNEE", "收货人姓名", a.consignee);
  b.text("--phone", "PHONE", "收货人联系电话", a.phone);
  b.text("--remark", "REMARK", "订单备注", a.remark);
  b.text("--upstream-order-no", "UPSTREAM_ORDER_NO",
         "上游幂等单号（8–128 位；省略时由 SDK 自动生成并在输出中返回）", a.upstream_order_no);
}

const std::string kNoCartHelp = "跳过响应中整车重载与试算（对应 includeCart=false）";
const std::string kRequestIdHelp =
    "幂等请求号（省略时自动生成；结果不确定时用错误中给出的 requestId 重试）";
const std::string kAllHelp =
    "按游标翻到最后一页，每条记录输出为一行紧凑 JSON（NDJSON）；中途失败时给出续传用的 --cursor";
const std::string kFilterHelp = "属性筛选，格式 key=val1,val2（可重复）";

void CommandLine::build() {
  add_common(&app_);
  only_one_subcommand(&app_);
  namespace c = commands;

  // auth
  CLI::App* auth = group("auth", "登录、状态与权限检查");
  examples(auth, {"mibu-partner --account 13912345678 auth login", "mibu-partner auth status"});
  CLI::App* login = leaf<LoginArgs>(
      auth, "login", "使用内置 2048 位 RSA 公钥执行标准登录并缓存会话 Token",
      [](ArgBinder& b, LoginArgs& a) {
        b.flag("--password-stdin", "从标准输入读取密码（避免密码出现在命令行参数中）",
               a.password_stdin);
      },
      [](LoginArgs a) { return Commands(c::Auth{c::auth::Login{a}}); });
  examples(login, {"printf '%s\\n' \"$PARTNER_PASSWORD\" | mibu-partner --account 13912345678 auth "
                   "login --password-stdin",
                   "mibu-partner --account 13912345678 auth login    # 在终端中提示输入密码"});
  examples(plain_leaf<NoArgs>(auth, "status", "查看当前本地缓存的会话状态（不输出完整 Token）",
                              [] { return Commands(c::Auth{c::auth::Status{}}); }),
           {"mibu-partner auth status", "mibu-partner --json auth status"});
  examples(plain_leaf<NoArgs>(auth, "permission",
                              "调用 /login/permission 校验当前会话并获取账号权限信息",
                              [] { return Commands(c::Auth{c::auth::Permission{}}); }),
           {"mibu-partner auth permission"});
  examples(plain_leaf<NoArgs>(auth, "logout", "吊销服务端会话并清除本地缓存",
                              [] { return Commands(c::Auth{c::auth::Logout{}}); }),
           {"mibu-partner auth logout", "mibu-partner --json auth logout"});
  add_help_command(auth);

  // order
  CLI::App* order = group("order", "正式交易订单创建、精确查单与聚合分页（/open/v1/orders*）");
  examples(order, {"mibu-partner order get --upstream-order-no PARTNER-20261216083000-9f3c1a7e",
                   "mibu-partner help order list"});
  // create-lite is the same command under a second, hidden name.
  for (const char* name : {"create", "create-lite"}) {
    CLI::App* create = leaf<CreateOrderArgs>(
        order, name, "调用 POST /open/v1/orders 下单（返回标准两层 TradeOrder）", bind_create_order,
        [](CreateOrderArgs a) { return Commands(c::Order{c::order::Create{std::move(a)}}); });
    if (create != nullptr && std::string(name) == "create-lite") {
      create->group("");
    }
    examples(create, {"mibu-partner order create --item 12345:10 --receiving-id 7 "
                      "--upstream-order-no \"$NO\"",
                      "mibu-partner --json order create --file order.json"});
  }
  examples(
      leaf<CreateOrderArgs>(
          order, "prepare", "离线校验订单，并在提交前取得本次业务单号", bind_create_order,
          [](CreateOrderArgs a) { return Commands(c::Order{c::order::Prepare{std::move(a)}}); }),
      {"NO=$(mibu-partner order prepare --item 12345:10 --receiving-id 7 | tr -d '\"')",
       "mibu-partner order prepare --file order.json"});
  CLI::App* order_get = leaf<OrderGetArgs>(
      order, "get",
      "调用 GET /open/v1/orders/detail 按四选一单号只读查询整笔 TradeOrder 与发货物流",
      [](ArgBinder& b, OrderGetArgs& a) {
        b.text("--upstream-order-no", "UPSTREAM_ORDER_NO",
               "上游幂等单号（与 --top-order-number / --order-number / --order-id 四选一）",
               a.upstream_order_no);
        b.text("--top-order-number", "TOP_ORDER_NUMBER",
               "拆单总单编号（如 xszd-...，与其余三项四选一）", a.top_order_number);
        b.text("--order-number", "ORDER_NUMBER",
               "商城正式销售子单编号（如 xsd-...，与其余三项四选一）", a.order_number);
        b.number("--order-id", "ORDER_ID", "商城正式销售子单 ID（与其余三项四选一）", a.order_id);
        b.boolean_value("--include-items", "INCLUDE_ITEMS",
                        "是否返回商品明细（detail 默认 true，传 --include-items false 可省略）",
                        a.include_items);
      },
      [](OrderGetArgs a) { return Commands(c::Order{c::order::Get{std::move(a)}}); });
  examples(order_get, {"mibu-partner order get --upstream-order-no PARTNER-20261216083000-9f3c1a7e",
                       "mibu-partner order get --order-id 101 --include-items false"});
  CLI::App* order_list = leaf<OrderListArgs>(
      order, "list", "调用 POST /open/v1/orders/list 按 TradeOrder 聚合分页查询",
      [](ArgBinder& b, OrderListArgs& a) {
        b.text("--upstream-order-no", "UPSTREAM_ORDER_NO", "按上游幂等单号过滤",
               a.upstream_order_no);
        b.text("--top-order-number", "TOP_ORDER_NUMBER", "按拆单总单编号过滤", a.top_order_number);
        b.text("--order-number", "ORDER_NUMBER", "按商城正式销售子单号过滤", a.order_number);
        b.text("--begin-date", "BEGIN_DATE", "开始日期（YYYY-MM-DD，北京时间）", a.begin_date);
        b.text("--end-date", "END_DATE", "结束日期（YYYY-MM-DD，北京时间）", a.end_date);
        b.text("--updated-since", "UPDATED_SINCE",
               "增量同步起始时间（YYYY-MM-DD HH:mm:ss 或 YYYY-MM-DD）", a.updated_since);
        b.suggest(b.text("--fulfillment-status", "FULFILLMENT_STATUS",
                         "履约状态枚举过滤（PENDING_SORTING / SORTING / READY_TO_SHIP / SHIPPED / "
                         "DELIVERED / PICKED_UP / TRANSFERRING / TRANSFER_COMPLETED）",
                         a.fulfillment_status),
                  {"PENDING_SORTING", "SORTING", "READY_TO_SHIP", "SHIPPED", "DELIVERED",
                   "PICKED_UP", "TRANSFERRING", "TRANSFER_COMPLETED"});
        b.flag("--include-items", "返回每个履约子单的商品明细（默认 false）", a.include_items);
        b.text("--cursor", "CURSOR", "游标翻页令牌（与 --page 互斥）", a.cursor);
        b.number("--page", "PAGE", "页码（从 1 开始，page * pageSize <= 5000）", a.page);
        b.number("--page-size", "PAGE_SIZE", "每页条数（1-100）", a.page_size);
        b.flag("--all", kAllHelp, a.all);
        b.check([&a] { return all_with_page(a.all, a.page.has_value()); });
      },
      [](OrderListArgs a) { return Commands(c::Order{c::order::List{std::move(a)}}); });
  examples(order_list,
           {"mibu-partner order list --begin-date 2026-12-01 --end-date 2026-12-16 --page-size 50",
            "mibu-partner order list --all --updated-since '2026-12-16 00:00:00' > orders.ndjson"});
  add_help_command(order);

  // temp-order
  CLI::App* temp = group("temp-order",
                         "未支付临时单查询（严格区分 ONLINE_UNPAID 线上未支付与 "
                         "OFFLINE_PENDING_AUDIT 线下待审核）");
  examples(temp, {"mibu-partner temp-order list --type ONLINE_UNPAID"});
  CLI::App* temp_list = leaf<TempOrderListArgs>(
      temp, "list", "调用 POST /open/v1/temporary-orders/list 分页查询未支付临时单（含按类型计数）",
      [](ArgBinder& b, TempOrderListArgs& a) {
        b.suggest(
            b.text("--type", "TEMP_ORDER_TYPE",
                   "临时单类型：ONLINE_UNPAID（线上未支付）/ OFFLINE_PENDING_AUDIT（线下待审核）/ "
                   "ALL（默认）",
                   a.temp_order_type),
            {"ONLINE_UNPAID", "OFFLINE_PENDING_AUDIT", "ALL"});
        b.suggest(b.text("--status", "STATUS", "状态筛选：ACTIVE（默认）/ CLOSED / ALL", a.status),
                  {"ACTIVE", "CLOSED", "ALL"});
        b.text("--begin-date", "BEGIN_DATE", "开始日期（YYYY-MM-DD）", a.begin_date);
        b.text("--end-date", "END_DATE", "结束日期（YYYY-MM-DD）", a.end_date);
        b.flag("--include-items", "返回商品明细（默认 false）", a.include_items);
        b.text("--cursor", "CURSOR", "游标翻页令牌（与 --page 互斥）", a.cursor);
        b.number("--page", "PAGE", "页码（从 1 开始）", a.page);
        b.number("--page-size", "PAGE_SIZE", "每页条数（1-100）", a.page_size);
        b.flag("--all", kAllHelp, a.all);
        b.check([&a] { return all_with_page(a.all, a.page.has_value()); });
      },
      [](TempOrderListArgs a) {
        return Commands(c::TempOrder{c::temp_order::List{std::move(a)}});
      });
  examples(temp_list, {"mibu-partner temp-order list --type ONLINE_UNPAID --status ACTIVE",
                       "mibu-partner temp-order list --all --status ALL > temp-orders.ndjson"});
  CLI::App* temp_get = leaf<TempOrderGetArgs>(
      temp, "get", "调用 GET /open/v1/temporary-orders/detail 查询单张未支付临时单详情",
      [](ArgBinder& b, TempOrderGetArgs& a) {
        b.number("--id", "ID", "临时单 ID（与 --number 二选一）", a.id);
        b.text("--number", "NUMBER", "临时单编号（lsd-...，与 --id 二选一）", a.number);
        b.boolean_value("--include-items", "INCLUDE_ITEMS", "是否返回商品明细（detail 默认 true）",
                        a.include_items);
      },
      [](TempOrderGetArgs a) { return Commands(c::TempOrder{c::temp_order::Get{std::move(a)}}); });
  examples(temp_get, {"mibu-partner temp-order get --number lsd-1001",
                      "mibu-partner temp-order get --id 12 --include-items false"});
  add_help_command(temp);

  // address
  CLI::App* address = group("address", "收货地址查询与新增（/open/v1/addresses）");
  examples(address, {"mibu-partner address list --only-usable"});
  examples(
      leaf<RegionsArgs>(
          address, "regions", "查询省份或指定区域的直接下级",
          [](ArgBinder& b, RegionsArgs& a) {
            b.text("--parent-id", "PARENT_ID", "上级区域 ID（省略时查询省份）", a.parent_id);
          },
          [](RegionsArgs a) { return Commands(c::Address{c::address::Regions{std::move(a)}}); }),
      {"mibu-partner address regions", "mibu-partner address regions --parent-id 440000"});
  CLI::App* address_list = leaf<AddressListArgs>(
      address, "list", "调用 GET /open/v1/addresses 查询当前账号收货地址列表",
      [](ArgBinder& b, AddressListArgs& a) {
        b.number("--receiving-id", "RECEIVING_ID", "可选：按单个 receivingId 精确查询",
                 a.receiving_id);
        b.flag("--only-usable", "仅返回可直接下单的地址（过滤已停用自提点）", a.only_usable);
      },
      [](AddressListArgs a) { return Commands(c::Address{c::address::List{std::move(a)}}); });
  examples(address_list, {"mibu-partner address list --only-usable",
                          "mibu-partner address list --receiving-id 7"});
  CLI::App* address_create = leaf<AddressCreateArgs>(
      address, "create", "调用 POST /open/v1/addresses 新增收货地址",
      [](ArgBinder& b, AddressCreateArgs& a) {
        b.required_text("--receiving-area", "RECEIVING_AREA",
                        "四级收货区域（英文分号分隔，如 广东省;深圳市;南山区;粤海街道）",
                        a.receiving_area);
        b.required_text("--detail-address", "DETAIL_ADDRESS", "详细地址", a.detail_address);
        b.required_text("--consignee", "CONSIGNEE", "收货人姓名", a.consignee);
        b.required_text("--phone", "PHONE", "收货人联系电话", a.phone);
        b.text("--custom-name", "CUSTOM_NAME", "可选自定义地址标签", a.custom_name);
        b.flag("--default", "是否设为默认收货地址", a.is_default);
      },
      [](AddressCreateArgs a) { return Commands(c::Address{c::address::Create{std::move(a)}}); });
  examples(address_create,
           {"mibu-partner address create --receiving-area '广东省;深圳市;南山区;粤海街道' "
            "--detail-address '科技园 1 号' --consignee 张三 --phone 13912345678 --default"});
  add_help_command(address);

  // goods
  CLI::App* goods = group("goods", "商品批量信息、分类、筛选、搜索与详情（/open/v1/goods/*）");
  examples(goods, {"mibu-partner goods search 洗衣液 --page-size 10"});
  CLI::App* goods_batch = leaf<GoodsBatchArgs>(
      goods, "batch", "标准化批量查询商品价格、库存、包装选项与附加费（POST /open/v1/goods/batch）",
      [](ArgBinder& b, GoodsBatchArgs& a) {
        b.repeatable("GOODS_IDS", "GOODS_IDS",
                     "商品 ID 列表（纯数字 gId 或 A 开头 SPU 聚合编码，1–200 项）", a.goods_ids,
                     true);
      },
      [](GoodsBatchArgs a) { return Commands(c::Goods{c::goods::Batch{std::move(a)}}); });
  examples(goods_batch, {"mibu-partner goods batch 200201 300101 A1001"});
  examples(leaf<GoodsCategoriesArgs>(
               goods, "categories", "查询商品分类（GET /open/v1/catalog/categories）",
               [](ArgBinder& b, GoodsCategoriesArgs& a) {
                 b.text("--parent-id", "PARENT_ID", "上级分类 ID（省略时查询顶级分类）",
                        a.parent_id);
               },
               [](GoodsCategoriesArgs a) {
                 return Commands(c::Goods{c::goods::Categories{std::move(a)}});
               }),
           {"mibu-partner goods categories", "mibu-partner goods categories --parent-id 1"});
  examples(
      leaf<GoodsFiltersArgs>(
          goods, "filters", "查询筛选候选（POST /open/v1/goods/filters）",
          [](ArgBinder& b, GoodsFiltersArgs& a) {
            b.text("--keyword", "KEYWORD", "搜索关键词", a.keyword);
            b.text("--category-id", "CATEGORY_ID", "分类 ID", a.category_id);
            b.text("--supply-type", "SUPPLY_TYPE", "供货类型", a.supply_type);
            b.repeatable("--filter", "FILTERS", kFilterHelp, a.filters);
          },
          [](GoodsFiltersArgs a) { return Commands(c::Goods{c::goods::Filters{std::move(a)}}); }),
      {"mibu-partner goods filters --keyword 洗衣液",
       "mibu-partner goods filters --category-id 2 --filter brand=蓝月亮"});
  examples(
      leaf<GoodsSearchArgs>(
          goods, "search", "搜索商品（POST /open/v1/goods/search）",
          [](ArgBinder& b, GoodsSearchArgs& a) {
            b.text("KEYWORD", "KEYWORD", "搜索关键词", a.keyword);
            b.text("--category-id", "CATEGORY_ID", "分类 ID", a.category_id);
            b.text("--supply-type", "SUPPLY_TYPE", "供货类型", a.supply_type);
            b.text("--sort", "SORT", "排序方式", a.sort);
            b.number("--page", "PAGE", "页码（从 1 开始）", a.page);
            b.number("--page-size", "PAGE_SIZE", "每页条数", a.page_size);
            b.repeatable("--filter", "FILTERS", kFilterHelp, a.filters);
          },
          [](GoodsSearchArgs a) { return Commands(c::Goods{c::goods::Search{std::move(a)}}); }),
      {"mibu-partner goods search 洗衣液 --page-size 10",
       "mibu-partner goods search --filter brand=蓝月亮 --filter spec=1kg"});
  examples(
      leaf<GoodsDetailArgs>(
          goods, "detail", "查询商品详情与购买选项（GET /open/v1/goods/detail）",
          [](ArgBinder& b, GoodsDetailArgs& a) {
            b.required_number("GID", "GID", "商品 ID（gId）", a.gid);
          },
          [](GoodsDetailArgs a) { return Commands(c::Goods{c::goods::Detail{std::move(a)}}); }),
      {"mibu-partner goods detail 200201"});
  add_help_command(goods);

  // cart
  CLI::App* cart = group("cart", "购物车查询、费用预览与幂等修改（/open/v1/cart/*）");
  examples(cart, {"mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2"});
  examples(leaf<CartListArgs>(
               cart, "list", "查询购物车",
               [](ArgBinder& b, CartListArgs& a) {
                 b.text("--keyword", "KEYWORD", "按关键词筛选购物车商品", a.keyword);
               },
               [](CartListArgs a) { return Commands(c::Cart{c::cart::List{std::move(a)}}); }),
           {"mibu-partner cart list", "mibu-partner cart list --keyword 洗衣液"});
  examples(leaf<CartPreviewArgs>(
               cart, "preview", "费用预览（格式 <gId>:<optionId>:<count>，可重复）",
               [](ArgBinder& b, CartPreviewArgs& a) {
                 b.repeatable("--item", "ITEMS", "预览项，格式 <gId>:<optionId>:<count>（可重复）",
                              a.items, true);
               },
               [](CartPreviewArgs a) { return Commands(c::Cart{c::cart::Preview{std::move(a)}}); }),
           {"mibu-partner cart preview --item 200201:200201-1:2 --item 300101:300101-1:10"});
  examples(leaf<CartAddArgs>(
               cart, "add", "加购（幂等）",
               [](ArgBinder& b, CartAddArgs& a) {
                 b.required_number("--gid", "GID", "商品 ID（gId）", a.gid);
                 b.required_text("--option-id", "OPTION_ID", "购买选项 ID（如 200201-1）",
                                 a.option_id);
                 b.required_number("--count", "COUNT", "份数", a.count);
                 b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
                 b.flag("--no-cart", kNoCartHelp, a.no_cart);
               },
               [](CartAddArgs a) { return Commands(c::Cart{c::cart::Add{std::move(a)}}); }),
           {"mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2",
            "mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2 --request-id "
            "\"$REQUEST_ID\" --no-cart"});
  examples(
      leaf<CartBatchAddArgs>(
          cart, "batch-add", "批量加购（单请求幂等写入 1–50 项，格式 <gId>:<optionId>:<count>）",
          [](ArgBinder& b, CartBatchAddArgs& a) {
            b.repeatable("--item", "ITEMS",
                         "加购项，格式 <gId>:<optionId>:<count>（可重复，1–50 项）", a.items, true);
            b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
            b.flag("--no-cart", kNoCartHelp, a.no_cart);
          },
          [](CartBatchAddArgs a) { return Commands(c::Cart{c::cart::BatchAdd{std::move(a)}}); }),
      {"mibu-partner cart batch-add --item 200201:200201-1:2 --item 300101:300101-1:10"});
  examples(leaf<CartUpdateArgs>(
               cart, "update", "修改购物车份数（count=0 表示清除该购买选项）",
               [](ArgBinder& b, CartUpdateArgs& a) {
                 b.required_text("--item-id", "ITEM_ID", "购物车项 ID", a.item_id);
                 b.required_text("--option-id", "OPTION_ID", "购买选项 ID", a.option_id);
                 b.required_number("--count", "COUNT", "新的份数（0 表示清除该购买选项）", a.count);
                 b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
                 b.flag("--no-cart", kNoCartHelp, a.no_cart);
               },
               [](CartUpdateArgs a) { return Commands(c::Cart{c::cart::Update{std::move(a)}}); }),
           {"mibu-partner cart update --item-id 1 --option-id 200201-1 --count 5",
            "mibu-partner cart update --item-id 1 --option-id 200201-1 --count 0"});
  examples(leaf<CartRemoveArgs>(
               cart, "remove", "删除购物车项",
               [](ArgBinder& b, CartRemoveArgs& a) {
                 b.repeatable("ITEM_IDS", "ITEM_IDS", "要删除的购物车项 ID（可多个）", a.item_ids,
                              true);
                 b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
                 b.flag("--no-cart", kNoCartHelp, a.no_cart);
               },
               [](CartRemoveArgs a) { return Commands(c::Cart{c::cart::Remove{std::move(a)}}); }),
           {"mibu-partner cart remove 1 2"});
  add_help_command(cart);

  // crypto
  CLI::App* crypto = group("crypto", "密码 RSA 加密辅助工具（与商城登录保持一致）");
  examples(crypto, {"printf '%s' \"$PARTNER_PASSWORD\" | mibu-partner crypto encrypt-password "
                    "--password-stdin"});
  examples(
      leaf<EncryptPasswordArgs>(
          crypto, "encrypt-password",
          "使用商城 2048 位 RSA 公钥输出 Base64 密文（便于第三方语言联调对照）",
          [](ArgBinder& b, EncryptPasswordArgs& a) {
            b.flag("--password-stdin", "从标准输入读取密码（避免密码出现在命令行参数中）",
                   a.password_stdin);
          },
          [](EncryptPasswordArgs a) { return Commands(c::Crypto{c::crypto::EncryptPassword{a}}); }),
      {"printf '%s' \"$PARTNER_PASSWORD\" | mibu-partner crypto encrypt-password "
       "--password-stdin",
       "mibu-partner --json --public-key-file login.pem crypto encrypt-password"});
  add_help_command(crypto);

  examples(
      plain_leaf<NoArgs>(&app_, "version", "打印版本信息", [] { return Commands(c::Version{}); }),
      {"mibu-partner version", "mibu-partner --json version"});
  examples(
      leaf<CompletionArgs>(
          &app_, "completion", "输出 bash、zsh 或 fish 的命令补全脚本",
          [](ArgBinder& b, CompletionArgs& a) {
            b.required_choice("SHELL", "补全脚本所属的 shell：bash、zsh 或 fish",
                              {"bash", "zsh", "fish"}, a.shell);
          },
          [](CompletionArgs a) { return Commands(c::Completion{std::move(a)}); }),
      {"mibu-partner completion bash > ~/.local/share/bash-completion/completions/mibu-partner",
       "mibu-partner completion fish > ~/.config/fish/completions/mibu-partner.fish"});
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
