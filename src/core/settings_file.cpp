/*
 * Reads, checks and rewrites a TOML file of named profiles. Reading goes in a fixed order: the
 * private-file code yields the text, its UTF-8 is checked, ascii_toml rewrites it for the parser,
 * toml++ parses it, and read_profiles turns the tables into SettingsFile values or a CliError that
 * carries the line. Writing runs the same steps under a file lock, changes one key in the parsed
 * table and replaces the file. Both paths share the same parsing and checking, so a file that
 * reading refuses is never rewritten.
 */
#include "core/settings_file.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <system_error>
#include <utility>
#include <variant>

#include <toml++/toml.h>

#include "core/private_file.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace fs = std::filesystem;

namespace {

constexpr char kFileName[] = "config.toml";
// Upper bound on the wait for another holder of the file's lock: 10 seconds, after which
// write_setting reports the file as unwritable.
constexpr std::chrono::milliseconds kLockWait(10'000);

// A key whose name says it holds a secret, whatever its value.
bool names_a_secret(std::string_view key) {
  // Matches any part of the key, ignoring ASCII case: "DbPassword" becomes "dbpassword" and is
  // caught by "password". Harmless names such as "token_count" are caught as well.
  const std::string lower = to_lower_ascii(key);
  for (const char* word : {"password", "passwd", "token", "secret"}) {
    if (lower.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::string at_line(const fs::path& path, std::int64_t line) {
  return concat({"配置文件 ", path_to_utf8(path), " 第 ", std::to_string(line), " 行"});
}

// Puts the location in front of `what`, so callers pass only the reason.
CliError invalid_file(const fs::path& path, std::int64_t line, std::string_view what) {
  return CliError::invalid("settings_file_invalid", concat({at_line(path, line), "：", what}));
}

std::int64_t line_of(const toml::source_region& source) {
  return static_cast<std::int64_t>(source.begin.line);
}

// The first key anywhere below `node` that names a secret, with its dotted path.
std::optional<CliError> find_secret(const fs::path& path, const toml::node& node,
                                    const std::string& prefix) {
  // The message gives the key's path and line but not its value, so a secret in the file does not
  // reach the error output.
  auto refused = [&](std::string_view key, std::int64_t line) {
    return CliError::invalid(
        "settings_secret_refused",
        concat({at_line(path, line), "的键 ", key,
                " 像是密码、Token 或其他密钥：配置文件中不能保存它们，请改用环境变量"
                "（MIBU_PARTNER_PASSWORD、MIBU_PARTNER_TOKEN）或 auth login --password-stdin"}));
  };
  if (const toml::table* table = node.as_table()) {
    // toml++ keeps a table sorted by key, so with several offending keys the one reported is the
    // first in that order, not necessarily the first in the file.
    for (auto&& [key, value] : *table) {
      std::string dotted =
          prefix.empty() ? std::string(key.str()) : concat({prefix, ".", key.str()});
      // The name is tested before the value is looked into, so a table or array under such a key
      // is refused whatever it contains.
      if (names_a_secret(key.str())) {
        return refused(dotted, line_of(key.source()));
      }
      if (auto found = find_secret(path, value, dotted)) {
        return found;
      }
    }
  } else if (const toml::array* array = node.as_array()) {
    // Elements have no key, so they pass on the prefix unchanged: a "token" inside a table in the
    // array "a.list" is reported as "a.list.token", without an index.
    for (const toml::node& element : *array) {
      if (auto found = find_secret(path, element, prefix)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

// Accepts exactly two levels: tables at the top, and text or integers inside them. The search for
// secrets runs first and covers every depth, so a secret in a place that is also badly shaped is
// reported as a secret.
Result<SettingsFile> read_profiles(const fs::path& path, const toml::table& root) {
  if (auto secret = find_secret(path, root, "")) {
    return std::move(*secret);
  }
  SettingsFile file;
  file.path = path;
  for (auto&& [name, node] : root) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
      return invalid_file(
          path, line_of(name.source()),
          concat({"顶层的键 ", name.str(), " 不是配置档案（应为 [", name.str(), "] 这样的表）"}));
    }
    // This reference is valid only until the next emplace_back on the vector; it is not used past
    // this round of the loop. The same holds for `setting` below.
    SettingsProfile& profile = file.profiles.emplace_back();
    profile.name = std::string(name.str());
    profile.line = line_of(name.source());
    for (auto&& [key, value] : *table) {
      SettingsValue& setting = profile.values.emplace_back();
      setting.key = std::string(key.str());
      setting.line = line_of(key.source());
      if (const auto* text = value.as_string()) {
        setting.text = text->get();
      } else if (const auto* number = value.as_integer()) {
        // The parsed number is written out in decimal, so 0x10 in the file becomes the text "16".
        // The flag tells it apart from a quoted "16".
        setting.text = std::to_string(number->get());
        setting.number = true;
      } else {
        // Reached by floats, booleans, dates, arrays and nested tables. A dotted key such as a.b =
        // 1 inside a profile also lands here, since TOML makes a table of it.
        return invalid_file(path, setting.line,
                            concat({"档案 ", profile.name, " 的键 ", setting.key,
                                    " 的取值应为文本（加引号）或整数"}));
      }
    }
    // The table was walked in key order; sorting by line brings back the order of the file, which
    // the header promises.
    std::sort(profile.values.begin(), profile.values.end(),
              [](const SettingsValue& a, const SettingsValue& b) { return a.line < b.line; });
  }
  std::sort(file.profiles.begin(), file.profiles.end(),
            [](const SettingsProfile& a, const SettingsProfile& b) { return a.line < b.line; });
  return file;
}

// The file's text as far as it can be trusted; none when it does not exist.
Result<std::optional<std::string>> read_trusted_text(const fs::path& path) {
  // Three outcomes: an error, success without a text (no such file), and success with a text.
  // Callers have to keep the last two apart, because a missing file is not an error.
  Result<std::optional<std::string>, PrivateReadError> read = read_private_file(path);
  if (!read.ok()) {
    if (read.error().kind == PrivateReadError::Kind::Untrusted) {
      return CliError::invalid(
          "settings_file_untrusted",
          concat({"配置文件 ", path_to_utf8(path), " 不可信，未读取：", read.error().reason}));
    }
    return CliError::invalid(
        "settings_file_unreadable",
        concat({"读取配置文件 ", path_to_utf8(path), " 失败：", read.error().reason}));
  }
  // ascii_toml takes the length of a character from its lead byte and reads that many bytes
  // without checking for the end, so malformed UTF-8 must be stopped before it.
  if (read->has_value() && !is_valid_utf8(**read)) {
    return CliError::invalid(
        "settings_file_unreadable",
        concat({"读取配置文件 ", path_to_utf8(path), " 失败：", kNotUtf8Reason}));
  }
  return std::move(read).value();
}

// The text made ASCII for the parser, with the same lines and values: a character beyond ASCII
// in a string becomes its escape (\uXXXX; a literal string becomes the basic string of the
// same value), in a comment an "x". The parser of toml++ 3.3 asks whether such a character is
// whitespace with a table that has holes (undefined behaviour), so it never sees one. Outside
// strings and comments TOML allows none: the line of the first is returned instead.
std::variant<std::string, std::int64_t> ascii_toml(std::string_view text) {
  // A small scanner that tracks only what decides how a character must be rewritten. Each line
  // break is copied in whichever state it occurs, so line numbers in the output equal those in the
  // file. Syntax errors are passed through for the parser to report.
  enum class State { Normal, Comment, Basic, MultiBasic, Literal, MultiLiteral };
  State state = State::Normal;
  std::int64_t line = 1;
  char last = '\n';  // the last character outside strings that is not a blank
  std::string out;
  out.reserve(text.size() + 16);
  auto at = [&](std::size_t i, std::string_view word) {
    return text.substr(i, word.size()) == word;
  };
  // The bytes of the code point that starts at i (valid UTF-8).
  auto length_at = [&](std::size_t i) {
    // Only called on a lead byte of 0x80 or above, so the answer is 2, 3 or 4. Every branch that
    // meets such a character skips it whole, and the scan never stops on a continuation byte.
    const auto lead = static_cast<unsigned char>(text[i]);
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  };
  // The code point at i, its escape appended; i moves to its last byte.
  auto escape = [&](std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const int length = length_at(i);
    std::uint32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    i += length - 1;
    // The longest escape is \U with eight digits, 10 characters and the terminator, so it fits.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, code > 0xFFFF ? "\\U%08X" : "\\u%04X",
                  static_cast<unsigned>(code));
    out += buffer;
  };
  // Past a closing delimiter of three quotes and the at most two quotes of the content before it.
  auto close_multi = [&](std::size_t& i, char quote) {
    const std::size_t start = i;
    i += 2;
    // TOML lets a multi-line string end in one or two quotes of its own, so a run of five is two
    // of content and then the delimiter. Here i moves from the third quote to the fifth, and the
    // loop below runs twice, once for each content quote.
    for (int extra = 0; extra < 2 && i + 1 < text.size() && text[i + 1] == quote; ++extra) {
      ++i;
    }
    for (std::size_t k = start; k + 3 <= i; ++k) {
      out += quote == '"' ? "\\\"" : "'";  // a quote of the content
    }
    // Literal strings close with double quotes too, because they were opened that way in the
    // output.
    out += "\"\"\"";
    state = State::Normal;
    last = quote;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool non_ascii = static_cast<unsigned char>(c) >= 0x80;
    if (c == '\n') {
      ++line;
    }
    switch (state) {
      case State::Normal: {
        if (non_ascii) {
          return line;
        }
        // A quote opens a string only where a key or a value starts.
        const bool starts = std::string_view("\n=[,{.").find(last) != std::string_view::npos;
        if (c == '#') {
          state = State::Comment;
          out += c;
        } else if (starts && at(i, "\"\"\"")) {
          state = State::MultiBasic;
          out += "\"\"\"";
          i += 2;
        } else if (starts && c == '"') {
          state = State::Basic;
          out += c;
        } else if (starts && at(i, "\'\'\'")) {
          state = State::MultiLiteral;
          out += "\"\"\"";
          i += 2;
        } else if (starts && c == '\'') {
          state = State::Literal;
          out += '"';
        } else {
          out += c;
        }
        // Blanks are not recorded, so in `a =   "x"` the last character is still "=" when the
        // quote is met and the string is recognised.
        if (c != ' ' && c != '\t' && c != '\r') {
          last = c;
        }
        break;
      }
      case State::Comment:
        if (non_ascii) {
          out += 'x';
          i += length_at(i) - 1;
          break;
        }
        out += c;
        if (c == '\n') {
          state = State::Normal;
          last = '\n';
        }
        break;
      case State::Basic:
      case State::MultiBasic:
        // A backslash and the character after it are copied as a pair; otherwise the quote in \"
        // would be taken for the end of the string.
        if (c == '\\' && i + 1 < text.size()) {
          out += c;
          ++i;
          if (static_cast<unsigned char>(text[i]) >= 0x80) {
            out += '\x01';  // no escape starts so: the parser refuses it
            i += length_at(i) - 1;
          } else {
            line += text[i] == '\n' ? 1 : 0;
            out += text[i];
          }
        } else if (non_ascii) {
          escape(i);
        } else if (state == State::MultiBasic && at(i, "\"\"\"")) {
          close_multi(i, '"');
        } else {
          out += c;
          // A single-line string cannot contain a line break, so one ends the string here as well.
          // The scanner then resumes at the next line, and the parser refuses the unclosed string.
          if (state == State::Basic && (c == '"' || c == '\n')) {
            state = State::Normal;
            last = c;
          }
        }
        break;
      case State::Literal:
      case State::MultiLiteral:
        if (non_ascii) {
          escape(i);
        } else if (state == State::MultiLiteral && at(i, "\'\'\'")) {
          close_multi(i, '\'');
        } else if (state == State::Literal && (c == '\'' || c == '\n')) {
          out += c == '\'' ? '"' : c;
          state = State::Normal;
          last = c;
        } else if (c == '\\' || c == '"') {
          // Plain characters in a literal string have a meaning in a basic one, so they are
          // escaped: 'C:\tmp' becomes "C:\\tmp" and keeps its value.
          out += '\\';
          out += c;
        } else {
          out += c;
        }
        break;
    }
  }
  return out;
}

Result<toml::table> parse_toml(const fs::path& path, const std::string& text) {
  std::variant<std::string, std::int64_t> ascii = ascii_toml(text);
  if (const std::int64_t* line = std::get_if<std::int64_t>(&ascii)) {
    return invalid_file(path, *line, "不是有效的 TOML（引号与注释之外只能使用 ASCII 字符）");
  }
  try {
    return toml::parse(std::get<std::string>(ascii), path_to_utf8(path));
  } catch (const toml::parse_error& error) {
    // The line can be quoted as it is, because the rewritten text has the same line breaks as the
    // file.
    return invalid_file(path, line_of(error.source()),
                        concat({"不是有效的 TOML（第 ", std::to_string(error.source().begin.column),
                                " 列：", error.description(), "）"}));
  }
}

}  // namespace

// The pointer refers into `values` and is good only while that vector is neither changed nor
// destroyed; null means the key is not set.
const SettingsValue* SettingsProfile::find(std::string_view key) const {
  for (const SettingsValue& value : values) {
    if (value.key == key) {
      return &value;
    }
  }
  return nullptr;
}

const SettingsProfile* SettingsFile::find(std::string_view name) const {
  for (const SettingsProfile& profile : profiles) {
    if (profile.name == name) {
      return &profile;
    }
  }
  return nullptr;
}

std::optional<std::filesystem::path> settings_file_path(const EnvLookup& env) {
  if (std::optional<std::string> named = env(kSettingsFileEnv); named && !named->empty()) {
    if (is_valid_utf8(*named)) {
      // Reached only with valid UTF-8, the form the path conversion is named for.
      return path_from_utf8(*named);
    }
  }
  std::optional<fs::path> config = user_config_directory(env);
  if (!config) {
    return std::nullopt;
  }
  return *config / kProgramDirectory / kFileName;
}

Result<std::optional<SettingsFile>> read_settings_file(const std::filesystem::path& path) {
  MIBU_TRY(std::optional<std::string> text, read_trusted_text(path));
  if (!text) {
    // An empty optional inside a successful result says that there is no file, which differs from
    // a file with no profiles.
    return std::optional<SettingsFile>();
  }
  MIBU_TRY(SettingsFile file, parse_settings_text(path, *text));
  return std::optional<SettingsFile>(std::move(file));
}

Result<SettingsFile> parse_settings_text(const std::filesystem::path& path,
                                         const std::string& text) {
  MIBU_TRY(toml::table root, parse_toml(path, text));
  return read_profiles(path, root);
}

Result<bool> write_setting(const std::filesystem::path& path, std::string_view profile,
                           std::string_view key, const std::optional<SettingsValue>& value) {
  const fs::path dir = path.parent_path();
  auto unsaved = [&](std::string_view reason) {
    return CliError::invalid("settings_file_unwritable",
                             concat({"保存配置文件 ", path_to_utf8(path), " 失败：", reason}));
  };
  // A bare file name has no parent path, so there is no directory to create.
  if (!dir.empty()) {
    if (std::error_code ec = create_private_directories(dir)) {
      return unsaved(system_error_text(ec));
    }
  }
  if (auto reason = untrusted_directory(dir)) {
    return unsaved(*reason);
  }
  // Taken before the file is read and held until the function returns. Were it taken only for the
  // write, two programs could read the same text and the later one would undo the other's change.
  Result<PrivateFileLock, LockError> lock = lock_private_file(path, kLockWait);
  if (!lock.ok()) {
    return unsaved(lock.error().reason);
  }
  MIBU_TRY(std::optional<std::string> text, read_trusted_text(path));
  toml::table root;
  if (text) {
    MIBU_TRY(root, parse_toml(path, *text));
    // The file as it is must be one this program reads: nothing is added to a refused file.
    MIBU_TRY_STATUS(read_profiles(path, root));
  }
  bool changed = false;
  // Null here can only mean that the profile is absent: read_profiles has already refused
  // top-level values that are not tables.
  toml::table* table = root[profile].as_table();
  if (value) {
    if (table == nullptr) {
      table = root.insert_or_assign(profile, toml::table{}).first->second.as_table();
    }
    if (value->number) {
      std::optional<std::int64_t> number = parse_i64(value->text);
      if (!number) {
        return unsaved("取值不是整数");
      }
      // Compared before the assignment below, which would make both sides equal. A missing key or
      // a text yields no integer, so replacing "5" with 5 counts as a change.
      changed =
          !(*table)[key].value<std::int64_t>() || *(*table)[key].value<std::int64_t>() != *number;
      table->insert_or_assign(key, *number);
    } else {
      changed = (*table)[key].value<std::string>() != std::optional<std::string>(value->text);
      table->insert_or_assign(key, value->text);
    }
  } else if (table != nullptr) {
    // Removing a key that is not there leaves `changed` false, and so does removing from a profile
    // that does not exist.
    changed = table->erase(key) > 0;
    if (table->empty()) {
      root.erase(profile);
    }
  }
  // Without a change the file is not rewritten, so its comments and layout survive. The
  // directories may still have been created above.
  if (!changed) {
    return false;
  }
  std::ostringstream out;
  // toml++ prints tables in its own key order, so profiles and keys come out sorted and not as
  // they stood in the file.
  out << root << '\n';
  if (std::optional<ReplaceFailure> failure = replace_private_file(path, out.str())) {
    return unsaved(failure->error);
  }
  return true;
}

}  // namespace mibu
