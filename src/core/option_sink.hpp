#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mibu {

// The options and positional arguments of one command, bound to the fields of its argument
// record. The front end implements it on its parser and fills the fields when the command is
// chosen; the layers that own the commands declare their options through it without knowing
// the parser. A name starting with "--" is an option, any other a positional argument.
class OptionSink {
 public:
  // An option already added, for suggest() and excludes().
  struct Ref {
    const void* id = nullptr;
  };
  // A rule between options, run once every value is converted: a usage error text or nothing.
  using Check = std::function<std::optional<std::string>()>;

  virtual Ref text(const std::string& name, const std::string& value_name, const std::string& help,
                   std::optional<std::string>& field) = 0;
  virtual void required_text(const std::string& name, const std::string& value_name,
                             const std::string& help, std::string& field) = 0;
  virtual Ref path(const std::string& name, const std::string& value_name, const std::string& help,
                   std::optional<std::filesystem::path>& field) = 0;
  // Decimal integers, refused as usage errors when they do not fit the field.
  virtual void number(const std::string& name, const std::string& value_name,
                      const std::string& help, std::optional<std::uint64_t>& field) = 0;
  virtual void number(const std::string& name, const std::string& value_name,
                      const std::string& help, std::optional<std::uint32_t>& field) = 0;
  virtual void number(const std::string& name, const std::string& value_name,
                      const std::string& help, std::optional<std::int64_t>& field) = 0;
  virtual void required_number(const std::string& name, const std::string& value_name,
                               const std::string& help, std::uint64_t& field) = 0;
  // A value that must be exactly "true" or "false".
  virtual void boolean_value(const std::string& name, const std::string& value_name,
                             const std::string& help, std::optional<bool>& field) = 0;
  // Given or not; a flag takes no value.
  virtual Ref flag(const std::string& name, const std::string& help, bool& field) = 0;
  // Each occurrence adds exactly one value, in command-line order.
  virtual void repeatable(const std::string& name, const std::string& value_name,
                          const std::string& help, std::vector<std::string>& field) = 0;
  // The same, given at least once.
  virtual void required_repeatable(const std::string& name, const std::string& value_name,
                                   const std::string& help, std::vector<std::string>& field) = 0;
  // A required positional that must be one of `values`.
  virtual void required_choice(const std::string& name, const std::string& help,
                               const std::vector<std::string>& values, std::string& field) = 0;

  // The values the help documents for an option, offered by the shell completions. The parser
  // does not enforce them: the gateway judges the value.
  virtual void suggest(Ref option, std::vector<std::string> values) = 0;
  // The two options cannot be given together.
  virtual void excludes(Ref option, Ref other) = 0;
  virtual void check(Check rule) = 0;

 protected:
  ~OptionSink() = default;
};

// The binding of a command that takes no options of its own.
template <class Record>
void no_options(OptionSink&, Record&) {}

}  // namespace mibu
