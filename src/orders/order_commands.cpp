#include "orders/order_commands.hpp"

#include <ostream>
#include <string>
#include <utility>

#include "auth/token_resolution.hpp"
#include "orders/list_paging.hpp"
#include "orders/order_queries.hpp"
#include "orders/order_request.hpp"
#include "orders/trade_order.hpp"

namespace mibu {

namespace {

Status print_created_order(const TradeOrder& order, Output& output) {
  if (output.json) {
    return print_json(trade_order_json(order), output);
  }
  return trade_order_text(order,
                          [&output](std::string_view piece) { return print_text(piece, output); });
}

}  // namespace

Status run_order_create(const CreateOrderArgs& args, GatewayContext& ctx, Output& output) {
  // Nothing is sent, and nobody logs in, before the order has been built and validated.
  auto prepared = prepare_order_request(args, ctx.host);
  if (!prepared) {
    return std::move(prepared).error();
  }
  const CreateOrderRequest& request = *prepared;
  // The one number of this submission: the same for the first call, for the call repeated
  // after a re-login, and on any error, so that a retry can reuse it instead of ordering twice.
  const std::string number = *request.upstreamOrderNo;

  return write_authenticated_as(
      ctx, {HttpMethod::Post, "/open/v1/orders", order_wire_body(request), true},
      {WriteKey::Name::UpstreamOrderNo, number}, trade_order_reader(),
      [&output](const TradeOrder& order) { return print_created_order(order, output); });
}

Status run_order_get(const OrderGetArgs& args, GatewayContext& ctx, Output& output) {
  return print_looked_up(
      ctx,
      {"/open/v1/orders/detail",
       {{"upstreamOrderNo", args.upstream_order_no},
        {"topOrderNumber", args.top_order_number},
        {"orderNumber", args.order_number}},
       "orderId",
       args.order_id,
       {"missing_order_key",
        "请传入 --upstream-order-no、--top-order-number、--order-number 或 --order-id 之一"},
       {"conflicting_order_keys",
        "--upstream-order-no、--top-order-number、--order-number、--order-id 只能四选一传入"},
       {"invalid_order_id", "orderId 必须为正整数"}},
      args.include_items, output);
}

Status run_order_list(const OrderListArgs& args, GatewayContext& ctx, Output& output) {
  // With --all, page numbers end at page x pageSize = 5000; the cursor does not.
  return print_list(
      ctx, "/open/v1/orders/list",
      [&](const std::optional<std::string>& cursor) {
        return list_request_body({{"upstreamOrderNo", args.upstream_order_no},
                                  {"topOrderNumber", args.top_order_number},
                                  {"orderNumber", args.order_number},
                                  {"beginDate", args.begin_date},
                                  {"endDate", args.end_date},
                                  {"updatedSince", args.updated_since},
                                  {"fulfillmentStatus", args.fulfillment_status}},
                                 args.include_items, cursor, args.page, args.page_size);
      },
      args.cursor, args.all, output);
}

}  // namespace mibu
