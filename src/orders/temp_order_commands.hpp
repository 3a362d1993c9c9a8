/*
 * Declares the arguments of the two temp-order subcommands, the functions that bind and run them,
 * and the template that enters both into a command registry. For each subcommand one struct is
 * shared: its bind function fills it and its run function reads it as const.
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

namespace mibu {

// temp-order list
struct TempOrderListArgs {
  std::optional<std::string> temp_order_type;
  std::optional<std::string> status;
  std::optional<std::string> begin_date;
  std::optional<std::string> end_date;
  // A plain bool, so an omitted option and false look the same here; TempOrderGetArgs uses an
  // optional to keep them apart.
  bool include_items = false;
  std::optional<std::string> cursor;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  bool all = false;  // --all: every page to the end, one record per line
};

// temp-order get
struct TempOrderGetArgs {
  // An empty optional means the option was not given, so an id of 0 that was typed stays
  // distinguishable from no id.
  std::optional<std::uint64_t> id;
  std::optional<std::string> number;
  std::optional<bool> include_items;
};

void bind_temp_order_list(OptionSink& options, TempOrderListArgs& args);
void bind_temp_order_get(OptionSink& options, TempOrderGetArgs& args);

Status run_temp_order_list(const TempOrderListArgs& args, GatewayContext& ctx, Output& output);
Status run_temp_order_get(const TempOrderGetArgs& args, GatewayContext& ctx, Output& output);

// The commands of the group temp-order, in help order (see register_auth_commands).
template <class Registry>
void register_temp_order_commands(Registry& registry) {
  // Registry can be any type whose group() returns something with a matching command(), so the
  // same registration can serve different registries. The bind and run functions passed together
  // must take the same argument struct.
  auto temp = registry.group("temp-order",
                             "未支付临时单查询（严格区分 ONLINE_UNPAID 线上未支付与 "
                             "OFFLINE_PENDING_AUDIT 线下待审核）",
                             {"mibu-partner temp-order list --type ONLINE_UNPAID"});
  temp.command("list",
               "调用 POST /open/v1/temporary-orders/list 分页查询未支付临时单（含按类型计数）",
               bind_temp_order_list, run_temp_order_list,
               {"mibu-partner temp-order list --type ONLINE_UNPAID --status ACTIVE",
                "mibu-partner temp-order list --all --status ALL > temp-orders.ndjson"});
  temp.command("get", "调用 GET /open/v1/temporary-orders/detail 查询单张未支付临时单详情",
               bind_temp_order_get, run_temp_order_get,
               {"mibu-partner temp-order get --id 770000005",
                "mibu-partner temp-order get --id 770000003 --include-items false"});
}

}  // namespace mibu
