/*
 * Turns goods arguments into gateway requests and prints the data that comes back. Local checks
 * and filter parsing run before the call, so input they reject causes no request. Batch uses
 * call_authenticated, while categories, filters, search and detail use
 * call_optionally_authenticated. Filters and search build the first part of their bodies with one
 * shared helper, which keeps their members and order alike.
 */
#include "catalog/goods_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "auth/token_resolution.hpp"
#include "catalog/catalog_call.hpp"
#include "catalog/filters.hpp"
#include "core/text.hpp"
#include "gateway/gateway_call.hpp"

namespace mibu {

namespace {

// The members that goods filters and goods search share, in their order. Given texts are sent
// as typed, empty ones included.
void add_common_members(OrderedJson& body, const std::optional<std::string>& keyword,
                        const std::optional<std::string>& category_id,
                        const std::optional<FilterMap>& filters,
                        const std::optional<std::string>& supply_type) {
  // The tests are for presence, not content, so an empty keyword is sent as "". The order of these
  // blocks is the member order in the body, because OrderedJson keeps insertion order.
  if (keyword) {
    body["keyword"] = *keyword;
  }
  if (category_id) {
    body["categoryId"] = *category_id;
  }
  // Absent when no --filter was given. A key left without values is still in the map and is sent
  // with an empty array.
  if (filters) {
    body["filters"] = filters_to_json(*filters);
  }
  if (supply_type) {
    body["supplyType"] = *supply_type;
  }
}

}  // namespace

Status run_goods_batch(const GoodsBatchArgs& args, GatewayContext& ctx, Output& output) {
  // Order and repeats are the caller's business; only blank words are dropped.
  std::vector<std::string> ids;
  // For example, " 200201 ", "" and "200201" become two entries, both "200201".
  for (const std::string& id : args.goods_ids) {
    std::string trimmed = trim_copy(id);
    if (!trimmed.empty()) {
      ids.push_back(std::move(trimmed));
    }
  }
  // Checked after trimming, so a list made only of blank words is refused just like an empty one.
  if (ids.empty()) {
    return CliError::invalid("missing_goods_ids", "goodsIds 不能为空");
  }
  Json body{{"goodsIds", std::move(ids)}};
  // A POST that only reads: the last member is false here, while address creation and the cart
  // writes set it to true.
  return print_data(
      call_authenticated(ctx, {HttpMethod::Post, "/open/v1/goods/batch", sorted_body(body), false}),
      output);
}

Status run_goods_categories(const GoodsCategoriesArgs& args, GatewayContext& ctx, Output& output) {
  std::string path = "/open/v1/catalog/categories";
  if (args.parent_id) {
    // A blank parent id asks for the top level.
    std::string parent = trim_copy(*args.parent_id);
    // Trimming precedes encoding, so " 12 " asks for parentId=12 instead of carrying encoded
    // spaces.
    if (!parent.empty()) {
      path += "?parentId=" + encode_query_value(parent);
    }
  }
  return print_data(
      call_optionally_authenticated(ctx, {HttpMethod::Get, path, std::nullopt, false}), output);
}

Status run_goods_filters(const GoodsFiltersArgs& args, GatewayContext& ctx, Output& output) {
  // A filter error returns here, before the body is built or any call is made.
  MIBU_TRY(auto filters, parse_filters(args.filters));
  // GoodsFilterRequest
  OrderedJson body = OrderedJson::object();
  add_common_members(body, args.keyword, args.category_id, filters, args.supply_type);
  return print_data(call_optionally_authenticated(
                        ctx, {HttpMethod::Post, "/open/v1/goods/filters", std::move(body), false}),
                    output);
}

Status run_goods_search(const GoodsSearchArgs& args, GatewayContext& ctx, Output& output) {
  MIBU_TRY(auto filters, parse_filters(args.filters));
  // GoodsSearchRequest: the filter members, then sorting and paging, which the gateway checks.
  OrderedJson body = OrderedJson::object();
  // Must run before sort, page and pageSize are added, or the body's member order would change.
  add_common_members(body, args.keyword, args.category_id, filters, args.supply_type);
  if (args.sort) {
    body["sort"] = *args.sort;
  }
  // Tests whether a page was given, not its value: 0 is sent too.
  if (args.page) {
    body["page"] = *args.page;
  }
  if (args.page_size) {
    body["pageSize"] = *args.page_size;
  }
  return print_data(call_optionally_authenticated(
                        ctx, {HttpMethod::Post, "/open/v1/goods/search", std::move(body), false}),
                    output);
}

Status run_goods_detail(const GoodsDetailArgs& args, GatewayContext& ctx, Output& output) {
  // Zero is also the field's default, so this catches a record that was never filled as well as a
  // typed 0.
  if (args.gid == 0) {
    return CliError::invalid("invalid_gid", "gId 必须为正整数");
  }
  // Decimal digits need no query encoding, unlike the text ids above.
  std::string path = "/open/v1/goods/detail?gId=" + std::to_string(args.gid);
  return print_data(
      call_optionally_authenticated(ctx, {HttpMethod::Get, path, std::nullopt, false}), output);
}

namespace {

// Shared by filters and search, which hand their texts to the same parser and so must describe the
// same syntax.
const std::string kFilterHelp = "属性筛选，格式 key=val1,val2（可重复）";

}  // namespace

void bind_goods_batch(OptionSink& b, GoodsBatchArgs& a) {
  // The lower bound is enforced again in run_goods_batch, since words that are present may still
  // be blank.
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
  // The name has no leading dashes, which makes the keyword a positional word; it stays optional,
  // so a search by filter alone works.
  b.text("KEYWORD", "KEYWORD", "搜索关键词", a.keyword);
  b.text("--category-id", "CATEGORY_ID", "分类 ID", a.category_id);
  b.text("--supply-type", "SUPPLY_TYPE", "供货类型", a.supply_type);
  b.text("--sort", "SORT", "排序方式", a.sort);
  // The field is an optional 32-bit number, so leaving the option out remains distinguishable from
  // typing 0.
  b.number("--page", "PAGE", "页码（从 1 开始）", a.page);
  b.number("--page-size", "PAGE_SIZE", "每页条数", a.page_size);
  b.repeatable("--filter", "FILTERS", kFilterHelp, a.filters);
}

void bind_goods_detail(OptionSink& b, GoodsDetailArgs& a) {
  // Positional and required, so the user types "goods detail 200201".
  b.required_number("GID", "GID", "商品 ID（gId）", a.gid);
}

}  // namespace mibu
