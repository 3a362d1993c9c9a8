/*
 * Ties command-line options to the argument records: a binder gives the sink an option's name, its
 * help text and the record field that receives the value. The sink method chosen decides whether
 * the option is required, repeatable or a flag. Nothing is checked here: limits and formats named
 * in the help are enforced by the run functions or left to the gateway, so a changed rule needs
 * its help text changed too.
 */
#include "catalog/catalog_args.hpp"

namespace mibu {

namespace {

// These strings are built at program start, so a binder must not run from another file's static
// initializer.
const std::string kNoCartHelp = "跳过响应中整车重载与试算（对应 includeCart=false）";
const std::string kRequestIdHelp =
    "幂等请求号（省略时自动生成；结果不确定时用错误中给出的 requestId 重试）";
const std::string kFilterHelp = "属性筛选，格式 key=val1,val2（可重复）";

}  // namespace

void bind_regions(OptionSink& b, RegionsArgs& a) {
  b.text("--parent-id", "PARENT_ID", "上级区域 ID（省略时查询省份）", a.parent_id);
}

void bind_address_list(OptionSink& b, AddressListArgs& a) {
  // Bound to an optional, so run_address_list can tell a missing id from an explicit 0, which it
  // rejects.
  b.number("--receiving-id", "RECEIVING_ID", "可选：按单个 receivingId 精确查询", a.receiving_id);
  b.flag("--only-usable", "仅返回可直接下单的地址（过滤已停用自提点）", a.only_usable);
}

void bind_address_create(OptionSink& b, AddressCreateArgs& a) {
  b.required_text("--receiving-area", "RECEIVING_AREA",
                  "四级收货区域（英文分号分隔，如 广东省;深圳市;南山区;粤海街道）",
                  a.receiving_area);
  b.required_text("--detail-address", "DETAIL_ADDRESS", "详细地址", a.detail_address);
  b.required_text("--consignee", "CONSIGNEE", "收货人姓名", a.consignee);
  b.required_text("--phone", "PHONE", "收货人联系电话", a.phone);
  b.text("--custom-name", "CUSTOM_NAME", "可选自定义地址标签", a.custom_name);
  b.flag("--default", "是否设为默认收货地址", a.is_default);
}

void bind_goods_batch(OptionSink& b, GoodsBatchArgs& a) {
  // The name has no dashes because the ids are plain words, as in "goods batch 200201 A1001".
  // Locally only an empty list is refused; the upper limit of 200 is not checked by
  // run_goods_batch.
  b.required_repeatable("GOODS_IDS", "GOODS_IDS",
                        "商品 ID 列表（纯数字 gId 或 A 开头 SPU 聚合编码，1–200 项）", a.goods_ids);
}

void bind_goods_categories(OptionSink& b, GoodsCategoriesArgs& a) {
  b.text("--parent-id", "PARENT_ID", "上级分类 ID（省略时查询顶级分类）", a.parent_id);
}

void bind_goods_filters(OptionSink& b, GoodsFiltersArgs& a) {
  b.text("--keyword", "KEYWORD", "搜索关键词", a.keyword);
  b.text("--category-id", "CATEGORY_ID", "分类 ID", a.category_id);
  b.text("--supply-type", "SUPPLY_TYPE", "供货类型", a.supply_type);
  b.repeatable("--filter", "FILTERS", kFilterHelp, a.filters);
}

void bind_goods_search(OptionSink& b, GoodsSearchArgs& a) {
  // A plain word here, but --keyword in goods filters. It is not required, so a search by --filter
  // alone works.
  b.text("KEYWORD", "KEYWORD", "搜索关键词", a.keyword);
  b.text("--category-id", "CATEGORY_ID", "分类 ID", a.category_id);
  b.text("--supply-type", "SUPPLY_TYPE", "供货类型", a.supply_type);
  b.text("--sort", "SORT", "排序方式", a.sort);
  b.number("--page", "PAGE", "页码（从 1 开始）", a.page);
  b.number("--page-size", "PAGE_SIZE", "每页条数", a.page_size);
  b.repeatable("--filter", "FILTERS", kFilterHelp, a.filters);
}

void bind_goods_detail(OptionSink& b, GoodsDetailArgs& a) {
  b.required_number("GID", "GID", "商品 ID（gId）", a.gid);
}

void bind_cart_list(OptionSink& b, CartListArgs& a) {
  b.text("--keyword", "KEYWORD", "按关键词筛选购物车商品", a.keyword);
}

void bind_cart_preview(OptionSink& b, CartPreviewArgs& a) {
  // Items stay raw text; parse_cart_item splits them when the command runs.
  b.required_repeatable("--item", "ITEMS", "预览项，格式 <gId>:<optionId>:<count>（可重复）",
                        a.items);
}

void bind_cart_add(OptionSink& b, CartAddArgs& a) {
  b.required_number("--gid", "GID", "商品 ID（gId）", a.gid);
  b.required_text("--option-id", "OPTION_ID", "购买选项 ID（如 200201-1）", a.option_id);
  b.required_number("--count", "COUNT", "份数", a.count);
  b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
  b.flag("--no-cart", kNoCartHelp, a.no_cart);
}

void bind_cart_batch_add(OptionSink& b, CartBatchAddArgs& a) {
  // run_cart_batch_add enforces the 1 to 50 range, after it has parsed the items.
  b.required_repeatable("--item", "ITEMS",
                        "加购项，格式 <gId>:<optionId>:<count>（可重复，1–50 项）", a.items);
  b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
  b.flag("--no-cart", kNoCartHelp, a.no_cart);
}

void bind_cart_update(OptionSink& b, CartUpdateArgs& a) {
  b.required_text("--item-id", "ITEM_ID", "购物车项 ID", a.item_id);
  b.required_text("--option-id", "OPTION_ID", "购买选项 ID", a.option_id);
  // Required because the field already starts at 0, which clears the option: a forgotten --count
  // would otherwise look like a request to clear.
  b.required_number("--count", "COUNT", "新的份数（0 表示清除该购买选项）", a.count);
  b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
  b.flag("--no-cart", kNoCartHelp, a.no_cart);
}

void bind_cart_remove(OptionSink& b, CartRemoveArgs& a) {
  b.required_repeatable("ITEM_IDS", "ITEM_IDS", "要删除的购物车项 ID（可多个）", a.item_ids);
  b.text("--request-id", "REQUEST_ID", kRequestIdHelp, a.request_id);
  b.flag("--no-cart", kNoCartHelp, a.no_cart);
}

}  // namespace mibu
