/*
 * Declares the command-line options of the order and temp-order commands, tying each option to a
 * field of the command's argument record. The bind functions run before any value is known, so
 * rules across options are handed to the sink as an exclusion or as a check to run later. Apart
 * from these, the limits and choices named in the help texts are not enforced here. The checks
 * hold a reference to the record, which must therefore outlive their use.
 */
#include "orders/order_args.hpp"

namespace mibu {

namespace {

// Shared by both list commands, so their help for --all stays the same.
const std::string kAllHelp =
    "按游标翻到最后一页，每条记录输出为一行紧凑 JSON（NDJSON）；中途失败时给出续传用的 --cursor";

// --all follows the cursor from the first page (or from --cursor) to the last; a page number
// would contradict it.
std::optional<std::string> all_with_page(bool all, bool page) {
  // Returns the message to show, or nothing when the options agree. --all with --cursor passes,
  // since the cursor just sets where the listing starts.
  if (all && page) {
    return std::string(
        "选项 --all 与 --page 不能同时使用（--all 按游标翻页；要从某一页之后开始，请给 --cursor）");
  }
  return std::nullopt;
}

}  // namespace

void bind_create_order(OptionSink& b, CreateOrderArgs& a) {
  // The two Refs are kept only to name the pair to excludes(): a request body can come from a file
  // or from standard input, not both.
  OptionSink::Ref file = b.path("--file", "FILE", "从 JSON 文件读取完整下单请求体", a.file);
  OptionSink::Ref from_stdin =
      b.flag("--stdin", "从标准输入读取完整下单 JSON 请求体", a.from_stdin);
  b.excludes(file, from_stdin);
  // Items stay raw text here; "300101:2.5" is not split into id and quantity by this binding.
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

// Works because PrepareOrderArgs derives from CreateOrderArgs. An option added to
// bind_create_order appears in prepare too.
void bind_prepare_order(OptionSink& b, PrepareOrderArgs& a) {
  bind_create_order(b, a);
}

// Which of the four numbers was given is left for the command to judge from the optionals; no
// exclusion is declared between them.
void bind_order_get(OptionSink& b, OrderGetArgs& a) {
  b.text("--upstream-order-no", "UPSTREAM_ORDER_NO",
         "上游幂等单号（与 --top-order-number / --order-number / --order-id 四选一）",
         a.upstream_order_no);
  b.text("--top-order-number", "TOP_ORDER_NUMBER", "拆单总单编号（如 xszd-...，与其余三项四选一）",
         a.top_order_number);
  b.text("--order-number", "ORDER_NUMBER", "商城正式销售子单编号（如 xsd-...，与其余三项四选一）",
         a.order_number);
  b.number("--order-id", "ORDER_ID", "商城正式销售子单 ID（与其余三项四选一）", a.order_id);
  // Takes a value instead of being a plain flag, so "not given", true and false stay three
  // different states. A flag could not express --include-items false.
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
  // The eight names also appear in the help text above them and in fulfillment_statuses(); a new
  // status has to be added in all three places.
  b.suggest(b.text("--fulfillment-status", "FULFILLMENT_STATUS",
                   "履约状态枚举过滤（PENDING_SORTING / SORTING / READY_TO_SHIP / SHIPPED / "
                   "DELIVERED / PICKED_UP / TRANSFERRING / TRANSFER_COMPLETED）",
                   a.fulfillment_status),
            {"PENDING_SORTING", "SORTING", "READY_TO_SHIP", "SHIPPED", "DELIVERED", "PICKED_UP",
             "TRANSFERRING", "TRANSFER_COMPLETED"});
  b.flag("--include-items", "返回每个履约子单的商品明细（默认 false）", a.include_items);
  b.text("--cursor", "CURSOR", "游标翻页令牌（与 --page 互斥）", a.cursor);
  b.number("--page", "PAGE", "页码（从 1 开始，page * pageSize <= 5000）", a.page);
  b.number("--page-size", "PAGE_SIZE", "每页条数（1-100）", a.page_size);
  b.flag("--all", kAllHelp, a.all);
  // Captures the record by reference because its fields are still unset at this point. It looks at
  // whether a page was given, not at its value, so --all with --page 1 is refused as well.
  b.check([&a] { return all_with_page(a.all, a.page.has_value()); });
}

void bind_temp_order_list(OptionSink& b, TempOrderListArgs& a) {
  // The defaults named in these help texts are not filled in here: without the option the field
  // stays empty.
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
  // The same rule as for order list, again evaluated on the record after the options have been
  // read.
  b.check([&a] { return all_with_page(a.all, a.page.has_value()); });
}

// As in order get, the choice between the two keys appears in the help text alone, and
// --include-items keeps its unset state.
void bind_temp_order_get(OptionSink& b, TempOrderGetArgs& a) {
  b.number("--id", "ID", "临时单 ID（与 --number 二选一）", a.id);
  b.text("--number", "NUMBER", "临时单编号（lsd-...，与 --id 二选一）", a.number);
  b.boolean_value("--include-items", "INCLUDE_ITEMS", "是否返回商品明细（detail 默认 true）",
                  a.include_items);
}

}  // namespace mibu
