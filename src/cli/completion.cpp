/*
 * Renders a shell completion script for bash, zsh, fish or PowerShell from the command tree.
 * tables_of flattens the tree into string tables; the bash, zsh and PowerShell scripts carry these
 * tables and look up candidates in them, while fish gets one complete line per candidate source
 * and uses only two of the tables. When the user completes, each script walks the words typed so
 * far to find the current command and whether the last option still waits for its value. The table
 * names and the root key written here must therefore match those used in the script bodies.
 */
#include "cli/completion.hpp"

#include <map>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/config_commands.hpp"
#include "core/text.hpp"

namespace mibu::cli {

namespace {

// The tables every script is made of. Commands are keyed by their words including the program
// name ("mibu-partner order list"), options by "<command>/<option>", global options by
// "global/<option>".
struct Tables {
  std::map<std::string, std::string> known;    // every subcommand name, hidden ones included
  std::map<std::string, std::string> offered;  // the subcommands offered for completion
  std::map<std::string, std::string> options;  // options offered (own, global, help, version)
  std::map<std::string, std::string> valued;   // own options that take a value
  std::map<std::string, std::string> choices;  // fixed value lists; "<command>/" = positional
  std::map<std::string, std::string> files;    // options whose value is a file
  // Space-separated like the lists above. The scripts search it along with the current command's
  // valued entry, because a global option may stand after any command.
  std::string global_valued;
};

// Lists are single strings with a space between words, so no name or choice put in them may
// contain a space. The word may itself be such a list: global_options adds four spellings in one
// call.
void append(std::string& list, const std::string& word) {
  if (!list.empty()) {
    list += ' ';
  }
  list += word;
}

// Undoes append. Runs of spaces yield no empty words, and an empty list yields none at all.
std::vector<std::string> words_of(const std::string& list) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find(' ', start);
    if (end == std::string::npos) {
      end = list.size();
    }
    if (end > start) {
      words.push_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return words;
}

std::string global_options(const CommandTree& tree) {
  std::string out;
  for (const OptionInfo& option : tree.globals) {
    append(out, option.name);
  }
  // The tree's globals leave out help and version, so their spellings are added by hand.
  append(out, "-h --help -V --version");
  return out;
}

// Fills the tables for one command and then for those below it. The key grows by one word per
// level, from "mibu-partner" to "mibu-partner order" to "mibu-partner order list", just as the
// scripts build their cmd variable.
void add_command(Tables& t, const CommandTree& tree, const CommandInfo& command,
                 const std::string& key) {
  std::string own;
  for (const OptionInfo& option : command.options) {
    if (option.positional) {
      if (!option.choices.empty()) {
        // The part after the slash is empty for a positional, so the key cannot clash with an
        // option's. The scripts offer these values together with the subcommands.
        t.choices[concat({key, "/"})] = join(option.choices, " ");
      }
      continue;
    }
    append(own, option.name);
    if (!option.value_name.empty()) {
      // Indexing creates the entry on first use, so a command without such options has none. The
      // scripts have to treat a missing entry as an empty list.
      append(t.valued[key], option.name);
    }
    if (!option.choices.empty()) {
      t.choices[concat({key, "/", option.name})] = join(option.choices, " ");
    }
    if (option.path) {
      // The scripts test only whether the value is empty, so any non-empty text would do, but an
      // empty one would read as not a file.
      t.files.emplace(concat({key, "/", option.name}), "1");
    }
  }
  if (!command.default_columns.empty()) {
    // Runs after the option loop, so the column names replace any choices that --columns brought
    // along itself.
    t.choices[concat({key, "/--columns"})] = join(command.default_columns, " ");
  }
  std::string all = own;
  append(all, global_options(tree));
  t.options[key] = all;
  for (const CommandInfo& sub : command.subcommands) {
    // A hidden subcommand goes into known but not offered: it is never suggested, yet once typed
    // it moves the script on to that command, whose own options then complete.
    append(t.known[key], sub.name);
    if (!sub.hidden) {
      append(t.offered[key], sub.name);
    }
    add_command(t, tree, sub, concat({key, " ", sub.name}));
  }
}

Tables tables_of(const CommandTree& tree) {
  Tables t;
  // The scripts start their walk at the literal mibu-partner, so the root's name must be exactly
  // that or no lookup will match.
  add_command(t, tree, tree.root, tree.root.name);
  for (const OptionInfo& option : tree.globals) {
    if (!option.value_name.empty()) {
      append(t.global_valued, option.name);
    }
    if (!option.choices.empty()) {
      t.choices[concat({"global/", option.name})] = join(option.choices, " ");
    }
    if (option.path) {
      t.files.emplace(concat({"global/", option.name}), "1");
    }
  }
  return t;
}

// A word in single quotes for bash and zsh (no table entry holds a single quote, but a help text
// might one day).
std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again, since sh allows no escape
      // inside single quotes: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// A word in single quotes for fish, which escapes a quote and a backslash inside them.
std::string fish_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  out += '\'';
  return out;
}

// Writes an associative array, one ['mibu-partner order/--page']='...' style entry per line. The
// map is sorted, so the same tree gives the same text.
void sh_table(std::string& script, const char* declare, const std::string& name,
              const std::map<std::string, std::string>& table) {
  script += concat({declare, " ", name, "=(\n"});
  for (const auto& [key, value] : table) {
    script += concat({"  [", sh_quote(key), "]=", sh_quote(value), "\n"});
  }
  script += ")\n";
}

// The caller passes the shell's own declaring command. Its -g matters when the script is sourced
// inside a function, as completion loaders do: without it the arrays would be local and gone when
// that function returns.
void sh_tables(std::string& script, const Tables& t, const char* declare) {
  sh_table(script, declare, "_mibu_partner_known", t.known);
  sh_table(script, declare, "_mibu_partner_offered", t.offered);
  sh_table(script, declare, "_mibu_partner_options", t.options);
  sh_table(script, declare, "_mibu_partner_valued", t.valued);
  sh_table(script, declare, "_mibu_partner_choices", t.choices);
  sh_table(script, declare, "_mibu_partner_files", t.files);
  script += concat({"_mibu_partner_global_valued=", sh_quote(t.global_valued), "\n"});
}

// The profile names come from the settings file at the time of completion.
constexpr char kProfileOption[] = "--profile";

std::string bash_script(const CommandTree& tree) {
  Tables t = tables_of(tree);
  std::string script = "# bash completion for mibu-partner (mibu-partner completion bash)\n";
  sh_tables(script, t, "declare -gA");
  script += concat({"_mibu_partner_profiles() { ", kProfileNamesCommand, "; }\n"});
  // For "mibu-partner order list --output " the loop moves cmd to "mibu-partner order list", and
  // the valued option sets skip, which is still 1 after the last word. The value is then looked up
  // under "mibu-partner order list/--output" first and "global/--output" second. An option with
  // neither choices nor a file mark offers nothing. --profile is handled before the tables because
  // its names are fetched by running a command.
  script += R"sh(
_mibu_partner() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="" cmd=mibu-partner word i skip=0
  if ((COMP_CWORD > 0)); then
    prev="${COMP_WORDS[COMP_CWORD-1]}"
  fi
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    if ((skip)); then
      skip=0
      continue
    fi
    case "$word" in
      --*=*) ;;
      -*)
        if [[ " ${_mibu_partner_valued[$cmd]-} $_mibu_partner_global_valued " == *" $word "* ]]; then
          skip=1
        fi
        ;;
      *)
        if [[ " ${_mibu_partner_known[$cmd]-} " == *" $word "* ]]; then
          cmd="$cmd $word"
        fi
        ;;
    esac
  done
  COMPREPLY=()
  if ((skip)) && [[ "$prev" == --profile ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_mibu_partner_profiles)" -- "$cur")
    return 0
  fi
  if ((skip)); then
    local values="${_mibu_partner_choices["$cmd/$prev"]-${_mibu_partner_choices["global/$prev"]-}}"
    if [[ -n "$values" ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$values" -- "$cur")
    elif [[ -n "${_mibu_partner_files["$cmd/$prev"]-}${_mibu_partner_files["global/$prev"]-}" ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
  fi
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_mibu_partner_options[$cmd]-}" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -W "${_mibu_partner_offered[$cmd]-} ${_mibu_partner_choices["$cmd/"]-}" -- "$cur")
  fi
  return 0
}
complete -F _mibu_partner mibu-partner
)sh";
  return script;
}

std::string zsh_script(const CommandTree& tree) {
  Tables t = tables_of(tree);
  // compinit reads this tag only from the first line of a file, so nothing may be written before
  // it.
  std::string script = "#compdef mibu-partner\n";
  script += "# zsh completion for mibu-partner (mibu-partner completion zsh)\n";
  sh_tables(script, t, "typeset -gA");
  script += concat({"_mibu_partner_profiles() { ", kProfileNamesCommand, "; }\n"});
  // Same walk as in bash, but zsh counts words from 1, so the arguments start at 2. zsh does not
  // split unquoted variables, hence the ${=...} forms that break the lists at spaces; profile
  // names are split at newlines instead. The closing test covers both ways of loading: autoloaded
  // as _mibu-partner, the file is itself the running completion function and must complete at
  // once; sourced, it only registers the function.
  script += R"sh(
_mibu_partner() {
  local cur="${words[CURRENT]}" prev="${words[CURRENT-1]}" cmd=mibu-partner word i skip=0
  for ((i = 2; i < CURRENT; i++)); do
    word="${words[i]}"
    if ((skip)); then
      skip=0
      continue
    fi
    case "$word" in
      --*=*) ;;
      -*)
        if [[ " ${_mibu_partner_valued[$cmd]:-} $_mibu_partner_global_valued " == *" $word "* ]]; then
          skip=1
        fi
        ;;
      *)
        if [[ " ${_mibu_partner_known[$cmd]:-} " == *" $word "* ]]; then
          cmd="$cmd $word"
        fi
        ;;
    esac
  done
  if ((skip)) && [[ "$prev" == --profile ]]; then
    compadd -- ${(f)"$(_mibu_partner_profiles)"}
    return
  fi
  if ((skip)); then
    local values="${_mibu_partner_choices[$cmd/$prev]:-${_mibu_partner_choices[global/$prev]:-}}"
    if [[ -n "$values" ]]; then
      compadd -- ${=values}
    elif [[ -n "${_mibu_partner_files[$cmd/$prev]:-}${_mibu_partner_files[global/$prev]:-}" ]]; then
      _files
    fi
    return
  fi
  if [[ "$cur" == -* ]]; then
    compadd -- ${=_mibu_partner_options[$cmd]}
  else
    compadd -- ${=_mibu_partner_offered[$cmd]:-} ${=_mibu_partner_choices[$cmd/]:-}
  fi
}

