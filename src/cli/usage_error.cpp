/*
 * Turns a command line that CLI11 refused into a CliError with a message about the offending word
 * and a hint that names the right --help. usage_error_of picks the case by the exception's type,
 * then searches the levels the parse reached for the word or option at fault, because the
 * exception itself carries little more than English text. Unplaced words go through unplaced_word,
 * which asks nearest_name for a likely intended name. The cases end in usage_error, which puts the
 * hint together.
 */
#include "cli/usage_error.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "cli/command_line.hpp"
#include "core/text.hpp"

namespace mibu::cli {

namespace {

// Edits between two words (insertions, deletions, substitutions, swaps of neighbours), counted
// up to `limit + 1`: the optimal string alignment distance, cut short once it is too far.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t n = a.size(), m = b.size();
  // The difference in length is a lower bound on the distance, so words too far apart are refused
  // before the table is allocated.
  if ((n > m ? n - m : m - n) > limit) {
    return limit + 1;
  }
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; row 0
  // and column 0 are pure insertions and deletions.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= m; ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours swapped cost one edit instead of two substitutions: for "lsit" and "list",
      // d[3][3] becomes d[1][1] + 1 = 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return std::min(d[n][m], limit + 1);
}

std::string_view without_dashes(std::string_view word) {
  while (!word.empty() && word.front() == '-') {
    word.remove_prefix(1);
  }
  return word;
}

// The levels a parse reached, the program first.
std::vector<const CLI::App*> parsed_chain(const CLI::App& root) {
  // get_subcommands() without a filter returns the subcommands that were parsed, not those
  // defined; only the first of each level is followed.
  std::vector<const CLI::App*> chain{&root};
  while (!chain.back()->get_subcommands().empty()) {
    chain.push_back(chain.back()->get_subcommands().front());
  }
  return chain;
}

// How an option is named in messages: its first long name, or a positional's value name.
std::string display_name(const CLI::Option& option) {
  if (option.get_positional() || option.get_lnames().empty()) {
    return option.get_name();
  }
  return "--" + option.get_lnames().front();
}

// Options with only a short name add nothing here, so they are not offered as suggestions.
std::vector<std::string> option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
  }
  return names;
}

// The commands listed below `app` (a hidden one is found only by its exact name).
std::vector<std::string> subcommand_names(const CLI::App& app) {
  std::vector<std::string> names;
  // The filter that accepts everything is needed: without one CLI11 would return only the parsed
  // subcommands. An empty group marks a hidden command, which is left out.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!sub->get_group().empty()) {
      names.push_back(sub->get_name());
    }
  }
  return names;
}

std::string with_program(const std::string& path) {
  return path.empty() ? std::string(kProgramName) : std::string(kProgramName) + " " + path;
}

}  // namespace

CliError unplaced_word(const CLI::App& app, const std::string& word) {
  const std::string path = command_path(app);
  // A lone "-" is not taken for an option. The value is cut off before the lookup, so "--pgae=3"
  // is compared as "--pgae" and can still find "--page".
  if (word.size() > 1 && word.front() == '-') {
    std::string name = word.substr(0, word.find('='));
    return usage_error("未知的选项 '" + name + "'", path, nearest_name(name, option_names(app)));
  }
  // A level with listed subcommands is a group, so the word was meant as a command; otherwise it
  // is an argument too many.
  if (!subcommand_names(app).empty()) {
    std::optional<std::string> nearest = nearest_name(word, subcommand_names(app));
    if (nearest) {
      // nearest_name returns the bare name; the hint shows the full command from the program name
      // down, so that it can be typed as it stands.
      nearest = with_program(path.empty() ? *nearest : path + " " + *nearest);
    }
    return usage_error(path.empty() ? "未知的命令 '" + word + "'"
                                    : with_program(path) + " 没有子命令 '" + word + "'",
                       path, nearest);
  }
  return usage_error("多余的参数 '" + word + "'（" + with_program(path) + " 不接受更多参数）",
                     path);
}

