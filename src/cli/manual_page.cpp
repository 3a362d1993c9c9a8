/*
 * Builds the whole manual page as one string of roff, from the command tree plus the prose and
 * small tables held here. render_manual_page fixes the order of the sections; write_command walks
 * the commands recursively and hands each option to write_option, which ends in tagged() like the
 * entries written by hand. Help texts and examples pass through roff_text or roff_literal before
 * they are joined with markup, while tags and font changes are appended raw. The helpers that take
 * the page only append to it, so the order of calls is the order of reading.
 */
#include "cli/manual_page.hpp"

#include "cli/command_line.hpp"
#include "core/text.hpp"

namespace mibu::cli {

namespace {

// Returns finished roff, so the result serves as a tag and must not be escaped again. An option
// named --base-url with the value name BASE_URL comes out as the name in bold, a space and
// BASE_URL in italics.
std::string option_line(const OptionInfo& option) {
  std::string line = concat({option.positional ? "\\fI" : "\\fB", roff_text(option.name), "\\fR"});
  // A positional's name is itself the placeholder, so no value name is added to it.
  if (!option.positional && !option.value_name.empty()) {
    line += concat({" \\fI", roff_text(option.value_name), "\\fR"});
  }
  if (option.repeatable) {
    line += " ...";
  }
  return line;
}

// A paragraph with a tag line (a roff request, written as it is) and a text.
void tagged(std::string& page, std::string_view tag, std::string_view text) {
  page += concat({".TP\n", tag, "\n", roff_text(text), "\n"});
}

// Gathers the option's properties as notes and puts them in one bracket after the help: a
// required, repeatable option with the help X and nothing else set gives the text "X （必填；可重复）".
void write_option(std::string& page, const OptionInfo& option) {
  std::vector<std::string> notes;
  if (option.required) {
    notes.emplace_back("必填");
  }
  // A repeatable positional is marked by the dots of option_line alone.
  if (option.repeatable && !option.positional) {
    notes.emplace_back("可重复");
  }
  if (!option.default_value.empty()) {
    notes.push_back(concat({"默认 ", option.default_value}));
  }
  if (option.env) {
    notes.push_back(concat({"环境变量 ", *option.env}));
  }
  if (!option.choices.empty()) {
    notes.push_back(concat({"取值 ", join(option.choices, " / ")}));
  }
  std::string text = option.help;
  if (!notes.empty()) {
    text += concat({text.empty() ? "" : " ", "（", join(notes, "；"), "）"});
  }
  tagged(page, option_line(option), text);
}

// The early return keeps a command without examples from getting an empty heading.
void write_examples(std::string& page, const std::vector<std::string>& examples) {
  if (examples.empty()) {
    return;
  }
  page += ".PP\n示例：\n.RS\n.nf\n";
  for (const std::string& example : examples) {
    page += concat({roff_literal(example), "\n"});
  }
  // Closes .nf and .RS in reverse order, so that what follows is filled and indented as before.
  page += ".fi\n.RE\n";
}

// The early return comes before the recursion, so a hidden command takes its whole subtree out of
// the page. Other commands are written parent first, each under its own .SS heading; nesting shows
// only in the full path of the title.
void write_command(std::string& page, const CommandInfo& command) {
  if (command.hidden || command.name == "help") {
    return;
  }
  // Escaped once here and then embedded in markup, so it must not go through roff_text again.
  std::string title = roff_text(concat({kProgramName, " ", command.path}));
  // A command with both subcommands and options of its own counts as an ordinary command: it gets
  // no subcommand list, though its subcommands still follow below.
  bool group = !command.subcommands.empty() && command.options.empty();
  page += concat(
      {".SS \"", title, group ? " \\fICOMMAND\\fR" : "", "\"\n", roff_text(command.help), "\n"});
  if (group) {
    std::vector<std::string> names;
    // The same filter as at the top of this function, so the list names just the subcommands that
    // get a section.
    for (const CommandInfo& sub : command.subcommands) {
      if (!sub.hidden && sub.name != "help") {
        names.push_back(sub.name);
      }
    }
    page += concat({".PP\n子命令：", roff_text(join(names, ", ")), "；\\fB", title,
                    " help\\fR \\fICOMMAND\\fR 显示子命令的帮助。\n"});
  }
  for (const OptionInfo& option : command.options) {
    write_option(page, option);
  }
  if (!command.default_columns.empty()) {
    page += concat({".PP\n",
                    roff_text(concat({"--output tsv、csv、table 未给 --columns 时的默认列：",
                                      join(command.default_columns, ", ")})),
                    "\n"});
  }
  write_examples(page, command.examples);
  for (const CommandInfo& sub : command.subcommands) {
    write_command(page, sub);
  }
}

// A sandbox profile and a production profile an integrator can copy.
constexpr const char* kExampleProfiles[] = {
    "# ~/.config/mibu-partner/config.toml",
    "[sandbox]",
    "base_url = \"http://127.0.0.1:8080\"",
    "account = \"13800000000\"",
    "public_key_file = \"/srv/erp/sandbox/login-public-key.pem\"",
    "session_file = \"/srv/erp/sandbox/sessions.json\"",
    "",
    "[production]",
    "base_url = \"https://openapi.mibu.example\"",
    "account = \"13912345678\"",
    "ca_file = \"/etc/ssl/certs/corp-proxy-ca.pem\"",
    "timeout = 30",
    "retry = 3",
    "retry_max_time = 120",
    "",
    "# MIBU_PARTNER_PASSWORD=... mibu-partner --profile sandbox auth login",
};

}  // namespace

const std::vector<std::string>& manual_page_examples() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The first two literals have no comma between them and form one command line.
  static const std::vector<std::string> examples = {
      "printf '%s\\n' \"$PARTNER_PASSWORD\" | mibu-partner --account 13912345678 auth login "
      "--password-stdin",
      "mibu-partner order get --upstream-order-no PARTNER-20261216083000-9f3c1a7e",
      "MIBU_PARTNER_VERBOSE=1 mibu-partner goods detail 200201"};
  return examples;
}

