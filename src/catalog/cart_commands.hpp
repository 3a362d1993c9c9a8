/*
 * Connects the cart subcommands to gateway calls through argument records, bind functions that
 * fill them and run functions that consume them. List and preview only read; the four writes also
 * carry a request id, which makes a repeated submission recognisable, and share the --request-id,
 * --no-cart and dry-run options. The run functions settle that id before sending, so a failure of
 * the send can report it.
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

// cart list
struct CartListArgs {
  // Trimmed before use, and a blank keyword counts as absent.
  std::optional<std::string> keyword;
};

// cart preview
struct CartPreviewArgs {
  // One text per item: "200201:200201-1:2" gives gid 200201, option id "200201-1" and count 2. The
  // first malformed text ends the command without a call.
  std::vector<std::string> items;
};

// cart add
struct CartAddArgs {
  // The option is required, so the default is only a placeholder until parsing; a typed 0 goes to
  // the gateway.
  std::uint64_t gid = 0;
  std::string option_id;
  std::uint64_t count = 0;
  // Absent yields a generated id of the form cart-add-<seconds>-<16 hex digits>. To repeat a write
  // whose outcome is uncertain, pass the earlier id, since a fresh one would make it a new
  // request.
  std::optional<std::string> request_id;
  // True sends includeCart=false; false leaves the member out altogether.
  bool no_cart = false;
  bool dry_run = false;
};

// cart batch-add
struct CartBatchAddArgs {
  // One to 50 items. With 51 items of which one is malformed, the malformed one is reported,
  // because parsing precedes the size check.
  std::vector<std::string> items;
  std::optional<std::string> request_id;
  bool no_cart = false;
  bool dry_run = false;
};

// cart update
struct CartUpdateArgs {
  std::string item_id;
  std::string option_id;
  // Zero is meaningful here: it clears the purchase option.
  std::uint64_t count = 0;
  std::optional<std::string> request_id;
  bool no_cart = false;
  bool dry_run = false;
};

// cart remove
struct CartRemoveArgs {
  // Taken from positional words, and sent together in one request.
  std::vector<std::string> item_ids;
  std::optional<std::string> request_id;
  bool no_cart = false;
  bool dry_run = false;
};

void bind_cart_list(OptionSink& options, CartListArgs& args);
void bind_cart_preview(OptionSink& options, CartPreviewArgs& args);
void bind_cart_add(OptionSink& options, CartAddArgs& args);
void bind_cart_batch_add(OptionSink& options, CartBatchAddArgs& args);
void bind_cart_update(OptionSink& options, CartUpdateArgs& args);
void bind_cart_remove(OptionSink& options, CartRemoveArgs& args);

Status run_cart_list(const CartListArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_preview(const CartPreviewArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_add(const CartAddArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_batch_add(const CartBatchAddArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_update(const CartUpdateArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_remove(const CartRemoveArgs& args, GatewayContext& ctx, Output& output);

// The commands of the group cart, in help order (see register_auth_commands).
template <class Registry>
void register_cart_commands(Registry& registry) {
  // The registry type only needs a group() whose result offers command() with these arguments.
  auto cart = registry.group("cart", "购物车查询、费用预览与幂等修改（/open/v1/cart/*）",
                             {"mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2"});
  cart.command("list", "查询购物车", bind_cart_list, run_cart_list,
               {"mibu-partner cart list", "mibu-partner cart list --keyword 洗衣液"});
  cart.command("preview", "费用预览（格式 <gId>:<optionId>:<count>，可重复）", bind_cart_preview,
               run_cart_preview,
               {"mibu-partner cart preview --item 200201:200201-1:2 --item 300101:300101-1:10"});
  cart.command("add", "加购（幂等）", bind_cart_add, run_cart_add,
               {"mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2",
                "mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2 --request-id "
                "\"$REQUEST_ID\" --no-cart"});
  cart.command("batch-add", "批量加购（单请求幂等写入 1–50 项，格式 <gId>:<optionId>:<count>）",
               bind_cart_batch_add, run_cart_batch_add,
               {"mibu-partner cart batch-add --item 200201:200201-1:2 --item 300101:300101-1:10"});
  cart.command("update", "修改购物车份数（count=0 表示清除该购买选项）", bind_cart_update,
               run_cart_update,
               {"mibu-partner cart update --item-id ci-1 --option-id 200201-1 --count 5",
                "mibu-partner cart update --item-id ci-1 --option-id 200201-1 --count 0"});
  cart.command("remove", "删除购物车项", bind_cart_remove, run_cart_remove,
               {"mibu-partner cart remove ci-1 ci-2"});
}

}  // namespace mibu
