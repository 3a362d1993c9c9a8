/*
 * Turns the sandbox's command line into a SandboxSettings value and renders the manual page from
 * the same option declarations. declare_options binds each option to a text, list or flag in
 * GivenArgs; after CLI11 has parsed, the read_ functions run in a fixed order, convert those
 * values and store them in the settings. The first reader that returns a message ends the run with
 * exit code 2. Options that were not given leave the defaults of SandboxSettings in place. The
 * accounts have to be read before the credit limits, because a limit may only name an account that
 * is already known.
 */
#include "sandbox/settings.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <tuple>

#include "core/file_io.hpp"
#include "core/text.hpp"

namespace mibu::sandbox {

// An entry for the account replaces the general limit, even when it is zero: with credit_limit
// 50000 and an entry of 0, the account gets 0. The name has to match exactly.
Decimal SandboxSettings::credit_limit_of(const std::string& account) const {
  auto it = account_credit_limits.find(account);
  return it == account_credit_limits.end() ? credit_limit : it->second;
}

namespace {

// Used twice: as the introduction of --help and as the DESCRIPTION section of the manual page.
constexpr char kDescription[] =
    "mibu-partner-sandbox：在本机模拟商城开放平台网关与登录服务（仅监听 127.0.0.1），"
    "供合作方在没有商城账号的情况下端到端联调 mibu-partner。"
    "就绪后在标准输出第一行打印基础地址（如 http://127.0.0.1:38417），收到 SIGINT/SIGTERM "
    "后正常退出。";

// A value that does not fit, in the words of the parser's own messages.
std::string value_error(const std::string& option, const std::string& value, const char* expected) {
  // Repeats the value as it was typed, so it suits only options whose value may appear on the
  // terminal.
  return concat({"invalid value '", value, "' for '", option, "': expected ", expected});
}

// Splits at the first colon, so a password may contain colons: "alice:a:b" gives account "alice"
// and password "a:b". Only the account is trimmed here; the password is kept as written. No colon,
// an empty password or an account that is empty after trimming gives nullopt.
std::optional<PartnerAccount> split_account(std::string_view spec) {
  std::size_t colon = spec.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  PartnerAccount account{trim_copy(spec.substr(0, colon)), std::string(spec.substr(colon + 1))};
  if (account.account.empty() || account.password.empty()) {
    return std::nullopt;
  }
  return account;
}

// Amounts of money given on the command line: at most two decimals.
std::optional<Decimal> parse_amount(std::string_view text) {
  return Decimal::parse(trim(text), 12, 2);
}

}  // namespace

// Stops at the first malformed line and returns only the error; the accounts collected before it
// are dropped. The message gives the line number but not the line, since that may hold a password.
// Accounts listed twice are accepted here and refused by read_accounts once all sources are
// merged.
Result<std::vector<PartnerAccount>, std::string> parse_accounts_text(const std::string& text) {
  std::vector<PartnerAccount> accounts;
  std::size_t line_number = 0;
  std::size_t start = 0;
  // Uses <= because start may equal the size, for empty text or after a final newline. For "a:b\n"
  // the first pass ends at 3 and sets start to 4, the size; the second pass sees an empty line,
  // finds no newline and breaks.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start,
                          (end == std::string::npos ? text.size() : end) - start);
    ++line_number;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // The whole line is trimmed before it is split, so an indented '#' still starts a comment, and
    // the end of a password in a file is trimmed too, unlike one given with --account.
    std::string_view content = trim(line);
    if (!content.empty() && content.front() != '#') {
      auto account = split_account(content);
      if (!account) {
        return "line " + std::to_string(line_number) +
               ": expected ACCOUNT:PASSWORD with both parts non-empty";
      }
      accounts.push_back(std::move(*account));
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return accounts;
}

namespace {

// What the command line gives, as written, and the options that say whether it was given.
struct GivenArgs {
  // Values are kept as text so that the readers can convert them and quote the original in their
  // messages. CLI11 holds references to these fields, so the object must stay where it is from
  // declare_options until parsing is done.
  std::string port, private_key_file, public_key_out, accounts_file, token_lifetime, idle_timeout,
      credit_limit, processing, status_advance, latency, fail_every, drop_every, rate_limit,
      state_dir;
  // The repeatable options; an empty list already says that the option was not given, so they need
  // no Option pointer.
  std::vector<std::string> accounts, account_limits;
  bool permission_without_flag = false;
  bool log_requests = false;
  bool retry_after_date = false;
  bool demo = false;

