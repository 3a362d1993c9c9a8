/*
 * Holds the argument records of the order and temp-order commands, their bind functions and the
 * two templates that register the commands with a front end. A registry receives a command's name,
 * help, bind function and examples; the bind function then ties the options to the fields of its
 * record. An empty optional means the option was not given, which keeps it apart from a given
 * zero, false or empty text. Plain bools are flags that start as false.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/option_sink.hpp"

namespace mibu {

// order create (and create-lite)
struct CreateOrderArgs {
  // Mutually exclusive with from_stdin; bind_create_order declares the pair.
  std::optional<std::filesystem::path> file;
  bool from_stdin = false;  // --stdin (`stdin` is a macro in the C runtimes)
  // One raw "<gId>:<quantity>" text per --item. It is empty when none was given, so it needs no
  // optional.
  std::vector<std::string> items;
  std::optional<std::int64_t> receiving_id;
  std::optional<std::string> receiving_area;
  std::optional<std::string> detail_address;
  std::optional<std::string> consignee;
  std::optional<std::string> phone;
  std::optional<std::string> remark;
  // The number that makes a repeated submission recognisable as the same order. When left empty,
  // one is generated and returned in the output.
  std::optional<std::string> upstream_order_no;
};

// order prepare: the options of order create
struct PrepareOrderArgs : CreateOrderArgs {};

// order get
struct OrderGetArgs {
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> top_order_number;
  std::optional<std::string> order_number;
  std::optional<std::uint64_t> order_id;
  // Unset differs from false: unset leaves the detail default, which the help gives as true.
  std::optional<bool> include_items;
};

// order list
struct OrderListArgs {
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> top_order_number;
  std::optional<std::string> order_number;
  std::optional<std::string> begin_date;
  std::optional<std::string> end_date;
  std::optional<std::string> updated_since;
  std::optional<std::string> fulfillment_status;
  // A plain bool is enough here, unlike in OrderGetArgs, because the list default is already
  // false.
  bool include_items = false;
  std::optional<std::string> cursor;
  // Must stay empty when `all` is set; the check added by bind_order_list rejects the pair.
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool all = false;  // --all: every page to the end, one record per line
};

// temp-order list
struct TempOrderListArgs {
  // Kept as typed text, not an enum, so a value outside the suggested ones can still be held here.
  std::optional<std::string> temp_order_type;
  std::optional<std::string> status;
  std::optional<std::string> begin_date;
  std::optional<std::string> end_date;
  bool include_items = false;
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  // Conflicts with `page` in the same way as in OrderListArgs.
  bool all = false;  // --all: every page to the end, one record per line
};

// temp-order get
struct TempOrderGetArgs {
  // Unsigned and optional, so an id of 0 that was typed is still told apart from no id.
  std::optional<std::uint64_t> id;
  std::optional<std::string> number;
  std::optional<bool> include_items;
};

// These functions are passed to the registry as they are, so each keeps the form (OptionSink&,
// record&). The second parameter names the record type that belongs to the command.
void bind_create_order(OptionSink& options, CreateOrderArgs& args);
void bind_prepare_order(OptionSink& options, PrepareOrderArgs& args);
void bind_order_get(OptionSink& options, OrderGetArgs& args);
void bind_order_list(OptionSink& options, OrderListArgs& args);
void bind_temp_order_list(OptionSink& options, TempOrderListArgs& args);
void bind_temp_order_get(OptionSink& options, TempOrderGetArgs& args);

// The commands of the groups order and temp-order, in help order. `registry` is the front end's:
// group() adds a group, command() a runnable command whose argument record its binding fills.
template <class Registry>
void register_order_commands(Registry& registry) {
  // The returned group object is held by `auto`, so a front end may use its own type as long as it
  // offers command() and hidden_command(). The calls below follow the help order; moving one moves
  // the command in the help.
  auto order =
      registry.group("order", "正式交易订单创建、精确查单与聚合分页（/open/v1/orders*）",
                     {"mibu-partner order get --upstream-order-no PARTNER-20261216083000-9f3c1a7e",
                      "mibu-partner help order list"});
  // Help and examples are named because create and create-lite both use them, which keeps the two
  // names from drifting apart.
  const char* create_help = "调用 POST /open/v1/orders 下单（返回标准两层 TradeOrder）";
  const std::vector<std::string> create_examples = {
      "mibu-partner order create --item 200201:10 --receiving-id 5000001 --upstream-order-no "
      "\"$NO\"",
      "mibu-partner --json order create --file order.json"};
  order.command("create", create_help, bind_create_order, create_examples);
  // The same command under a second name, accepted but not listed.
  order.hidden_command("create-lite", create_help, bind_create_order, create_examples);
  // The first example pairs with the one of create: prepare prints the number in double quotes, tr
  // removes them, and create then receives the bare value through "$NO". Without tr the quotes
  // would become part of the order number.
  order.command(
      "prepare", "离线校验订单，并在提交前取得本次业务单号", bind_prepare_order,
      {"NO=$(mibu-partner order prepare --item 200201:10 --receiving-id 5000001 | tr -d '\"')",
       "mibu-partner order prepare --file order.json"});
  order.command("get",
                "调用 GET /open/v1/orders/detail 按四选一单号只读查询整笔 TradeOrder 与发货物流",
                bind_order_get,
                {"mibu-partner order get --upstream-order-no PARTNER-20261216083000-9f3c1a7e",
                 "mibu-partner order get --order-id 990000001 --include-items false"});
  // The time after --updated-since is quoted because it contains a space; unquoted, the shell
  // would pass it as two arguments. With --all the output is one record per line, which suits
  // redirecting it to a file.
  order.command(
      "list", "调用 POST /open/v1/orders/list 按 TradeOrder 聚合分页查询", bind_order_list,
      {"mibu-partner order list --begin-date 2026-12-01 --end-date 2026-12-16 --page-size 50",
       "mibu-partner order list --all --updated-since '2026-12-16 00:00:00' > orders.ndjson"});
}

// Separate from register_order_commands, so a front end has to call both to offer both groups.
template <class Registry>
void register_temp_order_commands(Registry& registry) {
  auto temp = registry.group("temp-order",
                             "未支付临时单查询（严格区分 ONLINE_UNPAID 线上未支付与 "
                             "OFFLINE_PENDING_AUDIT 线下待审核）",
                             {"mibu-partner temp-order list --type ONLINE_UNPAID"});
  temp.command("list",
               "调用 POST /open/v1/temporary-orders/list 分页查询未支付临时单（含按类型计数）",
               bind_temp_order_list,
               {"mibu-partner temp-order list --type ONLINE_UNPAID --status ACTIVE",
                "mibu-partner temp-order list --all --status ALL > temp-orders.ndjson"});
  // The second example shows the value form of --include-items, which stores false in the optional
  // instead of leaving it unset.
  temp.command("get", "调用 GET /open/v1/temporary-orders/detail 查询单张未支付临时单详情",
               bind_temp_order_get,
               {"mibu-partner temp-order get --id 770000005",
                "mibu-partner temp-order get --id 770000003 --include-items false"});
}

}  // namespace mibu
