#include "catalog/cart_commands.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/token_resolution.hpp"
#include "catalog/cart_items.hpp"
#include "catalog/catalog_call.hpp"
#include "core/text.hpp"
#include "gateway/dry_run.hpp"
#include "gateway/gateway_call.hpp"

namespace mibu {

namespace {

constexpr std::size_t kMaxBatchItems = 50;

Result<std::vector<CartItemSpec>> parse_cart_items(const std::vector<std::string>& texts) {
  std::vector<CartItemSpec> items;
  items.reserve(texts.size());
  for (const std::string& text : texts) {
    MIBU_TRY(auto item, parse_cart_item(text));
    items.push_back(std::move(item));
  }
  return items;
}

// A given id is used exactly as typed: repeating an uncertain write must resend the same bytes.
Result<std::string> settle_request_id(const std::optional<std::string>& given,
                                      std::string_view prefix, GatewayContext& ctx) {
  if (given) {
    return *given;
  }
  return generate_request_id(prefix, ctx.host.clock, ctx.host.random);
}

// Sends one idempotent write. Whatever fails from here on (the token, a login, the call or its
// repetition) carries the request id, so the operator can check the cart or resubmit under it.
Status send_write(GatewayContext& ctx, Output& output, std::string path,
                  const std::string& request_id, OrderedJson body, bool no_cart) {
  if (no_cart) {
    // Only ever false: the gateway then skips reloading and re-pricing the whole cart.
    body["includeCart"] = false;
  }
  return write_authenticated(ctx, {HttpMethod::Post, std::move(path), std::move(body), true},
                             {WriteKey::Name::RequestId, request_id}, output);
}

}  // namespace

Status run_cart_list(const CartListArgs& args, GatewayContext& ctx, Output& output) {
  Json body = Json::object();
  if (args.keyword) {
    std::string keyword = trim_copy(*args.keyword);
    if (!keyword.empty()) {
      body["keyword"] = std::move(keyword);
    }
  }
  return print_data(
      call_authenticated(ctx, {HttpMethod::Post, "/open/v1/cart/list", sorted_body(body), false}),
      output);
}

Status run_cart_preview(const CartPreviewArgs& args, GatewayContext& ctx, Output& output) {
  // No local limit on the number of items: the gateway has its own.
  MIBU_TRY(auto items, parse_cart_items(args.items));
  Json list = Json::array();
  for (const CartItemSpec& item : items) {
    list.push_back(Json{{"count", item.count}, {"gId", item.gid}, {"optionId", item.option_id}});
  }
  Json body{{"items", std::move(list)}};
  return print_data(call_authenticated(
                        ctx, {HttpMethod::Post, "/open/v1/cart/preview", sorted_body(body), false}),
                    output);
}

Status run_cart_add(const CartAddArgs& args, GatewayContext& ctx, Output& output) {
  MIBU_TRY(auto request_id, settle_request_id(args.request_id, "cart-add", ctx));
  // CartAddRequest. gId and count are not checked here: the gateway judges them, 0 included.
  OrderedJson body = OrderedJson::object();
  body["requestId"] = request_id;
  body["gId"] = args.gid;
  body["optionId"] = args.option_id;
  body["count"] = args.count;
  return send_write(ctx, output, "/open/v1/cart/add", request_id, std::move(body), args.no_cart);
}

Status run_cart_batch_add(const CartBatchAddArgs& args, GatewayContext& ctx, Output& output) {
  // The items are read first, so a bad item among too many is reported as the bad item.
  MIBU_TRY(auto items, parse_cart_items(args.items));
  MIBU_TRY(auto request_id, settle_request_id(args.request_id, "cart-badd", ctx));
  if (items.empty() || items.size() > kMaxBatchItems) {
    return CliError::invalid("invalid_batch_size", "items 需要 1–50 项");
  }
  // CartBatchAddRequest; each item as gId, optionId, count.
  OrderedJson list = OrderedJson::array();
  for (const CartItemSpec& item : items) {
    OrderedJson entry = OrderedJson::object();
    entry["gId"] = item.gid;
    entry["optionId"] = item.option_id;
    entry["count"] = item.count;
    list.push_back(std::move(entry));
  }
  OrderedJson body = OrderedJson::object();
  body["requestId"] = request_id;
  body["items"] = std::move(list);
  return send_write(ctx, output, "/open/v1/cart/batch-add", request_id, std::move(body),
                    args.no_cart);
}

Status run_cart_update(const CartUpdateArgs& args, GatewayContext& ctx, Output& output) {
  MIBU_TRY(auto request_id, settle_request_id(args.request_id, "cart-upd", ctx));
  // CartUpdateRequest. A count of 0 is how a purchase option is cleared.
  OrderedJson body = OrderedJson::object();
  body["requestId"] = request_id;
  body["itemId"] = args.item_id;
  body["optionId"] = args.option_id;
  body["count"] = args.count;
  return send_write(ctx, output, "/open/v1/cart/update", request_id, std::move(body), args.no_cart);
}

Status run_cart_remove(const CartRemoveArgs& args, GatewayContext& ctx, Output& output) {
  MIBU_TRY(auto request_id, settle_request_id(args.request_id, "cart-rm", ctx));
  // CartRemoveRequest, the item ids as typed and in order.
  OrderedJson body = OrderedJson::object();
  body["requestId"] = request_id;
  body["itemIds"] = args.item_ids;
  return send_write(ctx, output, "/open/v1/cart/remove", request_id, std::move(body), args.no_cart);
}

namespace {

const std::string kNoCartHelp = "跳过响应中整车重载与试算（对应 includeCart=false）";
const std::string kRequestIdHelp =
    "幂等请求号（省略时自动生成；结果不确定时用错误中给出的 requestId 重试）";

// The options every cart write ends with.
void bind_write_options(OptionSink& b, std::optional<std::string>& request_id, bool& no_cart,
                        bool& dry_run) {
  b.text("--request-id", "REQUEST_ID", kRequestIdHelp, request_id);
  b.flag("--no-cart", kNoCartHelp, no_cart);
  bind_dry_run(b, dry_run);
}

}  // namespace

void bind_cart_list(OptionSink& b, CartListArgs& a) {
  b.text("--keyword", "KEYWORD", "按关键词筛选购物车商品", a.keyword);
}

void bind_cart_preview(OptionSink& b, CartPreviewArgs& a) {
  b.required_repeatable("--item", "ITEMS", "预览项，格式 <gId>:<optionId>:<count>（可重复）",
                        a.items);
}

void bind_cart_add(OptionSink& b, CartAddArgs& a) {
  b.required_number("--gid", "GID", "商品 ID（gId）", a.gid);
  b.required_text("--option-id", "OPTION_ID", "购买选项 ID（如 200201-1）", a.option_id);
  b.required_number("--count", "COUNT", "份数", a.count);
  bind_write_options(b, a.request_id, a.no_cart, a.dry_run);
}

void bind_cart_batch_add(OptionSink& b, CartBatchAddArgs& a) {
  b.required_repeatable("--item", "ITEMS",
                        "加购项，格式 <gId>:<optionId>:<count>（可重复，1–50 项）", a.items);
  bind_write_options(b, a.request_id, a.no_cart, a.dry_run);
}

void bind_cart_update(OptionSink& b, CartUpdateArgs& a) {
  b.required_text("--item-id", "ITEM_ID", "购物车项 ID", a.item_id);
  b.required_text("--option-id", "OPTION_ID", "购买选项 ID", a.option_id);
  b.required_number("--count", "COUNT", "新的份数（0 表示清除该购买选项）", a.count);
  bind_write_options(b, a.request_id, a.no_cart, a.dry_run);
}

void bind_cart_remove(OptionSink& b, CartRemoveArgs& a) {
  b.required_repeatable("ITEM_IDS", "ITEM_IDS", "要删除的购物车项 ID（可多个）", a.item_ids);
  bind_write_options(b, a.request_id, a.no_cart, a.dry_run);
}

}  // namespace mibu