  // Owned by the CLI::App and valid only while it lives. They are null until declare_options has
  // run, and the readers use them without a check.
  CLI::Option* port_opt = nullptr;
  CLI::Option* private_key_opt = nullptr;
  CLI::Option* public_key_opt = nullptr;
  CLI::Option* accounts_file_opt = nullptr;
  CLI::Option* demo_opt = nullptr;
  CLI::Option* lifetime_opt = nullptr;
  CLI::Option* idle_opt = nullptr;
  CLI::Option* credit_opt = nullptr;
  CLI::Option* without_flag_opt = nullptr;
  CLI::Option* processing_opt = nullptr;
  CLI::Option* status_advance_opt = nullptr;
  CLI::Option* latency_opt = nullptr;
  CLI::Option* fail_opt = nullptr;
  CLI::Option* drop_opt = nullptr;
  CLI::Option* rate_opt = nullptr;
  CLI::Option* retry_date_opt = nullptr;
  CLI::Option* log_opt = nullptr;
  CLI::Option* state_dir_opt = nullptr;

  // The options that may be given once at most.
  std::array<CLI::Option*, 18> single_options() const {
    // The length must match the list: with fewer entries the rest of the array would be null
    // pointers, which parse_sandbox_args would dereference. --account and --account-credit-limit
    // are left out because they may be repeated.
    return {port_opt,           private_key_opt, public_key_opt, accounts_file_opt, demo_opt,
            lifetime_opt,       idle_opt,        credit_opt,     without_flag_opt,  processing_opt,
            status_advance_opt, latency_opt,     fail_opt,       drop_opt,          rate_opt,
            retry_date_opt,     log_opt,         state_dir_opt};
  }
};

// The settings' options, in the order the help lists them.
void declare_options(CLI::App& app, GivenArgs& given) {
  // Shared by the parser and the manual page, so a new option shows up in both. Its value still
  // has to be picked up by one of the readers to have an effect.
  app.set_help_flag("-h,--help", "打印帮助信息");
  app.set_version_flag("-V,--version", std::string("mibu-partner-sandbox ") + MIBU_VERSION,
                       "打印版本信息");
  given.port_opt =
      app.add_option("--port", given.port, "监听端口（127.0.0.1），默认 0 表示自动选择空闲端口")
          ->type_name("PORT");
  given.private_key_opt =
      app.add_option("--private-key-file", given.private_key_file,
                     "登录服务的 RSA 私钥 PEM 文件（至少 2048 位）；省略时启动时生成 2048 位新密钥")
          ->type_name("FILE");
  given.public_key_opt =
      app.add_option(
             "--public-key-out", given.public_key_out,
             "把登录公钥写成 SubjectPublicKeyInfo PEM 文件（供客户端 --public-key-file 使用）")
          ->type_name("FILE");
  app.add_option("--account", given.accounts,
                 "合作方账号与密码，格式 ACCOUNT:PASSWORD（可重复；密码可含冒号）")
      ->type_name("ACCOUNT:PASSWORD");
  given.accounts_file_opt =
      app.add_option(
             "--accounts-file", given.accounts_file,
             "账号文件：每行一个 ACCOUNT:PASSWORD，空行和 # 开头的行忽略（避免密码出现在命令行）")
          ->type_name("FILE");
  given.demo_opt = app.add_flag(
      "--demo", given.demo,
      "演示模式：加入演示账号 13800000000（随机密码写入仅本人可读的临时文件），并在基础地址"
      "之后打印客户端所需的 export 行；退出时删除这些临时文件");
  given.lifetime_opt =
      app.add_option("--token-lifetime", given.token_lifetime,
                     "登录 Token 的绝对有效期（秒，默认 7200，至少 60：客户端把 60 秒内到期的 "
                     "Token 视为已过期，更短的有效期会让每条命令都重新登录），即 "
                     "absoluteExpiresAt")
          ->type_name("SECONDS");
  given.idle_opt =
      app.add_option("--idle-timeout", given.idle_timeout,
                     "Token 闲置超时（秒，默认 1800；0 表示不因闲置失效），即 idleTimeoutSeconds")
          ->type_name("SECONDS");
  given.credit_opt =
      app.add_option(
             "--credit-limit", given.credit_limit,
             "每个账号的月结额度（元，最多两位小数，默认 50000.00；0 表示未开通月结，下单返回 "
             "FORBIDDEN）")
          ->type_name("AMOUNT");
  app.add_option("--account-credit-limit", given.account_limits,
                 "单个账号的月结额度，格式 ACCOUNT=AMOUNT（可重复，覆盖 --credit-limit）")
      ->type_name("ACCOUNT=AMOUNT");
  given.without_flag_opt = app.add_flag(
      "--permission-without-flag", given.permission_without_flag,
      "/login/permission 的 data 不返回 monthlyOrderingEnabled（客户端需按 monamount 判断）");
  given.processing_opt =
      app.add_option("--order-processing-ms", given.processing,
                     "下单处理耗时（毫秒，默认 0）；处理期间相同 upstreamOrderNo 的重复提交返回 "
                     "ORDER_IN_PROGRESS（HTTP 409）")
          ->type_name("MS");
  given.status_advance_opt =
      app.add_option(
             "--status-advance-ms", given.status_advance,
             "订单状态推进间隔（毫秒，默认 0 不推进）：自下单起每过 MS 毫秒，履约子单状态沿 "
             "PENDING_SORTING → SORTING → READY_TO_SHIP → SHIPPED → DELIVERED 前进一步")
          ->type_name("MS");
  given.latency_opt = app.add_option("--latency-ms", given.latency,
                                     "故障注入：每个请求在应答前额外等待的毫秒数（默认 0）")
                          ->type_name("MS");
  given.fail_opt = app.add_option("--fail-every", given.fail_every,
                                  "故障注入：每第 N 个请求返回 HTTP 500 且不执行（默认 0 关闭）")
                       ->type_name("N");
  given.drop_opt =
      app.add_option("--drop-every", given.drop_every,
                     "故障注入：每第 N 个请求在读完请求（写操作在写入生效）后直接断开连接、不作应答"
                     "（默认 0 关闭）")
          ->type_name("N");
  given.rate_opt =
      app.add_option("--rate-limit", given.rate_limit,
                     "故障注入：每秒请求数上限，超出时返回 HTTP 429 与 Retry-After（默认 0 不限）")
          ->type_name("N");
  given.retry_date_opt =
      app.add_flag("--retry-after-date", given.retry_after_date,
                   "限流应答的 Retry-After 写成 HTTP 日期（可再次请求的时刻），而不是秒数");
  given.log_opt =
      app.add_flag("--log-requests", given.log_requests,
                   "在标准错误逐行记录请求序号、方法、路径与状态（不记录请求体与 Token）");
  given.state_dir_opt =
      app.add_option("--state-dir", given.state_dir,
                     "状态目录：保存登录私钥及各账号的订单、地址、购物车，重启后继续使用"
                     "（目录不存在时以 0700 创建；省略时只保存在内存中）")
          ->type_name("DIR");
  // Shown at the end of --help and reused as the NOTES section of the manual page.
  app.footer(
      "计数规则：故障注入的第 N 个请求按沙箱收到的全部请求（含 /login 与被限流的请求）从 1 "
      "开始计数。");
}

// Each reader below takes its settings from what was given: empty when they hold, otherwise the
// usage error's message.
using Fault = std::optional<std::string>;

// The two key paths are only recorded here; neither file is opened.
Fault read_listening(const GivenArgs& given, SandboxSettings& settings) {
  if (given.port_opt->count() > 0) {
    auto value = parse_u32(given.port);
    // The range is checked before the cast to 16 bits: 65536 would otherwise wrap to 0, which
    // means "pick a free port".
    if (!value || *value > 65535) {
      return value_error("--port", given.port, "a port number from 0 to 65535");
    }
    settings.port = static_cast<std::uint16_t>(*value);
  }
  if (given.private_key_opt->count() > 0) {
    settings.private_key_file = path_from_utf8(given.private_key_file);
  }
  if (given.public_key_opt->count() > 0) {
    settings.public_key_out = path_from_utf8(given.public_key_out);
  }
  return std::nullopt;
}

bool has_account(const SandboxSettings& settings, std::string_view account) {
  return std::any_of(settings.accounts.begin(), settings.accounts.end(),
                     [&](const PartnerAccount& a) { return a.account == account; });
}

// --account and --accounts-file: at least one account (unless --demo adds its own), none twice.
Fault read_accounts(const GivenArgs& given, SandboxSettings& settings) {
  // The message does not quote the value, as value_error would, because it may contain a password.
  for (const std::string& spec : given.accounts) {
    auto account = split_account(spec);
    if (!account) {
      return std::string("invalid value for '--account': expected ACCOUNT:PASSWORD");
    }
    settings.accounts.push_back(std::move(*account));
  }
  // Accounts from the file are added after those from the command line, so both sources can be
  // used together.
  if (given.accounts_file_opt->count() > 0) {
    Result<std::string, ReadError> file = read_text_file(path_from_utf8(given.accounts_file));
    if (!file.ok()) {
      return "cannot read '--accounts-file' " + given.accounts_file + ": " + file.error().reason;
    }
    Result<std::vector<PartnerAccount>, std::string> parsed = parse_accounts_text(*file);
    if (!parsed.ok()) {
      return "'--accounts-file' " + given.accounts_file + ", " + parsed.error();
    }
    settings.accounts.insert(settings.accounts.end(), parsed->begin(), parsed->end());
  }
  // The demo account is not in the list yet, so an empty list is accepted when --demo is given;
  // ParsedArgs::demo passes that on to the caller.
  if (settings.accounts.empty() && !given.demo) {
    return std::string(
        "at least one partner account is needed (--account, --accounts-file or --demo)");
  }
  // Its name is reserved only together with --demo; without the flag it can be used like any other
  // account.
  if (given.demo && has_account(settings, kDemoAccount)) {
    return std::string("account '") + kDemoAccount +
           "' is the demo account of '--demo' and cannot be given as well";
  }
  // Runs on the merged list, so it also finds an account given once with --account and again in
  // the file. Each pair is compared once, as j stays below i.
  for (std::size_t i = 0; i < settings.accounts.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (settings.accounts[i].account == settings.accounts[j].account) {
        return "account '" + settings.accounts[i].account + "' is given twice";
      }
    }
  }
  return std::nullopt;
}

// A number of seconds, when the option was given. Bounded so that expiry instants in
// milliseconds stay far from overflow.
Fault read_seconds(const CLI::Option* opt, const std::string& text, std::int64_t& field) {
  // Leaves the field alone, so its default stays in force.
  if (opt->count() == 0) {
    return std::nullopt;
  }
  auto value = parse_u32(text);
  if (!value) {
    return value_error(opt->get_name(), text, "a number of seconds (unsigned 32-bit)");
  }
  // The largest value, 4294967295 seconds, is about 4.3e12 milliseconds, while a signed 64-bit
  // integer reaches about 9.2e18.
  field = *value;
  return std::nullopt;
}

Fault read_token_times(const GivenArgs& given, SandboxSettings& settings) {
  if (auto problem =
          read_seconds(given.lifetime_opt, given.token_lifetime, settings.token_lifetime_seconds)) {
    return problem;
  }
  // Checked whether or not the option was given; the default of 7200 passes, so a failure comes
  // from a typed value. 59 is refused and 60 accepted. The idle timeout has no minimum, as 0 turns
  // it off.
  if (settings.token_lifetime_seconds < kMinTokenLifetimeSeconds) {
    return value_error(
        "--token-lifetime", given.token_lifetime,
        "at least 60 seconds (the client treats a token that expires within 60 seconds as "
        "expired, so it would log in again for every command)");
  }
  return read_seconds(given.idle_opt, given.idle_timeout, settings.idle_timeout_seconds);
}

// --credit-limit for every account, then --account-credit-limit for the accounts it names.
Fault read_credit(const GivenArgs& given, SandboxSettings& settings) {
  if (given.credit_opt->count() > 0) {
    auto amount = parse_amount(given.credit_limit);
    if (!amount) {
      return value_error("--credit-limit", given.credit_limit,
                         "an amount such as 50000 or 1200.50");
    }
    settings.credit_limit = *amount;
  }
  for (const std::string& spec : given.account_limits) {
    // Splits at the last '=', so an account name may itself contain one: "a=b=100" sets 100 for
    // "a=b". Without any '=' both parts stay empty and the entry is refused below.
    std::size_t eq = spec.rfind('=');
    auto amount = eq == std::string::npos ? std::nullopt : parse_amount(spec.substr(eq + 1));
    std::string account = eq == std::string::npos ? "" : trim_copy(spec.substr(0, eq));
    if (!amount || account.empty()) {
      return value_error("--account-credit-limit", spec, "ACCOUNT=AMOUNT");
    }
    // The demo account is tested separately because it is not in settings.accounts. For the
    // others, read_accounts must have run already.
    bool known = (given.demo && account == kDemoAccount) || has_account(settings, account);
    if (!known) {
      return "'--account-credit-limit' names an unknown account '" + account + "'";
    }
    // Naming an account again is allowed and the last amount wins.
    settings.account_credit_limits[account] = *amount;
  }
  return std::nullopt;
}

// The flags, the state directory, and the counts of the order processing and the faults.
Fault read_behaviour(const GivenArgs& given, SandboxSettings& settings) {
  // Copied without asking whether they were given: an absent flag is false, which is also the
  // default in the settings.
  settings.permission_without_flag = given.permission_without_flag;
  settings.log_requests = given.log_requests;
  settings.retry_after_date = given.retry_after_date;
  if (given.state_dir_opt->count() > 0) {
    if (given.state_dir.empty()) {
      return std::string("'--state-dir' needs a directory");
    }
    settings.state_dir = path_from_utf8(given.state_dir);
  }
  // Table of option, typed text and target field. The tuples must share one type, so only
  // std::uint32_t settings fit in this list.
  for (auto [opt, text, field] :
       {std::tuple{given.processing_opt, &given.processing, &settings.order_processing_ms},
        std::tuple{given.status_advance_opt, &given.status_advance, &settings.status_advance_ms},
        std::tuple{given.latency_opt, &given.latency, &settings.latency_ms},
        std::tuple{given.fail_opt, &given.fail_every, &settings.fail_every},
        std::tuple{given.drop_opt, &given.drop_every, &settings.drop_every},
        std::tuple{given.rate_opt, &given.rate_limit, &settings.rate_limit}}) {
    // Not given: the field keeps its default.
    if (opt->count() == 0) {
      continue;
    }
    auto value = parse_u32(*text);
    if (!value) {
      return value_error(opt->get_name(), *text, "an unsigned 32-bit integer");
    }
    *field = *value;
  }
  return std::nullopt;
}

}  // namespace

