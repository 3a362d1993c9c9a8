#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "auth/auth_args.hpp"
#include "catalog/catalog_args.hpp"
#include "core/option_sink.hpp"
#include "orders/order_args.hpp"

namespace mibu::cli {

// The global options, after command line, environment and defaults were merged.
struct GlobalOptions {
  std::string base_url;
  std::optional<std::string> account;
  std::optional<std::string> password;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> public_key_file;
  std::optional<std::filesystem::path> session_file;
  bool no_persist = false;
  std::uint64_t timeout = 45;
  bool json = false;
  bool verbose = false;  // --verbose or MIBU_PARTNER_VERBOSE=1: what went over the wire, on stderr
  // Extra CA certificates trusted besides the system's store: --ca-file, else
  // MIBU_PARTNER_CA_FILE, else SSL_CERT_FILE; the first one set decides, and empty means none.
  std::optional<std::filesystem::path> ca_file;
  std::string ca_file_source;  // which of the three named it
};

// version
struct VersionArgs {};

// completion SHELL
struct CompletionArgs {
  std::string shell;  // bash, zsh or fish
};

void bind_completion(OptionSink& options, CompletionArgs& args);

// Every runnable command, by its argument record: the parser makes one (registration next to
// each record, gathered in command_line.cpp) and run() hands it to its handler (dispatch in
// run.cpp). A record missing from this list, or without a handler, does not compile.
using Commands = std::variant<
    // auth, crypto
    LoginArgs, AuthStatusArgs, AuthPermissionArgs, AuthLogoutArgs, EncryptPasswordArgs,
    // order, temp-order
    CreateOrderArgs, PrepareOrderArgs, OrderGetArgs, OrderListArgs, TempOrderListArgs,
    TempOrderGetArgs,
    // address, goods, cart
    RegionsArgs, AddressListArgs, AddressCreateArgs, GoodsBatchArgs, GoodsCategoriesArgs,
    GoodsFiltersArgs, GoodsSearchArgs, GoodsDetailArgs, CartListArgs, CartPreviewArgs, CartAddArgs,
    CartBatchAddArgs, CartUpdateArgs, CartRemoveArgs,
    // version, completion
    VersionArgs, CompletionArgs>;

// The whole parsed command line.
struct Cli {
  GlobalOptions globals;
  Commands command;
};

}  // namespace mibu::cli
