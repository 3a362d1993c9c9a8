/*
 * Connects the two temp-order subcommands to the gateway. The bind functions let the option sink
 * write into an argument struct; the run functions then turn that struct into requests by handing
 * a path, JSON member names and error texts to the shared helpers print_list and print_looked_up.
 * The argument struct is what ties the two halves together, so it has to be filled before a run
 * function reads it.
 */
#include "orders/temp_order_commands.hpp"

#include <string>

#include "orders/list_paging.hpp"
#include "orders/order_queries.hpp"

namespace mibu {

// The lambda builds the body from whatever cursor print_list passes in, and the filters stay the
// same from call to call. It captures args by reference, which works because args outlives this
// call.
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

void bind_temp_order_list(OptionSink& b, TempOrderListArgs& a) {
  b.suggest(b.text("--type", "TEMP_ORDER_TYPE",
                   "临时单类型：ONLINE_UNPAID（线上未支付）/ OFFLINE_PENDING_AUDIT（线下待审核）/ "
                   "ALL（默认）",
                   a.temp_order_type),
            {"ONLINE_UNPAID", "OFFLINE_PENDING_AUDIT", "ALL"});
  b.suggest(b.text("--status", "STATUS", "状态筛选：ACTIVE（默认）/ CLOSED / ALL", a.status),
            {"ACTIVE", "CLOSED", "ALL"});
  b.text("--begin-date", "BEGIN_DATE", "开始日期（YYYY-MM-DD）", a.begin_date);
  b.text("--end-date", "END_DATE", "结束日期（YYYY-MM-DD）", a.end_date);
  b.flag("--include-items", "返回商品明细（默认 false）", a.include_items);
  b.text("--cursor", "CURSOR", "游标翻页令牌（与 --page 互斥）", a.cursor);
  b.number("--page", "PAGE", "页码（从 1 开始）", a.page);
  b.number("--page-size", "PAGE_SIZE", "每页条数（1-100）", a.page_size);
  b.flag("--all", kAllHelp, a.all);
  // The check captures a by reference, so the struct must live until the check has run. It passes
  // on whether --page was given, not its value.
  b.check([&a] { return all_with_page(a.all, a.page.has_value()); });
}

void bind_temp_order_get(OptionSink& b, TempOrderGetArgs& a) {
  b.number("--id", "ID", "临时单 ID（与 --number 二选一）", a.id);
  b.text("--number", "NUMBER", "临时单编号（lsd-...，与 --id 二选一）", a.number);
  // Takes a written value instead of being a bare flag because the detail defaults to true:
  // "--include-items false" must be expressible, and an omitted option leaves the optional empty.
  b.boolean_value("--include-items", "INCLUDE_ITEMS", "是否返回商品明细（detail 默认 true）",
                  a.include_items);
}

}  // namespace mibu
