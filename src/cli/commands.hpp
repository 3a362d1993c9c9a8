#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "auth/auth_args.hpp"
#include "catalog/catalog_args.hpp"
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

// The parsed command: one variant per top-level command, each group holding one variant per
// subcommand with its argument record.
namespace commands {

namespace auth {
struct Login {
  LoginArgs args;
};
struct Status {};
struct Permission {};
struct Logout {};
using Sub = std::variant<Login, Status, Permission, Logout>;
}  // namespace auth

namespace order {
struct Create {
  CreateOrderArgs args;
};
struct Prepare {
  CreateOrderArgs args;
};
struct Get {
  OrderGetArgs args;
};
struct List {
  OrderListArgs args;
};
using Sub = std::variant<Create, Prepare, Get, List>;
}  // namespace order

namespace temp_order {
struct List {
  TempOrderListArgs args;
};
struct Get {
  TempOrderGetArgs args;
};
using Sub = std::variant<List, Get>;
}  // namespace temp_order

namespace address {
struct Regions {
  RegionsArgs args;
};
struct List {
  AddressListArgs args;
};
struct Create {
  AddressCreateArgs args;
};
using Sub = std::variant<Regions, List, Create>;
}  // namespace address

namespace goods {
struct Batch {
  GoodsBatchArgs args;
};
struct Categories {
  GoodsCategoriesArgs args;
};
struct Filters {
  GoodsFiltersArgs args;
};
struct Search {
  GoodsSearchArgs args;
};
struct Detail {
  GoodsDetailArgs args;
};
using Sub = std::variant<Batch, Categories, Filters, Search, Detail>;
}  // namespace goods

namespace cart {
struct List {
  CartListArgs args;
};
struct Preview {
  CartPreviewArgs args;
};
struct Add {
  CartAddArgs args;
};
struct BatchAdd {
  CartBatchAddArgs args;
};
struct Update {
  CartUpdateArgs args;
};
struct Remove {
  CartRemoveArgs args;
};
using Sub = std::variant<List, Preview, Add, BatchAdd, Update, Remove>;
}  // namespace cart

namespace crypto {
struct EncryptPassword {
  EncryptPasswordArgs args;
};
using Sub = std::variant<EncryptPassword>;
}  // namespace crypto

struct Auth {
  auth::Sub sub;
};
struct Order {
  order::Sub sub;
};
struct TempOrder {
  temp_order::Sub sub;
};
struct Address {
  address::Sub sub;
};
struct Goods {
  goods::Sub sub;
};
struct Cart {
  cart::Sub sub;
};
struct Crypto {
  crypto::Sub sub;
};
struct Version {};

// completion SHELL
struct CompletionArgs {
  std::string shell;  // bash, zsh or fish
};
struct Completion {
  CompletionArgs args;
};

}  // namespace commands

using Commands = std::variant<commands::Auth, commands::Order, commands::TempOrder,
                              commands::Address, commands::Goods, commands::Cart, commands::Crypto,
                              commands::Version, commands::Completion>;

// The whole parsed command line.
struct Cli {
  GlobalOptions globals;
  Commands command;
};

}  // namespace mibu::cli
