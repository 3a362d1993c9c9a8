/*
 * Turns declared options into CLI11 options plus converters, so that parsing and conversion are
 * two passes. CLI11 first stores the raw words in OptionStorage; the parser then runs the chosen
 * command's converters in the order they were added and stops at the first that returns an error
 * text. Marks holding a NUL byte travel through CLI11 in between: they are added before the parse,
 * and stored words must pass through unmark() before use. Global options have no converters and
 * are read across the levels by given_option().
 */
#include "cli/cli11_adapter.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "cli/usage_error.hpp"
#include "core/text.hpp"

namespace mibu::cli {

namespace {

// A process argument cannot hold a NUL byte, so these two marks can only come from the parser.
// kFlagDefault is what every flag records when it is given: CLI11 records a value given with
// "--flag=VALUE" in its place, and such a value is refused (a flag takes none).
const std::string kFlagDefault(1, '\0');
// "--name=" (an empty value) reaches CLI11 as "--name=" followed by this mark: an option then
// gets a value to strip instead of taking the next word, and a flag gets a value to refuse.
const std::string kEmptyValue("\0=", 2);

}  // namespace

// Removes one mark at the end, if there is one. An option given as "--name=" has the mark alone as
// its value, which becomes the empty string.
std::string unmark(std::string value) {
  // The size test comes first because the subtraction would wrap around for a value shorter than
  // the mark.
  if (value.size() >= kEmptyValue.size() &&
      value.compare(value.size() - kEmptyValue.size(), kEmptyValue.size(), kEmptyValue) == 0) {
    value.resize(value.size() - kEmptyValue.size());
  }
  return value;
}

// CLI11 reads text in braces after a flag's name as the value to record when the flag is given
// bare.
std::string flag_name(const std::string& name) {
  return name + "{" + kFlagDefault + "}";
}

std::optional<std::string> flag_fault(const CLI::Option* opt, const std::string& name) {
  // Tested before the values, so "--json --json=x" is reported as a repeat and not as a flag with
  // a value.
  if (opt->count() > 1) {
    return argument_label(name) + " 在同一层级只能给出一次";
  }
  for (const std::string& result : opt->results()) {
    if (result != kFlagDefault) {
      return argument_label(name) + " 不接受取值：'" + name + "=" + unmark(result) + "'";
    }
  }
  return std::nullopt;
}

std::vector<std::string> mark_empty_assignments(std::vector<std::string> args) {
  for (std::string& arg : args) {
    // The shortest word marked is "--x=", four characters. "--filter=a=" is left alone, since its
    // first "=" is not its last character and it already has a value.
    if (arg.size() > 3 && arg.rfind("--", 0) == 0 && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      arg += kEmptyValue;
    }
  }
  return args;
}

namespace {

// Adds the options of one subcommand and records how to convert their values.
class ArgBinder final : public OptionSink {
 public:
  ArgBinder(CLI::App* app, OptionStorage& storage, std::vector<Converter>& converters,
            MetaMap& meta)
      : app_(app),
        strings_(storage.strings),
        lists_(storage.lists),
        converters_(converters),
        meta_(meta) {}

  Ref text(const std::string& name, const std::string& value_name, const std::string& help,
           std::optional<std::string>& field) override {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, value_name, help);
    converters_.push_back([opt, storage, &field]() -> std::optional<std::string> {
      // An absent option leaves the field as it was, while "--name=" sets it to an empty string.
      if (opt->count() > 0) {
        field = unmark(*storage);
      }
      return std::nullopt;
    });
    return Ref{opt};
  }

  // A rule takes its place among the conversions, so it sees converted values only for options
  // declared before it.
  void check(Check rule) override { converters_.push_back(std::move(rule)); }

  // The values are recorded for display; unlike in required_choice(), no converter refuses others.
  void suggest(Ref option, std::vector<std::string> values) override {
    meta_[option_of(option)].choices = std::move(values);
  }

  // CLI11 enforces this during the parse, so a conflict ends there, before the converters run.
  void excludes(Ref option, Ref other) override { option_of(option)->excludes(option_of(other)); }

  void required_choice(const std::string& name, const std::string& help,
                       const std::vector<std::string>& values, std::string& field) override {
    auto* storage = &strings_.emplace_back();
    CLI::Option* opt = add(name, *storage, name, help)->required();
    meta_[opt].choices = values;
    // Copies values and name, whose references may be gone when the converter runs. No count test
    // is needed, because required() fails the parse when the value is absent.
    converters_.push_back([storage, &field, values, name]() -> std::optional<std::string> {
      field = unmark(*storage);
      if (std::find(values.begin(), values.end(), field) == values.end()) {
        std::string expected;
        for (const std::string& value : values) {
          // The values x and y give "x、y".
          expected += (expected.empty() ? "" : "、") + value;
        }
        return value_error(name, field, " " + expected + " 之一");
      }
      return std::nullopt;
    });
  }

