#include <array>
#include <limits>
#include <span>
#include <string>

#include "core/text.hpp"
#include "orders/order_request.hpp"

namespace mibu {

namespace {

CliError invalid_order_json(std::string_view detail) {
  return CliError::invalid("invalid_order_json", "下单 JSON 格式错误：" + std::string(detail));
}

// A member of a document record: its camelCase name and, for some, a snake_case alias.
struct FieldName {
  std::string_view name;
  std::string_view alias;  // empty when the field has none
};

constexpr std::array<FieldName, 8> kOrderFields{{
    {"items", ""},
    {"receivingId", "receiving_id"},
    {"receivingArea", "receiving_area"},
    {"detailAddress", "detail_address"},
    {"consignee", ""},
    {"phone", ""},
    {"remark", ""},
    {"upstreamOrderNo", "upstream_order_no"},
}};

constexpr std::array<FieldName, 2> kItemFields{{{"gId", "g_id"}, {"quantity", ""}}};

// The platform chooses the carrier itself; a document that tries to choose one is refused as a
// whole, whatever the key holds.
constexpr std::array<std::string_view, 4> kLogisticsKeys{"logisticsService", "logistics_service",
                                                         "logisticsId", "logistics_id"};

// Where a fault sits, for the reader's details.
std::string where(std::string_view path) {
  return path.empty() ? "the top level" : std::string(path);
}

std::string field_path(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : std::string(parent) + "." + std::string(name);
}

std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean true" : "boolean false";
    case Json::value_t::number_integer:
      return "integer " + std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return "integer " + std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return "number " + format_double(value.get<double>());
    case Json::value_t::string: {
      auto text = dump_json(value, JsonLayout::Compact);
      return "string " + (text ? *text : std::string("\"\""));
    }
    case Json::value_t::array:
      return "an array";
    default:
      return "an object";
  }
}

CliError invalid_type(std::string_view path, std::string_view expected, const Json& found) {
  return invalid_order_json("invalid type at " + where(path) + ": expected " +
                            std::string(expected) + ", found " + describe_value(found));
}

std::string list_names(std::span<const FieldName> fields, bool with_aliases) {
  std::string out;
  for (const FieldName& field : fields) {
    for (std::string_view name : {field.name, with_aliases ? field.alias : std::string_view()}) {
      if (!name.empty()) {
        out += out.empty() ? "`" : ", `";
        out += name;
        out += '`';
      }
    }
  }
  return out;
}

// The value of every field of an object record (null pointer when the key is missing). Unknown
// names and a field given under both of its names are faults.
Result<std::vector<const Json*>> collect_fields(const Json& object,
                                                std::span<const FieldName> fields,
                                                std::string_view path) {
  std::vector<const Json*> values(fields.size(), nullptr);
  for (const auto& [key, value] : object.items()) {
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (key == fields[i].name || (!fields[i].alias.empty() && key == fields[i].alias)) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) {
      return invalid_order_json("unknown field `" + key + "` at " + where(path) +
                                ", expected one of " + list_names(fields, true));
    }
    if (values[index] != nullptr) {
      return invalid_order_json("duplicate field `" + std::string(fields[index].name) + "` at " +
                                where(path) + " (given as both `" +
                                std::string(fields[index].name) + "` and `" +
                                std::string(fields[index].alias) + "`)");
    }
    values[index] = &value;
  }
  return values;
}

// An object record's fields, or the values of its array form (exactly one per field).
Result<std::vector<const Json*>> record_fields(const Json& value, std::span<const FieldName> fields,
                                               std::string_view path, std::string_view expected) {
  if (value.is_object()) {
    return collect_fields(value, fields, path);
  }
  if (value.is_array()) {
    if (value.size() != fields.size()) {
      return invalid_order_json("invalid length " + std::to_string(value.size()) + " at " +
                                where(path) + ", expected " + std::string(expected) +
                                " or an array of " + std::to_string(fields.size()) + " values (" +
                                list_names(fields, false) + ")");
    }
    std::vector<const Json*> values;
    for (const Json& element : value) {
      values.push_back(&element);
    }
    return values;
  }
  return invalid_type(path, expected, value);
}

