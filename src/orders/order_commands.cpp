/*
 * Binds the options of the order commands to argument structs and runs create, get and list from
 * those structs. A bind function stores references to the struct's fields, the option values
 * arrive through them, and the matching run function then reads the struct. Create either hands
 * over to the batch runner or builds one request locally and posts it under a single
 * upstreamOrderNo. Get and list just describe their endpoint, keys and error messages;
 * print_looked_up and print_list do the call and the printing.
 */
#include "orders/order_commands.hpp"

#include <ostream>
#include <string>
#include <utility>

#include "auth/token_resolution.hpp"
#include "gateway/dry_run.hpp"
#include "orders/fulfillment_statuses.hpp"
#include "orders/list_paging.hpp"
#include "orders/order_batch.hpp"
#include "orders/order_queries.hpp"
#include "orders/order_request.hpp"
#include "orders/trade_order.hpp"

namespace mibu {

namespace {

// Structured output gets the whole order as one JSON value. Otherwise trade_order_text hands over
// the text piece by piece, and the Status of each print goes back to it through the callback.
Status print_created_order(const TradeOrder& order, Output& output) {
  if (output.structured()) {
    return print_json(trade_order_json(order), output);
  }
  return trade_order_text(order,
                          [&output](std::string_view piece) { return print_text(piece, output); });
}

}  // namespace

// With --batch the single-order path below is skipped entirely: the orders come from the lines of
// the file, so no request is built from the other options here.
Status run_order_create(const CreateOrderArgs& args, GatewayContext& ctx, Output& output) {
  if (args.batch) {
    return run_order_create_batch(args, ctx, output);
  }
  // Nothing is sent, and nobody logs in, before the order has been built and validated.
  auto prepared = prepare_order_request(args, ctx.host);
  // Past this test prepared holds a request, which is what makes the dereference below valid.
  if (!prepared) {
    return std::move(prepared).error();
  }
  // A reference into prepared, which lives until the function returns. Reading the number relies
  // on prepare_order_request leaving upstreamOrderNo set whenever it succeeds, whether the user
  // gave it or it was generated.
  const CreateOrderRequest& request = *prepared;
  // The one number of this submission: the same for the first call, for the call repeated
  // after a re-login, and on any error, so that a retry can reuse it instead of ordering twice.
  const std::string number = *request.upstreamOrderNo;

  // The number goes along as a write key beside the body, so the write can be identified without
  // reading the body again. The reader turns the response into the TradeOrder that the last
  // callback prints.
  return write_authenticated_as(
      ctx, {HttpMethod::Post, "/open/v1/orders", order_wire_body(request), true},
      {WriteKey::Name::UpstreamOrderNo, number}, trade_order_reader(),
      [&output](const TradeOrder& order) { return print_created_order(order, output); });
}

// The three text keys and the numeric id are alternatives, and print_looked_up gets one error for
// each way the choice can go wrong: no key, more than one, or an id that is not positive. For
// example, --order-number together with --order-id is a conflicting_order_keys case.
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

// print_list gets a builder instead of a finished body, because each page needs a body with its
// own cursor while the filters stay the same.
Status run_order_list(const OrderListArgs& args, GatewayContext& ctx, Output& output) {
  // With --all, page numbers end at page x pageSize = 5000; the cursor does not.
  return print_list(
      ctx, "/open/v1/orders/list",
      [&](const std::optional<std::string>& cursor) {
        // The cursor here is the lambda's parameter, not args.cursor, which goes to print_list
        // separately. Using args.cursor in its place would request the same page again and again
        // under --all.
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

namespace {

// The options of one order, shared by order create and order prepare.
void bind_order_fields(OptionSink& b, CreateOrderArgs& a) {
  // The two Refs are kept just to declare the exclusion below: both options supply a complete
  // request body, so they cannot be combined.
  OptionSink::Ref file = b.path("--file", "FILE", "从 JSON 文件读取完整下单请求体", a.file);
  OptionSink::Ref from_stdin =
      b.flag("--stdin", "从标准输入读取完整下单 JSON 请求体", a.from_stdin);
  b.excludes(file, from_stdin);
  // Repeating the option adds items instead of replacing the previous one: --item 200201:10 --item
  // 300101:2.5 gives two, the second with a fractional quantity.
  b.repeatable(
      "--item", "ITEMS",
      "下单商品项，格式为 <gId>:<quantity>（可重复，例如 --item 200201:10 --item 300101:2.5）",
      a.items);
  b.number("--receiving-id", "RECEIVING_ID", "已有收货地址 ID", a.receiving_id);
  b.text("--receiving-area", "RECEIVING_AREA",
         "四级收货区域，英文分号分隔（如 广东省;深圳市;南山区;粤海街道）", a.receiving_area);
  b.text("--detail-address", "DETAIL_ADDRESS", "详细收货地址", a.detail_address);
  b.text("--consignee", "CONSIGNEE", "收货人姓名", a.consignee);
  b.text("--phone", "PHONE", "收货人联系电话", a.phone);
  b.text("--remark", "REMARK", "订单备注", a.remark);
  b.text("--upstream-order-no", "UPSTREAM_ORDER_NO",
         "上游幂等单号（8–128 位；省略时由 SDK 自动生成并在输出中返回）", a.upstream_order_no);
}

// Create and prepare share the field but not the rule for a line without upstreamOrderNo: create
// requires the number, prepare generates it. Hence the help text is a parameter.
void bind_batch(OptionSink& b, CreateOrderArgs& a, const char* help) {
  b.path("--batch", "FILE", help, a.batch);
}

}  // namespace

void bind_create_order(OptionSink& b, CreateOrderArgs& a) {
  bind_order_fields(b, a);
  bind_batch(b, a,
             "批量下单：从 NDJSON 文件（- 为标准输入）逐行读取完整订单，每行必须带 "
             "upstreamOrderNo；每行输出一行 JSON 结果，顺序与输入相同");
  // The value is just stored here. The range is enforced by batch_options_fault in the check
  // below, which refuses 0 or 33, for instance.
  b.number("--parallel", "K", "批量下单时同时进行的请求数（1-32，默认 4；仅与 --batch 同用）",
           a.parallel);
  b.flag("--check-existing",
         "批量下单时先按 upstreamOrderNo 查单，每行结果多一个 existing（true：订单此前已存在，"
         "仍提交一次由网关核对内容；false：本次新建）；仅与 --batch 同用",
         a.check_existing);
  bind_dry_run(b, a.dry_run);
  // After every option, so that it sees their values.
  b.check([&a] { return batch_options_fault(a); });
}

// Takes the same struct as create but does not offer --parallel, --check-existing or --dry-run, so
// those fields keep their defaults when batch_options_fault looks at them.
void bind_prepare_order(OptionSink& b, CreateOrderArgs& a) {
  bind_order_fields(b, a);
  bind_batch(b, a,
             "批量补号：逐行输出 NDJSON 文件（- 为标准输入）中的订单，为没有 upstreamOrderNo "
             "的行补上生成的单号，其余行原样输出");
  b.check([&a] { return batch_options_fault(a); });
}

// No exclusion is declared between the four keys here; run_order_get supplies the errors for a
// missing or conflicting key.
void bind_order_get(OptionSink& b, OrderGetArgs& a) {
  b.text("--upstream-order-no", "UPSTREAM_ORDER_NO",
         "上游幂等单号（与 --top-order-number / --order-number / --order-id 四选一）",
         a.upstream_order_no);
  b.text("--top-order-number", "TOP_ORDER_NUMBER", "拆单总单编号（如 xszd-...，与其余三项四选一）",
         a.top_order_number);
  b.text("--order-number", "ORDER_NUMBER", "商城正式销售子单编号（如 xsd-...，与其余三项四选一）",
         a.order_number);
  b.number("--order-id", "ORDER_ID", "商城正式销售子单 ID（与其余三项四选一）", a.order_id);
  // Takes an explicit value because the detail endpoint includes items by default, so the useful
  // setting is false, which a plain flag could not express.
  b.boolean_value("--include-items", "INCLUDE_ITEMS",
                  "是否返回商品明细（detail 默认 true，传 --include-items false 可省略）",
                  a.include_items);
}

void bind_order_list(OptionSink& b, OrderListArgs& a) {
  b.text("--upstream-order-no", "UPSTREAM_ORDER_NO", "按上游幂等单号过滤", a.upstream_order_no);
  b.text("--top-order-number", "TOP_ORDER_NUMBER", "按拆单总单编号过滤", a.top_order_number);
  b.text("--order-number", "ORDER_NUMBER", "按商城正式销售子单号过滤", a.order_number);
  b.text("--begin-date", "BEGIN_DATE", "开始日期（YYYY-MM-DD，北京时间）", a.begin_date);
  b.text("--end-date", "END_DATE", "结束日期（YYYY-MM-DD，北京时间）", a.end_date);
  b.text("--updated-since", "UPDATED_SINCE",
         "增量同步起始时间（YYYY-MM-DD HH:mm:ss 或 YYYY-MM-DD）", a.updated_since);
  // The Ref returned by text lets suggest attach the known statuses to this option; the value
  // itself is still stored as text.
  b.suggest(b.text("--fulfillment-status", "FULFILLMENT_STATUS",
                   "履约状态枚举过滤（PENDING_SORTING / SORTING / READY_TO_SHIP / SHIPPED / "
                   "DELIVERED / PICKED_UP / TRANSFERRING / TRANSFER_COMPLETED）",
                   a.fulfillment_status),
            fulfillment_statuses());
  b.flag("--include-items", "返回每个履约子单的商品明细（默认 false）", a.include_items);
  b.text("--cursor", "CURSOR", "游标翻页令牌（与 --page 互斥）", a.cursor);
  // The limit applies to the product: with --page-size 100 the last reachable page is 50.
  b.number("--page", "PAGE", "页码（从 1 开始，page * pageSize <= 5000）", a.page);
  b.number("--page-size", "PAGE_SIZE", "每页条数（1-100）", a.page_size);
  b.flag("--all", kAllHelp, a.all);
  // Just the presence of --page is passed on, so even --page 1 counts as given.
  b.check([&a] { return all_with_page(a.all, a.page.has_value()); });
}

}  // namespace mibu