  // Being required rules out an absent value, not an empty one: "--name=" passes and leaves the
  // field empty.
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
        // The mark has to go before the conversion, or "--name=" would yield a path with a NUL
        // byte in it.
        field = path_from_utf8(unmark(*storage));
      }
      return std::nullopt;
    });
    return Ref{opt};
  }

  // The type of the record's field picks the overload and with it the accepted range.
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
    // add_number() keeps a mere reference to this optional. The converter added below owns it
    // through the shared_ptr, so both converters must stay in the same list for the first to have
    // a live target.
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
      // The match is exact: "True", "1" and an empty value are all refused.
      if (*storage == "true") {
        field = true;
      } else if (*storage == "false") {
        field = false;
      } else {
        return value_error(name, *storage, " true 或 false");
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
      // The count is 0 or 1 here, as flag_fault() has refused more. An absent flag therefore
      // writes false, where an absent text() leaves its field alone.
      field = opt->count() == 1;
      return std::nullopt;
    };
  }

 private:
  // Gives back the option a Ref was made from. The const_cast is valid because CLI11 created the
  // option as a non-const object.
  static CLI::Option* option_of(Ref ref) {
    return const_cast<CLI::Option*>(static_cast<const CLI::Option*>(ref.id));
  }

  // CLI11 tells the kind from the name: leading dashes make a named option, a bare word a
  // positional. CLI11 writes to storage during the parse, so it must outlive this call.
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
    // One name for error texts, even if the option was declared with several.
    std::string label = opt->get_name(opt->get_positional(), false);
    converters_.push_back([opt, storage, &field, label]() -> std::optional<std::string> {
      if (opt->count() == 0) {
        return std::nullopt;
      }
      *storage = unmark(std::move(*storage));
      if constexpr (std::is_same_v<T, std::uint64_t>) {
        // A failed parse leaves the field empty, and the error text returned then stops the
        // conversion.
        field = parse_u64(*storage);
        if (!field) {
          return value_error(label, *storage, kU64Expected);
        }
      } else if constexpr (std::is_same_v<T, std::uint32_t>) {
        field = parse_u32(*storage);
        if (!field) {
          return value_error(label, *storage, " 0 到 4294967295 之间的十进制整数");
        }
      } else {
        static_assert(std::is_same_v<T, std::int64_t>);
        field = parse_i64(*storage);
        if (!field) {
          return value_error(label, *storage, "有符号 64 位十进制整数");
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
    // By default a CLI11 option stored in a vector goes on taking the words after it, so in
    // "--filter brand=x soap" the word soap would become a second filter. Now each --filter takes
    // one word. A positional keeps the default, which lets it collect several words.
    if (!opt->get_positional()) {
      opt->allow_extra_args(false);
    }
    converters_.push_back([storage, &field]() -> std::optional<std::string> {
      // Runs without a count test, so an absent option empties the list and drops any preset
      // values. Order and duplicates of the given words are kept.
      field.clear();
      for (const std::string& value : *storage) {
        field.push_back(unmark(value));
      }
      return std::nullopt;
    });
    return opt;
  }

  CLI::App* app_;
  // Deques, because growing at the back leaves existing elements in place; CLI11 and the
  // converters hold addresses of them while later options are still being added.
  std::deque<std::string>& strings_;
  std::deque<std::vector<std::string>>& lists_;
  std::vector<Converter>& converters_;
  MetaMap& meta_;
};

}  // namespace

void bind_options(CLI::App* app, OptionStorage& storage, std::vector<Converter>& converters,
                  MetaMap& meta, const std::function<void(OptionSink&)>& bind) {
  // The binder may end with this call: its converters capture the option, the storage and the
  // field, but not the binder itself.
  ArgBinder binder(app, storage, converters, meta);
  bind(binder);
}

void add_global_options(CLI::App* app, GlobalLevel& level, HelpFormatter& formatter,
                        MetaMap& meta) {
  for (const GlobalOption& spec : global_option_table()) {
    // A flag gets a slot too, so that an index into the table also fits level.values.
    std::string& value = level.values.emplace_back();  // unused by a flag
    CLI::Option* opt = nullptr;
    if (spec.value_name == nullptr) {
      std::string names = flag_name(spec.name);
      if (spec.short_name != nullptr) {
        // Both names need the default, as braces apply just to the name they follow.
        names = flag_name(spec.short_name) + "," + names;
      }
      opt = app->add_flag(names)->description(spec.help);
      meta[opt].flag = true;
    } else {
      opt = app->add_option(spec.name, value, spec.help)->type_name(spec.value_name);
    }
    opt->group(kGlobalGroup);
    if (!spec.choices.empty()) {
      meta[opt].choices = spec.choices;
    }
    // The type of the field the table row points to decides this, so a new path option needs no
    // extra setting.
    if (std::holds_alternative<std::optional<std::filesystem::path> GlobalOptions::*>(spec.field)) {
      meta[opt].path = true;
    }
    if (spec.shown_default != nullptr) {
      // Sets the text shown in help; it does not give the option a value.
      opt->default_str(spec.shown_default);
    }
    if (!spec.env.empty()) {
      formatter.set_env_name(opt, spec.env.front());
    }
    // Added once per table row, in table order; json_flag_given() and given_option() look options
    // up by that index.
    level.options.push_back(opt);
  }
}

bool json_flag_given(const GlobalLevel& level) {
  const std::vector<GlobalOption>& table = global_option_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (std::string_view(table[i].name) == "--json") {
      const std::vector<std::string>& given = level.options[i]->results();
      // One bare --json is enough, even next to a refused "--json=x", because the parser also asks
      // this while it reports such an error.
      return std::find(given.begin(), given.end(), kFlagDefault) != given.end();
    }
  }
  return false;
}

// Expects levels from the program down to the command. For "--account A order list --account B"
// the loop stores A, then B, and returns B.
GivenOption given_option(const std::vector<const GlobalLevel*>& levels, std::size_t index) {
  GivenOption given;
  const GlobalOption& spec = global_option_table()[index];
  for (const GlobalLevel* level : levels) {
    const CLI::Option* opt = level->options[index];
    if (opt->count() == 0) {
      continue;
    }
    given.given = true;
    if (spec.value_name == nullptr) {
      // Keeps the first fault, from the outermost level that has one. Repeats are counted per
      // level, so --json at the program and again at the command is accepted.
      if (!given.fault) {
        given.fault = flag_fault(opt, spec.name);
      }
    } else {
      given.value = unmark(level->values[index]);  // the deepest level's stays
    }
  }
  return given;
}

}  // namespace mibu::cli