if [[ "${funcstack[1]}" == "_mibu-partner" ]]; then
  _mibu_partner "$@"
else
  compdef _mibu_partner mibu-partner
fi
)sh";
  return script;
}

// Builds a command that fish evaluates later, so callers quote the result once more. The inner
// quotes keep a key such as "mibu-partner order list" one argument at that time.
std::string fish_condition(const std::string& command_key) {
  return concat({"__mibu_partner_at ", fish_quote(command_key)});
}

// An empty condition makes the option available at every command, which is how the globals are
// written.
void fish_option(std::string& script, const std::string& condition, const OptionInfo& option) {
  script += "complete -c mibu-partner";
  if (!condition.empty()) {
    script += concat({" -n ", fish_quote(condition)});
  }
  // fish wants the long name without its dashes. The name must start with "--"; substr throws on
  // one shorter than two characters.
  script += concat({" -l ", std::string_view(option.name).substr(2)});
  if (!option.value_name.empty()) {
    script += " -r";
    if (option.name == kProfileOption) {
      // The parentheses are a fish command substitution. Being quoted, it runs at each completion
      // and not once when the script loads.
      script += concat({" -a ", fish_quote(concat({"(", kProfileNamesCommand, ")"}))});
    } else if (!option.choices.empty()) {
      script += concat({" -a ", fish_quote(join(option.choices, " "))});
    } else if (option.path) {
      // Turns file names back on for this option, against the general -f that fish_script writes.
      script += " -F";
    }
  }
  if (!option.help.empty()) {
    script += concat({" -d ", fish_quote(option.help)});
  }
  script += "\n";
}

