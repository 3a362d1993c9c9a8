#include "orders/order_commands.hpp"

#include <ostream>
#include <string>
#include <utility>

#include "auth/token_resolution.hpp"
#include "core/text.hpp"
#include "orders/list_all.hpp"
#include "orders/list_paging.hpp"
#include "orders/order_request.hpp"
#include "orders/trade_order.hpp"

namespace mibu {

namespace {

// A text key of order get counts only when something is left of it after trimming.
std::optional<std::string> trimmed_key(const std::optional<std::string>& value) {
  if (!value) {
    return std::nullopt;
  }
  std::string text = trim_copy(*value);
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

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
  const std::pair<const char*, std::optional<std::string>> text_keys[] = {
      {"upstreamOrderNo", trimmed_key(args.upstream_order_no)},
      {"topOrderNumber", trimmed_key(args.top_order_number)},
      {"orderNumber", trimmed_key(args.order_number)},
  };
  int given = args.order_id ? 1 : 0;
  std::string query;
  for (const auto& [parameter, value] : text_keys) {
    if (value) {
      ++given;
      query = std::string(parameter) + "=" + encode_query_value(*value);
    }
  }
  if (given == 0) {
    return CliError::invalid(
        "missing_order_key",
        "请传入 --upstream-order-no、--top-order-number、--order-number 或 --order-id 之一");
  }
  if (given > 1) {
    return CliError::invalid(
        "conflicting_order_keys",
        "--upstream-order-no、--top-order-number、--order-number、--order-id 只能四选一传入");
  }
  if (args.order_id) {
    if (*args.order_id == 0) {
      return CliError::invalid("invalid_order_id", "orderId 必须为正整数");
    }
    query = "orderId=" + std::to_string(*args.order_id);
  }
  if (args.include_items) {
    query += *args.include_items ? "&includeItems=true" : "&includeItems=false";
  }

  GatewayRequest call;
  call.method = HttpMethod::Get;
  call.path = "/open/v1/orders/detail?" + query;
  return print_data(call_authenticated(ctx, call), output);
}

Status run_order_list(const OrderListArgs& args, GatewayContext& ctx, Output& output) {
  auto body_for = [&](const std::optional<std::string>& cursor) {
    return list_request_body({{"upstreamOrderNo", args.upstream_order_no},
                              {"topOrderNumber", args.top_order_number},
                              {"orderNumber", args.order_number},
                              {"beginDate", args.begin_date},
                              {"endDate", args.end_date},
                              {"updatedSince", args.updated_since},
                              {"fulfillmentStatus", args.fulfillment_status}},
                             args.include_items, cursor, args.page, args.page_size);
  };
  if (args.all) {
    // Page numbers end at page x pageSize = 5000; the cursor does not.
    return print_every_page(ctx, "/open/v1/orders/list", body_for, args.cursor,
                            ctx.host.stderr_is_terminal, output);
  }
  OrderedJson body = body_for(args.cursor);

  GatewayRequest call;
  call.method = HttpMethod::Post;
  call.path = "/open/v1/orders/list";
  call.body = std::move(body);
  return print_data(call_authenticated(ctx, call), output);
}

}  // namespace mibu
