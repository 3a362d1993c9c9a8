#include "cli/run.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>

#include "auth/password_crypto.hpp"
#include "auth/session_store.hpp"
#include "auth/token_resolution.hpp"
#include "cli/command_line.hpp"
#include "cli/result_columns.hpp"
#include "core/ascii_json.hpp"
#include "core/file_io.hpp"
#include "core/secret.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"
#include "gateway/audit_log.hpp"
#include "gateway/base_url.hpp"
#include "gateway/ca_bundle.hpp"
#include "gateway/http_client.hpp"
#include "gateway/retry.hpp"
#include "gateway/wire_log.hpp"

namespace mibu::cli {

namespace {

// The format of the result, from the global options (checked when they were merged) and the
// command's columns.
RecordFormat record_format_of(const GlobalOptions& g, const std::string& command,
                              const Host& host) {
  RecordFormat format;
  if (g.output) {
    format.format = parse_output_format(*g.output).value_or(OutputFormat::Json);
  }
  if (g.columns) {
    if (auto columns = parse_columns(*g.columns)) {
      format.columns = std::move(*columns);
    }
  }
  if (const ResultColumns* row = result_columns(command)) {
    format.default_columns = row->columns;
    format.list = row->list;
    format.list_member = row->list_member;
  }
  format.raw = g.raw;
  format.ascii = g.ascii;
  format.bom = g.bom;
  format.header = g.header;
  format.terminal = host.stdout_is_terminal;
  return format;
}

// --raw without a chosen column on a command whose result is records is refused before
// anything is sent (a write would otherwise take effect with a receipt that cannot be printed).
Status raw_refused(const RecordFormat& format, const std::string& command) {
  if (format.raw && format.columns.empty() && result_columns(command) != nullptr) {
    return CliError::usage(
        concat({"--raw 只能输出单个字符串或数字，而 ", command, " 的结果是记录"}), kRawHint);
  }
  return {};
}

Result<std::string> read_public_key(const std::optional<std::filesystem::path>& file) {
  if (!file) {
    return std::string(builtin_public_key_pem());
  }
  // A PEM public key is a few KiB at most; a bigger file, a FIFO or a device (/dev/zero) is not
  // one, and is refused before it can hold the program.
  constexpr std::uintmax_t kMaxKeyFileBytes = 64 * 1024;
  Result<std::string, ReadError> read = read_file_bytes(*file, kMaxKeyFileBytes);
  auto failed = [&](std::string_view reason) {
    return CliError::invalid("public_key_read_failed",
                             concat({"读取公钥文件 ", path_to_utf8(*file), " 失败：", reason}));
  };
  if (!read.ok()) {
    return failed(read.error().too_large ? "文件超过 64 KiB，不是公钥文件" : read.error().reason);
  }
  if (!is_valid_utf8(*read)) {
    return failed(kNotUtf8Reason);
  }
  return std::move(read).value();
}

// Which credentials the global options supply; a password alone is refused.
Result<std::optional<Credentials>> assemble_credentials(const std::optional<std::string>& account,
                                                        std::optional<SecretString> password,
                                                        const std::optional<std::string>& token) {
  if (token) {
    return std::optional<Credentials>(Credentials{account.value_or(""), std::nullopt, *token});
  }
  if (account) {
    return std::optional<Credentials>(Credentials{*account, std::move(password), std::nullopt});
  }
  if (password) {
    return CliError::invalid("missing_account",
                             "提供了密码但缺少 --account / MIBU_PARTNER_ACCOUNT");
  }
  return std::optional<Credentials>();
}

// The password of the global options.
std::optional<SecretString> global_password(const GlobalOptions& g) {
  std::optional<SecretString> password;
  if (g.password) {
    password = *g.password;
  }
  return password;
}

// --retry and --retry-max-time as the context's policy; a gate of its own, shared by whatever
// contexts the command makes from this one.
RetryPolicy retry_policy(const GlobalOptions& g) {
  RetryPolicy policy;
  policy.retries = g.retry;
  if (g.retry_max_time) {
    constexpr std::uint64_t kLongestMs = std::uint64_t{1} << 53;
    policy.max_time_ms = static_cast<std::int64_t>(
        *g.retry_max_time > kLongestMs / 1000 ? kLongestMs : *g.retry_max_time * 1000);
  }
  if (policy.retries > 0) {
    policy.gate = std::make_shared<RetryGate>();
  }
  return policy;
}

// Steps 4-8 of a command that calls the gateway, once the login public key is read.
Status open_gateway(const GlobalOptions& g, std::string_view command_path, std::string public_key,
                    std::optional<SecretString> password, Host& host, Output& output,
                    const std::function<Status(GatewayContext&)>& command) {
  // 4. Credentials.
  MIBU_TRY(auto credentials, assemble_credentials(g.account, std::move(password), g.token));

  // 5. Gateway address and HTTP client, before the session file is touched.
  MIBU_TRY(std::string base_url, validate_base_url(g.base_url));
  MIBU_TRY_STATUS(ensure_http_runtime());
  MIBU_TRY(HttpClient http, build_http_client(effective_timeout(g.timeout)));

  // The audit log, before anything is sent: a path that cannot be opened is the command's error.
  std::shared_ptr<AuditLog> audit_log;
  if (g.log_file && !g.log_file->empty()) {
    MIBU_TRY(audit_log, AuditLog::open(*g.log_file, std::string(command_path), output.err));
  }

  // 6. Where the session file lives.
  MIBU_TRY(auto session_path, locate_session_path(g.session_file, g.no_persist, host.env));

  // 7. The current session, without network.
  MIBU_TRY(auto session, resolve_initial_session(base_url, credentials, session_path, host.clock));

  GatewayContext ctx(std::move(base_url), std::move(public_key), std::move(credentials),
                     std::move(session_path), std::move(http), host);
  ctx.set_current_session(std::move(session));
  ctx.audit_log = std::move(audit_log);
  if (g.ca_file) {
    // Read only before the first TLS connection (send_request), once for every client.
    ctx.extra_ca = std::make_shared<LazyCaBundle>(*g.ca_file, g.ca_file_source);
  }
  ctx.new_http_client = [timeout = effective_timeout(g.timeout)] {
    return build_http_client(timeout);
  };
  if (g.verbose) {
    ctx.verbose_log = &output.err;
  }
  ctx.retry = retry_policy(g);
  // 8. The command itself. A profile left at the address of a build without a deployment
  // address is named as the reason when nothing answers.
  Status status = command(ctx);
  if (!status && status.error().innermost().kind() == ErrorKind::Transport &&
      g.settings->in_use() != nullptr && is_builtin_placeholder(g.base_url)) {
    return with_hint(std::move(status).error(),
                     concat({"网关地址 ", g.base_url, kPlaceholderNote, "，请在配置档案 ",
                             *g.settings->profile, " 中设置 base_url 或使用 --base-url"}));
  }
  return status;
}

// auth login: the password from standard input, or typed at a console when none was given.
Result<std::optional<SecretString>> login_password(bool password_stdin, const GlobalOptions& g,
                                                   std::optional<SecretString> password,
                                                   Host& host) {
  if (password_stdin) {
    MIBU_TRY(SecretString read, read_password_stdin(host.in));
    return std::optional<SecretString>(std::move(read));
  }
  if (!password && g.account && !g.token && host.stdin_is_terminal) {
    // A person at a console: ask, without echo. A script (standard input not a terminal)
    // gets the error it always got.
    Result<SecretString, std::string> typed =
        read_hidden_line(concat({"请输入合作方 ", *g.account, " 的密码："}));
    if (!typed.ok()) {
      return CliError::invalid("stdin_read_failed", "读取终端输入失败：" + typed.error());
    }
    if (!typed->empty()) {
      password = std::move(typed).value();
    }
  }
  return password;
}

}  // namespace

// What the handlers need is prepared in a fixed order and only as far as the handler needs it:
// 1. nothing; 2. the login public key; 3. the password (auth login may read it); 4.-7.
// credentials, gateway address, HTTP client and session.
Status with_login_key(const GlobalOptions& g, Host& host,
                      const std::function<Status(const LoginKey&)>& next) {
  MIBU_TRY_STATUS(settings_status(g));
  MIBU_TRY(std::string key, read_public_key(g.public_key_file));
  return next(LoginKey{key, g.password, g.base_url, host});
}

Status with_login(bool password_stdin, const GlobalOptions& g, std::string_view command, Host& host,
                  Output& output, const std::function<Status(LoginContext&)>& next) {
  MIBU_TRY_STATUS(settings_status(g));
  MIBU_TRY(std::string key, read_public_key(g.public_key_file));
  MIBU_TRY(auto password, login_password(password_stdin, g, global_password(g), host));
  return open_gateway(g, command, std::move(key), std::move(password), host, output,
                      [&](GatewayContext& ctx) {
                        LoginContext login{ctx, !g.no_persist};
                        return next(login);
                      });
}

Status with_gateway(const GlobalOptions& g, std::string_view command, Host& host, Output& output,
                    const std::function<Status(GatewayContext&)>& next) {
  MIBU_TRY_STATUS(settings_status(g));
  MIBU_TRY(std::string key, read_public_key(g.public_key_file));
  return open_gateway(g, command, std::move(key), global_password(g), host, output, next);
}

Status run(Cli cli, Host& host, Output& output) {
  // The option's copy of the password is wiped when the command is done.
  struct WipeOnReturn {
    std::optional<std::string>& text;
    ~WipeOnReturn() {
      if (text) {
        wipe(*text);
      }
    }
  } wipe_password{cli.globals.password};

  return cli.command.run(cli.globals, host, output);
}

int run_cli(const std::vector<std::string>& args, Host& host, std::ostream& out, std::ostream& err,
            Status started) {
  bool json = false;
  try {
    ParseOutcome parsed = parse_command_line(args, host.env, out, err);
    if (parsed.error) {
      print_error(*parsed.error, parsed.json, err);
      return exit_code_of(*parsed.error);
    }
    if (!parsed.cli) {
      // Help and the version went to standard output; they too count only once written.
      Output output{out, err, false};
      if (Status written = parsed.exit_code == 0 ? finish_output(output) : Status(); !written) {
        print_error(written.error(), false, err);
        return exit_code_of(written.error());
      }
      return parsed.exit_code;
    }
    json = parsed.cli->globals.json;
    // --ascii escapes what reaches standard output; a text layout is not printed then
    // (Output::structured), so all of it is JSON.
    AsciiEscapingBuf ascii_buffer(out.rdbuf());
    std::ostream ascii_out(&ascii_buffer);
    Output output{parsed.cli->globals.ascii ? ascii_out : out, err, json};
    output.format = record_format_of(parsed.cli->globals, parsed.cli->command.path(), host);
    Status status = raw_refused(output.format, parsed.cli->command.path());
    if (status) {
      status = started ? run(std::move(*parsed.cli), host, output) : std::move(started);
    }
    if (parsed.cli->globals.password) {
      wipe(*parsed.cli->globals.password);  // what the move left in place
    }
    if (status) {
      status = finish_output(output);
    }
    if (status) {
      return 0;
    }
    print_error(status.error(), output.json, err);
    return exit_code_of(status.error());
  } catch (const std::bad_alloc&) {
    // Whatever ran out of memory has been released on the way here, so the report fits; if it
    // does not, the fixed line still does.
    CliError error = CliError::out_of_memory();
    try {
      print_error(error, json, err);
    } catch (const std::bad_alloc&) {
      err << "错误 [out_of_memory]：内存不足，命令未能完成\n";
      err.flush();
    }
    return exit_code_of(error);
  }
}

}  // namespace mibu::cli
