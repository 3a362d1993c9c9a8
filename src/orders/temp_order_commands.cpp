#include "orders/temp_order_commands.hpp"

#include <string>

#include "orders/list_paging.hpp"
#include "orders/order_queries.hpp"

namespace mibu {

Status run_temp_order_list(const TempOrderListArgs& args, GatewayContext& ctx, Output& output) {
  return print_list(
      ctx, "/open/v1/temporary-orders/list",
      [&](const std::optional<std::string>& cursor) {
        return list_request_body({{"tempOrderType", args.temp_order_type},
                                  {"status", args.status},
                                  {"beginDate", args.begin_date},
                                  {"endDate", args.end_date}},
                                 args.include_items, cursor, args.page, args.page_size);
      },
      args.cursor, args.all, output);
}

Status run_temp_order_get(const TempOrderGetArgs& args, GatewayContext& ctx, Output& output) {
  return print_looked_up(ctx,
                         {"/open/v1/temporary-orders/detail",
                          {{"temporaryOrderNumber", args.number}},
                          "temporaryOrderId",
                          args.id,
                          {"missing_temporary_order_key", "请传入 --id 或 --number 之一"},
                          {"conflicting_temporary_order_keys", "--id 与 --number 只能二选一传入"},
                          {"invalid_temporary_order_id", "temporaryOrderId 必须为正整数"}},
                         args.include_items, output);
}

}  // namespace mibu
