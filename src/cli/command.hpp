#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "cli/global_options.hpp"
#include "core/host.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/command_setup.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu::cli {

// The set-up steps of run.cpp, each calling `next` with what it prepared (see
// gateway/command_setup.hpp for the order).
Status with_login_key(const GlobalOptions& g, Host& host,
                      const std::function<Status(const LoginKey&)>& next);
// `command` names the command in the audit log's lines ("order create").
Status with_login(bool password_stdin, const GlobalOptions& g, std::string_view command, Host& host,
                  Output& output, const std::function<Status(LoginContext&)>& next);
Status with_gateway(const GlobalOptions& g, std::string_view command, Host& host, Output& output,
                    const std::function<Status(GatewayContext&)>& next);

// Prepares what `handler` needs, as its second parameter names it, and runs it on the record.
template <class Record, class Need>
Status run_handler(Status (*handler)(const Record&, Need&, Output&), const Record& args,
                   std::string_view command, const GlobalOptions& g, Host& host, Output& output) {
  auto call = [&](Need& need) { return handler(args, need, output); };
  if constexpr (std::is_same_v<Need, Host>) {
    return call(host);
  } else if constexpr (std::is_same_v<Need, const GlobalOptions>) {
    return call(g);
  } else if constexpr (std::is_same_v<Need, const LoginKey>) {
    return with_login_key(g, host, call);
  } else if constexpr (std::is_same_v<Need, LoginContext>) {
    return with_login(args.password_stdin, g, command, host, output, call);
  } else {
    static_assert(std::is_same_v<Need, GatewayContext>,
                  "a handler takes Host&, const GlobalOptions&, const LoginKey&, LoginContext& or "
                  "GatewayContext&");
    return with_gateway(g, command, host, output, [&](GatewayContext& ctx) {
      // A write command's --dry-run (bind_dry_run): its write road prints instead of sending.
      if constexpr (requires { args.dry_run; }) {
        ctx.dry_run = args.dry_run ? &output : nullptr;
      }
      return call(ctx);
    });
  }
}

// The command a parse chose: its words, its filled argument record, and its handler behind the
// set-up that handler needs.
class Command {
 public:
  Command() = default;

  template <class Record, class Need>
  Command(std::string path, std::shared_ptr<const Record> record,
          Status (*handler)(const Record&, Need&, Output&))
      : path_(std::move(path)),
        type_(&typeid(Record)),
        run_([record, handler](std::string_view command, const GlobalOptions& g, Host& host,
                               Output& output) {
          return run_handler(handler, *record, command, g, host, output);
        }),
        record_(std::move(record)) {}

  // The words that name it ("goods detail").
  const std::string& path() const { return path_; }

  // The record, when it is a `Record`.
  template <class Record>
  const Record* record() const {
    return type_ != nullptr && *type_ == typeid(Record) ? static_cast<const Record*>(record_.get())
                                                        : nullptr;
  }

  Status run(const GlobalOptions& g, Host& host, Output& output) const {
    return run_(path_, g, host, output);
  }

 private:
  std::string path_;
  const std::type_info* type_ = nullptr;
  std::function<Status(std::string_view, const GlobalOptions&, Host&, Output&)> run_;
  std::shared_ptr<const void> record_;
};

// The whole parsed command line.
struct Cli {
  GlobalOptions globals;
  Command command;
};

}  // namespace mibu::cli