bool is_absent(const Json* value) {
  return value == nullptr || value->is_null();
}

Status read_optional_text(const Json* value, std::string_view path,
                          std::optional<std::string>& out) {
  if (is_absent(value)) {
    return {};
  }
  if (!value->is_string()) {
    return invalid_type(path, "a string", *value);
  }
  out = value->get<std::string>();
  return {};
}

Status read_receiving_id(const Json* value, std::string_view path,
                         std::optional<std::int64_t>& out) {
  if (is_absent(value)) {
    return {};
  }
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(value->get<std::uint64_t>());
    return {};
  }
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    out = value->get<std::int64_t>();
    return {};
  }
  return invalid_type(path, "an integer without fraction or exponent in the signed 64-bit range",
                      *value);
}

Result<OrderItemInput> read_item(const Json& value, std::string_view path) {
  auto fields = record_fields(value, kItemFields, path, "an item object");
  if (!fields) {
    return std::move(fields).error();
  }
  const Json* g_id = (*fields)[0];
  const Json* quantity = (*fields)[1];
  OrderItemInput item;
  if (g_id == nullptr) {
    return invalid_order_json("missing field `gId` at " + where(path));
  }
  if (!g_id->is_number_unsigned()) {
    return invalid_type(field_path(path, "gId"),
                        "a non-negative integer without fraction or exponent in the unsigned "
                        "64-bit range",
                        *g_id);
  }
  item.gId = g_id->get<std::uint64_t>();
  if (quantity == nullptr) {
    return invalid_order_json("missing field `quantity` at " + where(path));
  }
  auto text = quantity_from_json(*quantity);
  if (!text) {
    return std::move(text).error();
  }
  item.quantity = std::move(text).value();
  return item;
}

Result<std::vector<OrderItemInput>> read_items(const Json* value) {
  if (value == nullptr) {
    return invalid_order_json("missing field `items` at the top level");
  }
  if (!value->is_array()) {
    return invalid_type("items", "an array of items", *value);
  }
  std::vector<OrderItemInput> items;
  for (std::size_t i = 0; i < value->size(); ++i) {
    auto item = read_item((*value)[i], "items[" + std::to_string(i) + "]");
    if (!item) {
      return std::move(item).error();
    }
    items.push_back(std::move(item).value());
  }
  return items;
}

}  // namespace

Result<std::string> quantity_from_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return trim_copy(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return std::to_string(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return format_double(value.get<double>());
    default:
      return invalid_order_json("quantity 必须为数字或十进制数字字符串");
  }
}

Result<CreateOrderRequest> parse_order_document(std::string_view text) {
  JsonReadResult read = read_json(text);
  if (!read.ok()) {
    return invalid_order_json(*read.error);
  }
  const Json& document = read.value;
  if (document.is_object()) {
    for (std::string_view key : kLogisticsKeys) {
      if (document.contains(key)) {
        return CliError::invalid("INVALID_ARGUMENT",
                                 "开放平台下单不支持自定义物流参数，系统默认使用Mibu配送");
      }
    }
  }
  auto fields = record_fields(document, kOrderFields, "", "an order object");
  if (!fields) {
    return std::move(fields).error();
  }
  const std::vector<const Json*>& f = *fields;

  CreateOrderRequest request;
  auto items = read_items(f[0]);
  if (!items) {
    return std::move(items).error();
  }
  request.items = std::move(items).value();
  Status status = read_receiving_id(f[1], "receivingId", request.receivingId);
  // The text fields in declaration order, so the first fault reported is the first field's.
  std::optional<std::string>* texts[] = {&request.receivingArea, &request.detailAddress,
                                         &request.consignee,     &request.phone,
                                         &request.remark,        &request.upstreamOrderNo};
  for (std::size_t i = 0; i < std::size(texts) && status; ++i) {
    status = read_optional_text(f[i + 2], kOrderFields[i + 2].name, *texts[i]);
  }
  if (!status) {
    return std::move(status).error();
  }
  return request;
}

}  // namespace mibu
