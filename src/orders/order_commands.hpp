/*
 * Declares the arguments and functions of the order commands and registers them as one command
 * group. Registration pairs a bind function, which fills an argument struct from the options, with
 * the run function that takes the same struct, so the two must agree on its type. The types and
 * functions for create's arguments, prepare and wait come from the included headers.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "orders/order_request.hpp"
#include "orders/order_wait.hpp"

namespace mibu {

// order get
struct OrderGetArgs {
  // The first of four alternative keys, of which exactly one may be given. An empty optional means
  // the option was absent, which is how a missing or a conflicting key can be told apart.
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> top_order_number;
  std::optional<std::string> order_number;
  // The type still admits 0, which run_order_get covers with its invalid_order_id error.
  std::optional<std::uint64_t> order_id;
  // Three states: unset leaves the choice to the endpoint's default, while true and false are
  // explicit requests.
  std::optional<bool> include_items;
};

// order list
struct OrderListArgs {
  // Here the numbers are filters, not alternative keys as in OrderGetArgs, so run_order_list
  // passes them on together.
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> top_order_number;
  std::optional<std::string> order_number;
  // Dates stay text and are handed on by run_order_list without being parsed there; the option
  // help defines them as Beijing time.
  std::optional<std::string> begin_date;
  std::optional<std::string> end_date;
  std::optional<std::string> updated_since;
  std::optional<std::string> fulfillment_status;
  // A plain bool is enough, unlike in OrderGetArgs, because the list leaves items out by default.
  bool include_items = false;
  std::optional<std::string> cursor;
  // Optional so that an explicit --page 1 differs from no --page, a difference the check on --all
  // depends on.
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool all = false;  // --all: every page to the end, one record per line
};

// The create, prepare and list binders register checks that hold args by reference and read it
// after the options are parsed, so args must outlive those checks.
void bind_create_order(OptionSink& options, CreateOrderArgs& args);
void bind_prepare_order(OptionSink& options, CreateOrderArgs& args);
void bind_order_get(OptionSink& options, OrderGetArgs& args);
void bind_order_list(OptionSink& options, OrderListArgs& args);

Status run_order_create(const CreateOrderArgs& args, GatewayContext& ctx, Output& output);
Status run_order_get(const OrderGetArgs& args, GatewayContext& ctx, Output& output);
Status run_order_list(const OrderListArgs& args, GatewayContext& ctx, Output& output);

// The commands of the group order, in help order (see register_auth_commands).
template <class Registry>
void register_order_commands(Registry& registry) {
  // Registry can be any type whose group returns an object with command and hidden_command. The
  // order of the calls below is the order in the help.
  auto order =
      registry.group("order", "正式交易订单创建、精确查单与聚合分页（/open/v1/orders*）",
                     {"mibu-partner order get --upstream-order-no PARTNER-20261216083000-9f3c1a7e",
                      "mibu-partner help order list"});
  const char* create_help = "调用 POST /open/v1/orders 下单（返回标准两层 TradeOrder）";
  // Named because create and its hidden second name share it. In the last example prepare writes
  // the numbers to a file first, so repeating the create step sends the same upstreamOrderNo
  // values, and && stops create from running if prepare fails.
  const std::vector<std::string> create_examples = {
      "mibu-partner order create --item 200201:10 --receiving-id 5000001 --upstream-order-no "
      "\"$NO\"",
      "mibu-partner --json order create --file order.json",
      "mibu-partner order prepare --batch - < order.json > day.ndjson && mibu-partner order create "
      "--batch day.ndjson --parallel 8 > results.ndjson"};
  order.command("create", create_help, bind_create_order, run_order_create, create_examples);
  // The same command under a second name, accepted but not listed.
  order.hidden_command("create-lite", create_help, bind_create_order, run_order_create,
                       create_examples);
  // The first example captures the generated number in NO, the variable that create's first
  // example passes as --upstream-order-no.
  order.command("prepare", "离线校验订单，并在提交前取得本次业务单号", bind_prepare_order,
                run_order_prepare,
                {"NO=$(mibu-partner order prepare --item 200201:10 --receiving-id 5000001 -r)",
                 "mibu-partner order prepare --file order.json",
                 "mibu-partner order prepare --batch order.json > day.ndjson"});
  order.command("get",
                "调用 GET /open/v1/orders/detail 按四选一单号只读查询整笔 TradeOrder 与发货物流",
                bind_order_get, run_order_get,
                {"mibu-partner order get --upstream-order-no PARTNER-20261216083000-9f3c1a7e",
                 "mibu-partner order get --order-id 990000001 --include-items false"});
  order.command(
      "list", "调用 POST /open/v1/orders/list 按 TradeOrder 聚合分页查询", bind_order_list,
      run_order_list,
      {"mibu-partner order list --begin-date 2026-12-01 --end-date 2026-12-16 --page-size 50",
       "mibu-partner order list --all --updated-since '2026-12-16 00:00:00' > orders.ndjson",
       "mibu-partner order list --all --output csv --bom > orders.csv",
       "mibu-partner order list --output table --columns upstreamOrderNo,receiver.consignee,"
       "summary.netPayableAmount"});
  // A timeout has its own exit code, 6, so a script can tell an order that is not there yet from a
  // failed call.
  order.command(
      "wait",
      "反复调用 GET /open/v1/orders/detail，直到订单可查到或到达 --until-status（超时退出码 6）",
      bind_order_wait, run_order_wait,
      {"mibu-partner order wait --upstream-order-no PARTNER-20261216083000-9f3c1a7e "
       "--wait-timeout 300",
       "mibu-partner --json order wait --order-id 990000001 --until-status "
       "PENDING_SORTING --interval 10"});
}

}  // namespace mibu