// Settings are present in the result only when every step succeeded. Help and version requests and
// usage errors return without them, and exit_code tells which it was.
ParsedArgs parse_sandbox_args(const std::vector<std::string>& args, std::ostream& out,
                              std::ostream& err) {
  CLI::App app(kDescription, "mibu-partner-sandbox");
  GivenArgs given;
  declare_options(app, given);

  auto usage_error = [&err](const std::string& message) {
    err << "error: " << message << "\n\nFor more information, try '--help'.\n";
    err.flush();
    return ParsedArgs{std::nullopt, 2};
  };

  // CLI11's parse for a vector takes the arguments from the back, so they are handed over in
  // reverse: "--port 8080" becomes {"8080", "--port"}.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // CLI11 also reports --help and --version by throwing, with exit code 0. app.exit then prints
    // the text to out; other parse errors get this program's own wording and exit code 2.
    if (e.get_exit_code() == 0) {
      return ParsedArgs{std::nullopt, app.exit(e, out, err)};
    }
    return usage_error(e.what());
  }
  for (CLI::Option* single : given.single_options()) {
    if (single->count() > 1) {
      return usage_error("the argument '" + single->get_name() + "' cannot be used multiple times");
    }
  }

  SandboxSettings settings;
  // The order matters: read_credit looks up names that read_accounts has stored. The list needs
  // functions of one signature, and the first problem found is the only one reported.
  for (auto read : {read_listening, read_accounts, read_token_times, read_credit, read_behaviour}) {
    if (Fault problem = read(given, settings)) {
      return usage_error(*problem);
    }
  }
  // When demo is true, the demo account is not yet part of settings.accounts.
  return ParsedArgs{std::move(settings), 0, given.demo};
}