void fish_command(std::string& script, const CommandInfo& command, const std::string& key) {
  std::string at = fish_condition(key);
  for (const CommandInfo& sub : command.subcommands) {
    if (!sub.hidden) {
      script += concat({"complete -c mibu-partner -n ", fish_quote(at), " -a ",
                        fish_quote(sub.name), " -d ", fish_quote(sub.help), "\n"});
    }
  }
  for (const OptionInfo& option : command.options) {
    if (option.positional) {
      if (!option.choices.empty()) {
        script += concat({"complete -c mibu-partner -n ", fish_quote(at), " -a ",
                          fish_quote(join(option.choices, " ")), "\n"});
      }
      continue;
    }
    fish_option(script, at, option);
  }
  if (!command.default_columns.empty()) {
    script += concat({"complete -c mibu-partner -n ", fish_quote(at), " -l columns -x -a ",
                      fish_quote(join(command.default_columns, " ")), "\n"});
  }
  // Hidden subcommands are visited too, so their options complete although their names are not
  // offered above.
  for (const CommandInfo& sub : command.subcommands) {
    fish_command(script, sub, concat({key, " ", sub.name}));
  }
}

std::string fish_script(const CommandTree& tree) {
  Tables t = tables_of(tree);
  std::string script = "# fish completion for mibu-partner (mibu-partner completion fish)\n";
  std::string known, valued;
  // Flattens the table into a list of "command/name" entries, such as 'mibu-partner order/list',
  // because fish has no associative arrays and the script searches with contains.
  for (const auto& [key, names] : t.known) {
    for (const std::string& name : words_of(names)) {
      known += concat({" ", fish_quote(concat({key, "/", name}))});
    }
  }
  for (const auto& [key, names] : t.valued) {
    for (const std::string& name : words_of(names)) {
      valued += concat({" ", fish_quote(concat({key, "/", name}))});
    }
  }
  for (const OptionInfo& option : tree.globals) {
    if (!option.value_name.empty()) {
      valued += concat({" ", fish_quote(concat({"global/", option.name}))});
    }
  }
  script += concat({"set -g __mibu_partner_known", known, "\n"});
  script += concat({"set -g __mibu_partner_valued", valued, "\n"});
  // The tokens exclude the word being typed, and the program name is dropped before the walk.
  // __mibu_partner_at compares the whole command path, so the suggestions for "mibu-partner order"
  // stop once "list" follows it.
  script += R"(
function __mibu_partner_command
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l cmd mibu-partner
    set -l skip 0
    for word in $tokens
        if test $skip = 1
            set skip 0
            continue
        end
        switch $word
            case '--*=*'
            case '-*'
                if contains -- "$cmd/$word" $__mibu_partner_valued; or contains -- "global/$word" $__mibu_partner_valued
                    set skip 1
                end
            case '*'
                if contains -- "$cmd/$word" $__mibu_partner_known
                    set cmd "$cmd $word"
                end
        end
    end
    echo $cmd
end

function __mibu_partner_at
    set -l cmd (__mibu_partner_command)
    test "$cmd" = "$argv[1]"
end

complete -c mibu-partner -f
)";
  for (const OptionInfo& option : tree.globals) {
    fish_option(script, "", option);
  }
  fish_command(script, tree.root, tree.root.name);
  return script;
}