namespace {

// The option of a CLI11 message ("--page: 1 required PAGE missing"), found among the levels.
const CLI::Option* option_named_in(const std::string& what,
                                   const std::vector<const CLI::App*>& chain) {
  // find_first_of stops at a colon or a space, whichever comes first, so "--page: 1 required"
  // gives "--page" and "help was given" gives "help".
  std::string name = what.substr(0, what.find_first_of(": "));
  if (name.rfind('-', 0) != 0 && name.size() > 1) {
    name = "--" + name;  // a flag is named without its dashes ("help was given ...")
  }
  for (const CLI::App* app : chain) {
    for (const CLI::Option* option : app->get_options()) {
      if (option->check_name(name)) {
        return option;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::string command_path(const CLI::App& app) {
  std::string path;
  // Climbs from the leaf and puts each name in front: "list", then "order list". The root has no
  // parent and ends the loop before its name is added, so for the program itself the path is
  // empty.
  for (const CLI::App* level = &app; level->get_parent() != nullptr; level = level->get_parent()) {
    path = path.empty() ? level->get_name() : level->get_name() + " " + path;
  }
  return path;
}

CliError usage_error(std::string message, const std::string& path,
                     const std::optional<std::string>& suggestion) {
  std::string hint;
  if (suggestion) {
    hint = "你是不是想用 " + *suggestion + "？";
  }
  // The pointer to --help is added with or without a suggestion, so the hint is never empty.
  hint += "运行 " + with_program(path) + " --help 查看用法";
  return CliError::usage(std::move(message), std::move(hint));
}

std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& candidates) {
  // Short words get one edit only, since two would turn many of them into an unrelated name.
  const std::size_t limit = without_dashes(word).size() >= 6 ? 2 : 1;
  std::optional<std::string> best;
  std::size_t best_rank = 0;
  for (const std::string& candidate : candidates) {
    std::size_t rank = edit_distance(word, candidate, limit);
    // Not a near miss, but perhaps an abbreviation: "ord" against "order" has limit 1 and distance
    // 2, so it is tried as a prefix and ranks 1 + 1 + 5 = 7, behind any typo at rank 1.
    if (rank > limit) {
      std::string_view stem = without_dashes(word);
      std::string_view candidate_stem = without_dashes(candidate);
      // The number of dashes must agree, so the single-dash "-pag" is not completed to "--page".
      bool same_dashes = word.size() - stem.size() == candidate.size() - candidate_stem.size();
      if (!same_dashes || stem.size() < 3 || candidate_stem.rfind(stem, 0) != 0) {
        continue;
      }
      rank = limit + 1 + candidate.size();  // after every near miss, the shortest first
    }
    // Rank 0 is the word itself, which is no suggestion. The strict comparison keeps the earlier
    // candidate on a tie.
    if (rank > 0 && (!best || rank < best_rank)) {
      best = candidate;
      best_rank = rank;
    }
  }
  return best;
}

std::string argument_label(const std::string& name) {
  return (name.rfind('-', 0) == 0 ? "选项 " : "参数 ") + name;
}

std::string value_error(const std::string& name, const std::string& value,
                        std::string_view expected) {
  return concat({argument_label(name), " 的取值 '", value, "' 无效：应为", expected});
}

bool json_word_given(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") {
      return false;
    }
    if (arg == "--json") {
      return true;
    }
  }
  return false;
}

// Each case returns only when its search finds a culprit; otherwise control falls through to the
// general message at the end, so an error is reported even when the levels don't explain it.
CliError usage_error_of(const CLI::ParseError& error, const CLI::App& root) {
  const std::vector<const CLI::App*> chain = parsed_chain(root);
  const std::string what = error.what();
  const std::string path = command_path(*chain.back());
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    for (const CLI::App* app : chain) {
      // remaining(false) leaves out the words of subcommands, so each word is judged by the level
      // that could not place it, and the outermost level comes first.
      if (std::vector<std::string> words = app->remaining(false); !words.empty()) {
        return unplaced_word(*app, words.front());
      }
    }
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    for (const CLI::App* app : chain) {
      for (const CLI::Option* option : app->get_options()) {
        // Only the first missing option is reported, in the order of the levels and then of the
        // options within each.
        if (option->get_required() && option->count() == 0) {
          std::string name = display_name(*option);
          return usage_error(
              concat({"缺少必填的", argument_label(name),
                      option->get_positional() ? "" : " " + option->get_type_name()}),
              command_path(*app));
        }
      }
    }
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    for (const CLI::App* app : chain) {
      for (const CLI::Option* option : app->get_options()) {
        for (const CLI::Option* other : option->get_excludes()) {
          // Excluding pairs are declared on the options, so both must really have been given
          // before the pair is blamed.
          if (option->count() > 0 && other->count() > 0) {
            return usage_error(concat({argument_label(display_name(*option)), " 与 ",
                                       display_name(*other), " 不能同时使用"}),
                               command_path(*app));
          }
        }
      }
    }
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    if (const CLI::Option* option = option_named_in(what, chain)) {
      std::string label = argument_label(display_name(*option));
      // One exception type covers several faults, so the parser's text tells them apart. What
      // matches neither phrase is reported as a missing value, which is where a changed wording in
      // CLI11 would also end up.
      if (what.find("flag override") != std::string::npos) {
        return usage_error(label + " 不接受取值", path);
      }
      if (what.find("At Most") != std::string::npos) {
        return usage_error(label + " 在同一层级只能给出一次", path);
      }
      return usage_error(concat({label, " 缺少取值 ", option->get_type_name()}), path);
    }
  }
  // Not expected from this program's options; the parser's own words, at least.
  return usage_error("命令行有误：" + what, path);
}

}  // namespace mibu::cli
