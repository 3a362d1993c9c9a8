#include "catalog/address_commands.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "auth/token_resolution.hpp"
#include "catalog/catalog_call.hpp"
#include "core/text.hpp"
#include "gateway/dry_run.hpp"
#include "gateway/gateway_call.hpp"

namespace mibu {

namespace {

constexpr char kRegionsPath[] = "/open/v1/regions";
constexpr char kAddressesPath[] = "/open/v1/addresses";
constexpr std::size_t kReceivingAreaLevels = 4;

// Province, city, district and street: blank pieces between the semicolons are tolerated and
// not counted, but exactly four named levels must remain.
bool has_four_levels(std::string_view area) {
  std::size_t named = 0;
  while (true) {
    std::size_t semicolon = area.find(';');
    if (!trim(area.substr(0, semicolon)).empty()) {
      ++named;
    }
    if (semicolon == std::string_view::npos) {
      break;
    }
    area.remove_prefix(semicolon + 1);
  }
  return named == kReceivingAreaLevels;
}

}  // namespace

Status run_address_regions(const RegionsArgs& args, GatewayContext& ctx, Output& output) {
  std::string path = kRegionsPath;
  if (args.parent_id) {
    // Used as typed: an empty parent id still asks with an empty value.
    path += "?parentId=" + encode_query_value(*args.parent_id);
  }
  // The region tree is public: never a token, whatever session or --token there is.
  return print_data(call_gateway(ctx, {HttpMethod::Get, path, std::nullopt, false}, std::nullopt),
                    output);
}

Status run_address_list(const AddressListArgs& args, GatewayContext& ctx, Output& output) {
  if (args.receiving_id && *args.receiving_id == 0) {
    return CliError::invalid("invalid_receiving_id", "receivingId 必须为正整数");
  }
  std::vector<std::string> query;
  if (args.receiving_id) {
    query.push_back("receivingId=" + std::to_string(*args.receiving_id));
  }
  if (args.only_usable) {
    query.emplace_back("onlyUsable=true");
  }
  std::string path = kAddressesPath;
  for (std::size_t i = 0; i < query.size(); ++i) {
    path += (i == 0 ? "?" : "&") + query[i];
  }
  return print_data(call_authenticated(ctx, {HttpMethod::Get, path, std::nullopt, false}), output);
}

Status run_address_create(const AddressCreateArgs& args, GatewayContext& ctx, Output& output) {
  if (!has_four_levels(args.receiving_area)) {
    return CliError::invalid(
        "invalid_receiving_area",
        "receivingArea 必须是英文分号分隔的四级非空区域（如 广东省;深圳市;南山区;粤海街道）");
  }
  // CreateAddressRequest, members in this order; nothing is trimmed, the gateway decides.
  OrderedJson body = OrderedJson::object();
  body["receivingArea"] = args.receiving_area;
  body["detailAddress"] = args.detail_address;
  body["consignee"] = args.consignee;
  body["phone"] = args.phone;
  if (args.custom_name) {
    body["customName"] = *args.custom_name;
  }
  body["isDefault"] = args.is_default;
  // A write without an idempotency key: an uncertain failure gets the generic hint.
  return write_authenticated(ctx, {HttpMethod::Post, kAddressesPath, std::move(body), true}, {},
                             output);
}

void bind_regions(OptionSink& b, RegionsArgs& a) {
  b.text("--parent-id", "PARENT_ID", "上级区域 ID（省略时查询省份）", a.parent_id);
}

void bind_address_list(OptionSink& b, AddressListArgs& a) {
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
  bind_dry_run(b, a.dry_run);
}

}  // namespace mibu