// A word in single quotes for PowerShell, which doubles a quote inside them.
std::string ps_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // The quote itself is added below, so it's becomes 'it''s'.
      out += '\'';
    }
    out += c;
  }
  out += '\'';
  return out;
}

void ps_table(std::string& script, const std::string& name,
              const std::map<std::string, std::string>& table) {
  script += concat({"    $", name, " = @{\n"});
  for (const auto& [key, value] : table) {
    script += concat({"        ", ps_quote(key), " = ", ps_quote(value), "\n"});
  }
  script += "    }\n";
}

// The tables live inside the completer's script block, so that the script needs nothing of the
// scope it was loaded in. A file option's value is left to PowerShell's own file-name completion.
std::string powershell_script(const CommandTree& tree) {
  Tables t = tables_of(tree);
  std::string script =
      "# PowerShell completion for mibu-partner (mibu-partner completion powershell)\n"
      "Register-ArgumentCompleter -Native -CommandName 'mibu-partner', 'mibu-partner.exe' "
      "-ScriptBlock {\n"
      "    param($wordToComplete, $commandAst, $cursorPosition)\n";
  // The names given here become the variables that the script body reads.
  ps_table(script, "known", t.known);
  ps_table(script, "offered", t.offered);
  ps_table(script, "options", t.options);
  ps_table(script, "valued", t.valued);
  ps_table(script, "choices", t.choices);
  ps_table(script, "files", t.files);
  script += concat({"    $globalValued = ", ps_quote(t.global_valued), "\n"});
  // Only words that end before the cursor are walked. In "mibu-partner ord" with the cursor at 16,
  // "ord" also ends at 16 and so stays the word to complete. A --name=value word carries its value
  // and sets no skip. Missing table entries are null and count as empty text; the empty strings
  // left by splitting are filtered out at the end.
  script += R"(    $words = @($commandAst.CommandElements |
        Where-Object { $_.Extent.EndOffset -lt $cursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $cmd = 'mibu-partner'
    $skip = $false
    $prev = ''
    for ($i = 1; $i -lt $words.Count; $i++) {
        $word = $words[$i]
        if ($skip) {
            $skip = $false
            continue
        }
        if ($word -like '--*=*') {
        } elseif ($word.StartsWith('-')) {
            if ((' ' + $valued[$cmd] + ' ' + $globalValued + ' ').Contains(' ' + $word + ' ')) {
                $skip = $true
                $prev = $word
            }
        } elseif ((' ' + $known[$cmd] + ' ').Contains(' ' + $word + ' ')) {
            $cmd = $cmd + ' ' + $word
        }
    }
    if ($skip) {
        $values = $choices[$cmd + '/' + $prev]
        if (-not $values) {
            $values = $choices['global/' + $prev]
        }
        if (-not $values) {
            if ($files[$cmd + '/' + $prev] -or $files['global/' + $prev]) {
                return [System.Management.Automation.CompletionCompleters]::CompleteFilename($wordToComplete)
            }
            return
        }
        $candidates = $values -split ' '
    } elseif ($wordToComplete.StartsWith('-')) {
        $candidates = ([string]$options[$cmd]) -split ' '
    } else {
        $candidates = (([string]$offered[$cmd]) + ' ' + $choices[$cmd + '/']) -split ' '
    }
    $candidates |
        Where-Object { $_ -ne '' -and $_.StartsWith($wordToComplete, [System.StringComparison]::Ordinal) } |
        Sort-Object -Unique |
        ForEach-Object { [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_) }
}
)";
  return script;
}

}  // namespace

// Any name other than the three tested gives the bash script, so a caller that wants unknown
// shells refused must check the name first.
std::string render_completion(const CommandTree& tree, const std::string& shell) {
  if (shell == "zsh") {
    return zsh_script(tree);
  }
  if (shell == "fish") {
    return fish_script(tree);
  }
  if (shell == "powershell") {
    return powershell_script(tree);
  }
  return bash_script(tree);
}

}  // namespace mibu::cli
