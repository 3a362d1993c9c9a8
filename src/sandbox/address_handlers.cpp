// Regions (anonymous) and the account's receiving addresses.

#include "core/text.hpp"
#include "sandbox/body_fields.hpp"
#include "sandbox/catalog.hpp"
#include "sandbox/handlers.hpp"

namespace mibu::sandbox {

namespace {

// An empty parent_id is written as null. hasChildren is not stored on the region: it comes from a
// child lookup each time one is rendered.
OrderedJson region_json(const Region& region) {
  OrderedJson json = OrderedJson::object();
  json["regionId"] = region.id;
  json["name"] = region.name;
  json["level"] = region.level;
  json["parentId"] =
      region.parent_id.empty() ? OrderedJson(nullptr) : OrderedJson(region.parent_id);
  json["hasChildren"] = !region_children(region.id).empty();
  return json;
}

// Reads region_ids by position, province first and street fourth, so an address must hold at least
// four ids before it gets here. handle_address_create fills them in the order of the resolved
// path.
OrderedJson address_json(const Address& address) {
  OrderedJson json = OrderedJson::object();
  json["receivingId"] = address.receiving_id;
  json["receivingArea"] = address.receiving_area;
  json["provinceId"] = address.region_ids[0];
  json["cityId"] = address.region_ids[1];
  json["districtId"] = address.region_ids[2];
  json["streetId"] = address.region_ids[3];
  json["detailAddress"] = address.detail_address;
  json["consignee"] = address.consignee;
  json["phone"] = address.phone;
  json["customName"] = or_null(address.custom_name);
  json["isDefault"] = address.is_default;
  json["usable"] = address.usable;
  json["addressType"] = address.type;
  return json;
}

// Counts bytes, 5 and 20 included, and puts no rule on where the separators stand: "010-1234"
// passes with 8, "1234" fails with 4. The create handler trims the text first, so outer spaces do
// not count towards the length.
bool is_phone(std::string_view phone) {
  if (phone.size() < 5 || phone.size() > 20) {
    return false;
  }
  for (char c : phone) {
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == ' ')) {
      return false;
    }
  }
  return true;
}

// An absent parameter gives the fallback, while a present one must be exactly "true" or "false":
// "TRUE", "1" and an empty value are errors. A repeated parameter fails earlier, in request.param.
ApiResult<bool> flag_param(const ApiRequest& request, const std::string& name, bool fallback) {
  MIBU_TRY(auto value, request.param(name));
  if (!value) {
    return fallback;
  }
  if (*value == "true" || *value == "false") {
    return *value == "true";
  }
  return invalid_argument(name + " 只能为 true 或 false");
}

}  // namespace

// An absent and an empty parentId are treated alike: both skip the existence check and list the
// children of the empty parent. A known region without children answers an empty array, not an
// error.
ApiResult<OrderedJson> handle_regions(SandboxContext&, const ApiRequest& request) {
  MIBU_TRY(auto parent, request.param("parentId"));
  std::string parent_id = parent.value_or("");
  if (!parent_id.empty() && find_region(parent_id) == nullptr) {
    return not_found("区域不存在：" + parent_id);
  }
  OrderedJson list = OrderedJson::array();
  for (const Region* region : region_children(parent_id)) {
    list.push_back(region_json(*region));
  }
  return list;
}

ApiResult<OrderedJson> handle_address_list(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto receiving_id_text, request.param("receivingId"));
  std::optional<std::uint64_t> receiving_id;
  if (receiving_id_text) {
    // Text that parse_u64 does not accept and the value 0 end in the same error, so past this
    // point a set receiving_id is positive.
    receiving_id = parse_u64(*receiving_id_text);
    if (!receiving_id || *receiving_id == 0) {
      return invalid_argument("receivingId 必须为正整数");
    }
  }
  MIBU_TRY(auto only_usable, flag_param(request, "onlyUsable", false));

  // Held until the return, because account refers into the shared state while the list is built.
  // request.account must be set and name an existing account; at() throws on an unknown key.
  std::lock_guard lock(context.state.mutex);
  const AccountData& account = context.state.accounts.at(*request.account);
  OrderedJson list = OrderedJson::array();
  bool found = false;
  for (const Address& address : account.addresses) {
    if (receiving_id && address.receiving_id != *receiving_id) {
      continue;
    }
    // Set before the usable filter, so an address that exists but is unusable gives an empty list
    // under onlyUsable=true, while an id the account does not have gives NOT_FOUND.
    found = true;
    if (only_usable && !address.usable) {
      continue;
    }
    list.push_back(address_json(address));
  }
  if (receiving_id && !found) {
    return not_found("收货地址不存在：" + std::to_string(*receiving_id));
  }
  return list;
}

ApiResult<OrderedJson> handle_address_create(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  Address address;
  for (auto [key, target] :
       {std::pair{"receivingArea", &address.receiving_area},
        std::pair{"detailAddress", &address.detail_address},
        std::pair{"consignee", &address.consignee}, std::pair{"phone", &address.phone}}) {
    // The four required texts are stored trimmed, and one made of blanks counts as missing. The
    // first one at fault, in the order listed, decides the error.
    MIBU_TRY(auto value, fields.text(key));
    if (!value || trim(*value).empty()) {
      return param_missing(std::string(key) + " 不能为空");
    }
    *target = trim_copy(*value);
  }
  MIBU_TRY(auto custom_name, fields.text("customName"));
  MIBU_TRY(auto is_default, fields.boolean("isDefault"));
  MIBU_TRY_STATUS(fields.only_known());
  MIBU_TRY(auto path, resolve_receiving_area(address.receiving_area));
  if (!is_phone(address.phone)) {
    return invalid_argument("phone 格式非法：" + address.phone);
  }
  // The gateway keeps the canonical form of the area, whatever spacing was sent.
  address.receiving_area.clear();
  // Joins the names with ";" and no leading separator, so a path of A, B, C, D becomes "A;B;C;D".
  // The ids are added in the same pass, which keeps them in the order address_json expects.
  for (const Region* region : path) {
    address.receiving_area += (address.receiving_area.empty() ? "" : ";") + region->name;
    address.region_ids.push_back(region->id);
  }
  address.custom_name = custom_name;
  address.is_default = is_default.value_or(false);
  address.usable = true;
  address.type = "DELIVERY";

  // Taken after all the checks, so a refused request uses up no id and leaves the current default
  // alone. The id counter belongs to the whole state, not to one account.
  std::lock_guard lock(context.state.mutex);
  AccountData& account = context.state.accounts.at(*request.account);
  address.receiving_id = context.state.next_receiving_id++;
  // Clearing the other defaults and adding the new address happen under one lock, so a reader
  // holding that lock does not see the account between the two steps.
  if (address.is_default) {
    for (Address& other : account.addresses) {
      other.is_default = false;
    }
  }
  account.addresses.push_back(address);
  return address_json(address);
}

}  // namespace mibu::sandbox