// Declares the options on an App that parses nothing and then reads their names, value types and
// help back from it. Text passes through roff_text, while the roff requests and font changes are
// added around it unescaped.
std::string render_sandbox_manual_page() {
  constexpr char kProgram[] = "mibu-partner-sandbox";
  CLI::App app(kDescription, kProgram);
  GivenArgs given;
  declare_options(app, given);
  std::string page =
      roff_page_header("MIBU-PARTNER-SANDBOX", concat({kProgram, " ", MIBU_VERSION}));
  page += concat({".SH NAME\n", roff_text(kProgram), " \\- ",
                  roff_text("本机的商城开放平台网关与登录服务模拟，供 mibu-partner 联调与测试"),
                  "\n.SH SYNOPSIS\n.B ", roff_text(kProgram), "\n[\\fIOPTIONS\\fR]\n"});
  page += concat({".SH DESCRIPTION\n", roff_text(kDescription), "\n.SH OPTIONS\n"});
  for (const CLI::Option* option : app.get_options()) {
    std::string tag;
    for (const std::string& name : option->get_lnames()) {
      tag += concat({tag.empty() ? "" : ", ", "\\fB", roff_text(concat({"--", name})), "\\fR"});
    }
    // Short names are put in front of the long ones: for help the tag starts as "--help" and
    // becomes "-h, --help", with each name in bold.
    for (const std::string& name : option->get_snames()) {
      tag = concat({"\\fB", roff_text(concat({"-", name})), "\\fR, ", tag});
    }
    // Flags take no value and have type size 0, so only options with a value get a placeholder
    // such as PORT, in italics.
    if (option->get_type_size() != 0) {
      tag += concat({" \\fI", roff_text(option->get_type_name()), "\\fR"});
    }
    page += concat({".TP\n", tag, "\n", roff_text(option->get_description()), "\n"});
  }
  page += concat({".SH NOTES\n", roff_text(app.get_footer()), "\n"});
  page += concat({".SH \"SEE ALSO\"\n", roff_text("mibu-partner(1)"), "\n"});
  return page;
}

}  // namespace mibu::sandbox