std::string render_manual_page(const CommandTree& tree) {
  std::string page;
  page += roff_page_header("MIBU-PARTNER", concat({kProgramName, " ", kProgramVersion}));
  // The form "name \- description" is what whatis and apropos index.
  page += concat({".SH NAME\n", roff_text(kProgramName), " \\- ", roff_text(tree.root.help), "\n"});
  page += concat({".SH SYNOPSIS\n.B ", roff_text(kProgramName),
                  "\n[\\fIGLOBAL OPTIONS\\fR] \\fICOMMAND\\fR [\\fISUBCOMMAND\\fR] "
                  "[\\fIOPTIONS\\fR]\n"});
  page += ".SH DESCRIPTION\n";
  // The precedence told here is the one merge_global_options applies; the two have to change
  // together.
  page += concat(
      {roff_text(
           "每次调用执行一个命令。结果写到标准输出（JSON，少数命令为中文文本），错误以文本或 JSON "
           "文档写到标准错误，退出码说明失败的类别。全局选项可放在命令名之前或之后的任一层级，"
           "每层至多一次；命令行的值优先于环境变量，环境变量优先于配置档案（--profile，见 "
           "PROFILES），"
           "配置档案优先于默认值。"),
       "\n.PP\n", roff_text("mibu-partner help COMMAND... 或 --help 显示每个命令的选项。"), "\n"});

  page += ".SH \"GLOBAL OPTIONS\"\n";
  for (const OptionInfo& option : tree.globals) {
    write_option(page, option);
  }
  // tagged() does not escape its tag, so the hyphens are written as \- by hand.
  tagged(page, "\\fB\\-h\\fR, \\fB\\-\\-help\\fR", "打印帮助信息");
  tagged(page, "\\fB\\-V\\fR, \\fB\\-\\-version\\fR", "打印版本信息");

  page += ".SH COMMANDS\n";
  for (const CommandInfo& command : tree.root.subcommands) {
    write_command(page, command);
  }

  page += ".SH ENVIRONMENT\n";
  // The tree gives at most one variable per option; SSL_CERT_FILE, a further fallback of
  // --ca-file, is therefore added by hand below.
  for (const OptionInfo& option : tree.globals) {
    if (option.env) {
      tagged(page, concat({".B ", *option.env}), concat({"同 ", option.name, "。"}));
    }
  }
  tagged(page, ".B SSL_CERT_FILE",
         "未设置 --ca-file 与 MIBU_PARTNER_CA_FILE 时，作为额外信任的 CA "
         "证书文件（在系统证书库之外）。");
  tagged(page, ".B XDG_CONFIG_HOME",
         "绝对路径时，默认会话文件位于其下的 mibu-partner/sessions.json。");
  tagged(page, ".B HOME",
         "未设置 XDG_CONFIG_HOME 时，默认会话文件位于 ~/.config/mibu-partner/sessions.json。");
  tagged(page, ".B MIBU_PARTNER_CONFIG_FILE",
         "配置文件的路径，代替默认位置（mibu-partner config path 显示正在使用的路径）。");
  // .BR alternates bold and roman, which leaves the comma between the two names roman; the quotes
  // keep the comma and its space one argument.
  tagged(page, ".BR https_proxy \", \" no_proxy",
         "与 curl 相同的代理设置；发往 127.0.0.1、localhost 或 ::1 的明文 http 请求从不经过代理。");

  page += ".SH PROFILES\n";
  // The key list comes from profile_keys(), so it follows the option table. The .nf at the end
  // holds until the .fi after the example lines.
  page += concat(
      {roff_text(concat(
           {"配置文件（TOML）中每个表是一个配置档案：--profile NAME 或 "
            "MIBU_PARTNER_PROFILE 选择其一，未选择时使用 [default]（若存在）。档案可设置 ",
            join(profile_keys(), ", "),
            "；未知的键、类型不符的取值都会报错并指出文件、行号与键。配置文件绝不保存"
            "密码或 Token：含有名为 password、token、secret 之类的键的文件会被拒绝。文件须属于"
            "当前用户且他人不可写（与会话文件相同）。mibu-partner config list --show-origin "
            "列出每项设置的取值与来源。"})),
       "\n.PP\n.nf\n"});
  for (const char* line : kExampleProfiles) {
    page += concat({roff_literal(line), "\n"});
  }
  page += ".fi\n";

  page += ".SH \"EXIT STATUS\"\n";
  // Written by hand: run_cli takes its failure codes from exit_code_of, so a change there has to
  // be repeated here.
  const char* const codes[][2] = {
      {"0", "成功（也包括 --help 与 --version）"},
      {"1", "网关拒绝了请求（业务错误，包括未知错误码），或会话文件无法读写"},
      {"2", "输入有误：参数、本地文件、网关认为格式错误的请求，以及命令行用法错误"},
      {"3", "未登录，或登录被拒绝、已过期"},
      {"4", "当前账号无权执行此操作"},
      {"5", "请求未完成：网络、无法使用的响应或服务端故障"},
      {"6",
       "仅 order wait：等待时限已到，订单仍未查到或未到达 "
       "--until-status（wait_timeout），可稍后再等"},
  };
  for (const auto& code : codes) {
    tagged(page, concat({".B ", code[0]}), code[1]);
  }

  page += ".SH FILES\n";
  tagged(page, ".I $XDG_CONFIG_HOME/mibu\\-partner/sessions.json",
         "默认会话文件（XDG_CONFIG_HOME 为绝对路径时）；只存 Token 元数据，绝不存密码；权限 "
         "0600，所在目录 0700。");
  tagged(page, ".I ~/.config/mibu\\-partner/sessions.json", "Linux 上的默认会话文件。");
  tagged(page, ".I \"~/Library/Application Support/mibu\\-partner/sessions.json\"",
         "macOS 上的默认会话文件。");
  // In a tag a backslash has to be written \e: \emibu in the page prints as \mibu. The %APPDATA%
  // path in the config.toml entry below is body text and is left to roff_text.
  tagged(page, ".I %APPDATA%\\emibu\\-partner\\esessions.json", "Windows 上的默认会话文件。");
  tagged(page, ".I sessions.json.lock", "会话文件旁的咨询锁，修改会话文件时持有。");
  tagged(page, ".I $XDG_CONFIG_HOME/mibu\\-partner/config.toml",
         "配置文件（配置档案，见 PROFILES）；Linux 上未设置 XDG_CONFIG_HOME 时为 "
         "~/.config/mibu-partner/config.toml，Windows 上为 %APPDATA%\\mibu-partner\\config.toml；"
         "config set 以权限 0600 写入。");

  page += ".SH EXAMPLES\n.nf\n";
  // The root's own examples are printed only here, since write_command runs on its subcommands and
  // not on the root itself.
  for (const std::string& example : tree.root.examples) {
    page += concat({roff_literal(example), "\n"});
  }
  for (const std::string& example : manual_page_examples()) {
    page += concat({roff_literal(example), "\n"});
  }
  page += ".fi\n";
  page += concat(
      {".SH \"SEE ALSO\"\n", roff_text("mibu-partner completion bash|zsh|fish|powershell"), "\n"});
  return page;
}

}  // namespace mibu::cli
