#include "cli/run.hpp"

#include <new>
#include <ostream>

#include "auth/auth_commands.hpp"
#include "auth/password_crypto.hpp"
#include "auth/session_store.hpp"
#include "auth/token_resolution.hpp"
#include "catalog/address_commands.hpp"
#include "catalog/cart_commands.hpp"
#include "catalog/goods_commands.hpp"
#include "cli/command_line.hpp"
#include "cli/command_tree.hpp"
#include "cli/completion.hpp"
#include "cli/version_command.hpp"
#include "core/file_io.hpp"
#include "core/secret.hpp"
#include "core/terminal.hpp"
#include "core/text.hpp"
#include "gateway/base_url.hpp"
#include "gateway/ca_bundle.hpp"
#include "gateway/http_client.hpp"
#include "gateway/wire_log.hpp"
#include "orders/order_commands.hpp"
#include "orders/order_request.hpp"
#include "orders/temp_order_commands.hpp"

namespace mibu::cli {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Result<std::string> read_public_key(const std::optional<std::filesystem::path>& file) {
  if (!file) {
    return std::string(builtin_public_key_pem());
  }
  TextRead read = read_text_file(*file);
  if (!read.ok()) {
    return CliError::invalid("public_key_read_failed",
                             "读取公钥文件 " + path_to_utf8(*file) + " 失败：" + *read.error);
  }
  return std::move(read.text);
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

Status dispatch(const Commands& command, GatewayContext& ctx, Output& output, bool no_persist) {
  namespace c = commands;
  return std::visit(
      Overloaded{
          [&](const c::Auth& auth) {
            return std::visit(
                Overloaded{
                    [&](const c::auth::Login& cmd) {
                      return run_auth_login(cmd.args, ctx, output, no_persist);
                    },
                    [&](const c::auth::Status&) { return run_auth_status(ctx, output); },
                    [&](const c::auth::Permission&) { return run_auth_permission(ctx, output); },
                    [&](const c::auth::Logout&) { return run_auth_logout(ctx, output); },
                },
                auth.sub);
          },
          [&](const c::Order& order) {
            return std::visit(
                Overloaded{
                    [&](const c::order::Create& cmd) {
                      return run_order_create(cmd.args, ctx, output);
                    },
                    [&](const c::order::Prepare& cmd) {
                      return run_order_prepare(cmd.args, ctx.host, output);
                    },
                    [&](const c::order::Get& cmd) { return run_order_get(cmd.args, ctx, output); },
                    [&](const c::order::List& cmd) {
                      return run_order_list(cmd.args, ctx, output);
                    },
                },
                order.sub);
          },
          [&](const c::TempOrder& temp) {
            return std::visit(Overloaded{
                                  [&](const c::temp_order::List& cmd) {
                                    return run_temp_order_list(cmd.args, ctx, output);
                                  },
                                  [&](const c::temp_order::Get& cmd) {
                                    return run_temp_order_get(cmd.args, ctx, output);
                                  },
                              },
                              temp.sub);
          },
          [&](const c::Address& address) {
            return std::visit(Overloaded{
                                  [&](const c::address::Regions& cmd) {
                                    return run_address_regions(cmd.args, ctx, output);
                                  },
                                  [&](const c::address::List& cmd) {
                                    return run_address_list(cmd.args, ctx, output);
                                  },
                                  [&](const c::address::Create& cmd) {
                                    return run_address_create(cmd.args, ctx, output);
                                  },
                              },
                              address.sub);
          },
          [&](const c::Goods& goods) {
            return std::visit(Overloaded{
                                  [&](const c::goods::Batch& cmd) {
                                    return run_goods_batch(cmd.args, ctx, output);
                                  },
                                  [&](const c::goods::Categories& cmd) {
                                    return run_goods_categories(cmd.args, ctx, output);
                                  },
                                  [&](const c::goods::Filters& cmd) {
                                    return run_goods_filters(cmd.args, ctx, output);
                                  },
                                  [&](const c::goods::Search& cmd) {
                                    return run_goods_search(cmd.args, ctx, output);
                                  },
                                  [&](const c::goods::Detail& cmd) {
                                    return run_goods_detail(cmd.args, ctx, output);
                                  },
                              },
                              goods.sub);
          },
          [&](const c::Cart& cart) {
            return std::visit(
                Overloaded{
                    [&](const c::cart::List& cmd) { return run_cart_list(cmd.args, ctx, output); },
                    [&](const c::cart::Preview& cmd) {
                      return run_cart_preview(cmd.args, ctx, output);
                    },
                    [&](const c::cart::Add& cmd) { return run_cart_add(cmd.args, ctx, output); },
                    [&](const c::cart::BatchAdd& cmd) {
                      return run_cart_batch_add(cmd.args, ctx, output);
                    },
                    [&](const c::cart::Update& cmd) {
                      return run_cart_update(cmd.args, ctx, output);
                    },
                    [&](const c::cart::Remove& cmd) {
                      return run_cart_remove(cmd.args, ctx, output);
                    },
                },
                cart.sub);
          },
          // Both finish in the set-up of run, before any gateway work.
          [&](const c::Crypto&) { return Status(); },
          [&](const c::Version&) { return Status(); },
          [&](const c::Completion&) { return Status(); },
      },
      command);
}

template <class Sub, class T>
const Sub* sub_command(const Commands& command) {
  if (const auto* group = std::get_if<T>(&command)) {
    return std::get_if<Sub>(&group->sub);
  }
  return nullptr;
}

}  // namespace

Status run(Cli cli, Host& host, Output& output) {
  namespace c = commands;
  const GlobalOptions& g = cli.globals;
  // The option's copy of the password is wiped when the command is done.
  struct WipeOnReturn {
    std::optional<std::string>& text;
    ~WipeOnReturn() {
      if (text) {
        wipe(*text);
      }
    }
  } wipe_password{cli.globals.password};

  // 1. order prepare is offline and needs nothing else; nor does printing a completion script.
  if (const auto* prepare = sub_command<c::order::Prepare, c::Order>(cli.command)) {
    return run_order_prepare(prepare->args, host, output);
  }
  if (const auto* completion = std::get_if<c::Completion>(&cli.command)) {
    return print_text(render_completion(describe_command_tree(), completion->args.shell), output);
  }

  // 2. The login public key.
  auto public_key = read_public_key(g.public_key_file);
  if (!public_key) {
    return std::move(public_key).error();
  }

  // 3. The password; crypto encrypt-password and version finish here.
  std::optional<SecretString> password;
  if (g.password) {
    password = *g.password;
  }
  if (const auto* login = sub_command<c::auth::Login, c::Auth>(cli.command)) {
    if (login->args.password_stdin) {
      auto read = read_password_stdin(host.in);
      if (!read) {
        return std::move(read).error();
      }
      password = std::move(read).value();
    } else if (!password && g.account && !g.token && host.stdin_is_terminal) {
      // A person at a console: ask, without echo. A script (standard input not a terminal)
      // gets the error it always got.
      TerminalRead typed = read_hidden_line(concat({"请输入合作方 ", *g.account, " 的密码："}));
      if (!typed.ok()) {
        return CliError::invalid("stdin_read_failed", "读取终端输入失败：" + *typed.error);
      }
      if (!typed.text.empty()) {
        password = std::move(typed.text);
      }
    }
  }
  if (const auto* encrypt = sub_command<c::crypto::EncryptPassword, c::Crypto>(cli.command)) {
    return run_encrypt_password(encrypt->args, *public_key, g.password, host.in, output);
  }
  if (std::holds_alternative<c::Version>(cli.command)) {
    return run_version(g.base_url, output);
  }

  // 4. Credentials.
  auto credentials = assemble_credentials(g.account, std::move(password), g.token);
  if (!credentials) {
    return std::move(credentials).error();
  }

  // 5. Gateway address and HTTP client, before the session file is touched.
  auto base_url = validate_base_url(g.base_url);
  if (!base_url) {
    return std::move(base_url).error();
  }
  std::optional<CaBundle> extra_ca;
  if (g.ca_file) {
    auto read = read_ca_bundle(*g.ca_file);
    if (!read) {
      return std::move(read).error();
    }
    extra_ca = std::move(read).value();
  }
  auto http = build_http_client(effective_timeout(g.timeout), extra_ca ? &*extra_ca : nullptr);
  if (!http) {
    return std::move(http).error();
  }

  // 6. Where the session file lives.
  auto session_path = locate_session_path(g.session_file, g.no_persist, host.env);
  if (!session_path) {
    return std::move(session_path).error();
  }

  // 7. The current session, without network.
  auto session = resolve_initial_session(*base_url, *credentials, *session_path, host.clock);
  if (!session) {
    return std::move(session).error();
  }

  GatewayContext ctx(std::move(base_url).value(), std::move(public_key).value(),
                     std::move(credentials).value(), std::move(session_path).value(),
                     std::move(http).value(), host);
  ctx.set_current_session(std::move(session).value());
  if (g.verbose) {
    ctx.verbose_log = &output.err;
  }
  if (extra_ca) {
    verbose_note(ctx, concat({"额外信任的 CA 证书：", path_to_utf8(extra_ca->path), "（",
                              std::to_string(extra_ca->certificates.size()), " 个，来自 ",
                              g.ca_file_source, "）"}));
  }

  // 8. The command itself.
  return dispatch(cli.command, ctx, output, g.no_persist);
}

int run_cli(const std::vector<std::string>& args, Host& host, std::ostream& out,
            std::ostream& err) {
  bool json = false;
  try {
    ParseOutcome parsed = parse_command_line(args, host.env, out, err);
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
    Output output{out, err, json};
    Status status = run(std::move(*parsed.cli), host, output);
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
