#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "core/json_document.hpp"
#include "core/text.hpp"
#include "orders/order_request.hpp"

namespace mibu {

namespace {

using NodeId = JsonDocument::NodeId;
using Kind = JsonDocument::Kind;

constexpr NodeId kMissing = std::numeric_limits<NodeId>::max();

constexpr char kQuantityType[] = "quantity 必须为数字或十进制数字字符串";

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

// "items[7]", built only when a fault needs it: a large order has a million items.
std::string item_path(std::uint32_t index) {
  std::string path = "items[";
  path += std::to_string(index);
  path += ']';
  return path;
}

// A value as the details show it. Numbers appear as written, so that -0 is not shown as 0.
std::string describe_value(const JsonDocument& doc, NodeId value) {
  switch (doc.kind(value)) {
    case Kind::Null:
      return "null";
    case Kind::False:
      return "boolean false";
    case Kind::True:
      return "boolean true";
    case Kind::Integer:
    case Kind::Unsigned:
      return "integer " + std::string(doc.number_text(value));
    case Kind::Float:
      return "number " + format_double(doc.to_json(value).get<double>());
    case Kind::String: {
      std::string text = "string ";
      append_json_string(doc.string(value), text);
      return text;
    }
    case Kind::Array:
      return "an array";
    case Kind::Object:
      break;
  }
  return "an object";
}

CliError invalid_type(std::string_view path, std::string_view expected, const JsonDocument& doc,
                      NodeId found) {
  return invalid_order_json("invalid type at " + where(path) + ": expected " +
                            std::string(expected) + ", found " + describe_value(doc, found));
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

// The value of every field of an object record (kMissing when the key is missing). A name given
// twice, an unknown name and a field given under both of its names are faults. `path()` names the
// record; `json_path` is how the duplicate-key detail names the object (path() when empty).
template <std::size_t N, class Path>
Result<std::array<NodeId, N>> collect_fields(const JsonDocument& doc, NodeId object,
                                             const std::array<FieldName, N>& fields,
                                             const Path& path, std::string_view json_path) {
  if (auto repeated = doc.repeated_name(object)) {
    return invalid_order_json("duplicate key \"" + std::string(*repeated) + "\" in object at " +
                              (json_path.empty() ? path() : std::string(json_path)));
  }
  std::array<NodeId, N> values;
  values.fill(kMissing);
  NodeId name = object + 1;
  for (std::uint32_t member = 0; member < doc.size(object); ++member, name = doc.next(name)) {
    std::string_view key = doc.string(name);
    std::size_t index = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (key == fields[i].name || (!fields[i].alias.empty() && key == fields[i].alias)) {
        index = i;
        break;
      }
    }
    if (index == fields.size()) {
      return invalid_order_json("unknown field `" + std::string(key) + "` at " + where(path()) +
                                ", expected one of " + list_names(fields, true));
    }
    if (values[index] != kMissing) {
      return invalid_order_json("duplicate field `" + std::string(fields[index].name) + "` at " +
                                where(path()) + " (given as both `" +
                                std::string(fields[index].name) + "` and `" +
                                std::string(fields[index].alias) + "`)");
    }
    values[index] = name + 1;
  }
  return values;
}

// An object record's fields, or the values of its array form (exactly one per field).
template <std::size_t N, class Path>
Result<std::array<NodeId, N>> record_fields(const JsonDocument& doc, NodeId value,
                                            const std::array<FieldName, N>& fields,
                                            const Path& path, std::string_view json_path,
                                            std::string_view expected) {
  if (doc.is_object(value)) {
    return collect_fields(doc, value, fields, path, json_path);
  }
  if (doc.is_array(value)) {
    if (doc.size(value) != fields.size()) {
      return invalid_order_json("invalid length " + std::to_string(doc.size(value)) + " at " +
                                where(path()) + ", expected " + std::string(expected) +
                                " or an array of " + std::to_string(fields.size()) + " values (" +
                                list_names(fields, false) + ")");
    }
    std::array<NodeId, N> values;
    NodeId element = value + 1;
    for (std::size_t i = 0; i < N; ++i, element = doc.next(element)) {
      values[i] = element;
    }
    return values;
  }
  return invalid_type(path(), expected, doc, value);
}

bool is_absent(const JsonDocument& doc, NodeId value) {
  return value == kMissing || doc.kind(value) == Kind::Null;
}

Status read_optional_text(const JsonDocument& doc, NodeId value, std::string_view path,
                          std::optional<std::string>& out) {
  if (is_absent(doc, value)) {
    return {};
  }
  if (doc.kind(value) != Kind::String) {
    return invalid_type(path, "a string", doc, value);
  }
  out = std::string(doc.string(value));
  return {};
}

template <class T>
T number_of(const JsonDocument& doc, NodeId value) {
  std::string_view text = doc.number_text(value);
  T number{};
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

Status read_receiving_id(const JsonDocument& doc, NodeId value, std::string_view path,
                         std::optional<std::int64_t>& out) {
  if (is_absent(doc, value)) {
    return {};
  }
  // The reader makes a number without fraction or exponent Unsigned when it fits 64 bits
  // unsigned, Integer when it is negative and fits signed.
  if (doc.kind(value) == Kind::Unsigned) {
    auto number = number_of<std::uint64_t>(doc, value);
    if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(number);
      return {};
    }
  } else if (doc.kind(value) == Kind::Integer) {
    out = number_of<std::int64_t>(doc, value);
    return {};
  }
  return invalid_type(path, "an integer without fraction or exponent in the signed 64-bit range",
                      doc, value);
}

// A JSON number literal as sign, significant digits (no leading or trailing zeros) and the
// power of ten of the last of them: two literals have the same value when these are equal.
struct DecimalValue {
  bool negative = false;
  std::string digits;  // empty for zero
  long long exponent = 0;

  bool operator==(const DecimalValue&) const = default;
};

DecimalValue decimal_value(std::string_view literal) {
  DecimalValue value;
  std::size_t i = 0;
  if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) {
    value.negative = literal[i] == '-';
    ++i;
  }
  long long fraction_digits = 0;
  bool point = false;
  for (; i < literal.size(); ++i) {
    char c = literal[i];
    if (c == '.') {
      point = true;
    } else if (c >= '0' && c <= '9') {
      if (!(value.digits.empty() && c == '0')) {
        value.digits += c;
      }
      fraction_digits += point ? 1 : 0;
    } else {
      break;  // 'e' or 'E'
    }
  }
  long long exponent = 0;
  if (i < literal.size()) {
    std::string_view digits = literal.substr(i + 1);
    if (!digits.empty() && digits.front() == '+') {
      digits.remove_prefix(1);
    }
    // An exponent too large for this is far outside what a double keeps anyway.
    std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  }
  value.exponent = exponent - fraction_digits;
  while (!value.digits.empty() && value.digits.back() == '0') {
    value.digits.pop_back();
    ++value.exponent;
  }
  if (value.digits.empty()) {
    return DecimalValue{};  // zero, whatever its sign and spelling
  }
  return value;
}

// quantity_from_json on the document's value, without a detour through a Json value for the
// two forms almost every item uses. A number whose text would not keep its value (more digits
// than a double holds, as in 123456789.123456789) is refused rather than sent changed.
Result<std::string> quantity_text(const JsonDocument& doc, NodeId value) {
  switch (doc.kind(value)) {
    case Kind::String:
      return trim_copy(doc.string(value));
    case Kind::Unsigned:
      return std::string(doc.number_text(value));  // digits only, as JSON writes them
    case Kind::Array:
    case Kind::Object:
      return invalid_order_json(kQuantityType);
    default: {
      MIBU_TRY(std::string text, quantity_from_json(doc.to_json(value)));
      std::string_view literal = doc.number_text(value);
      if (decimal_value(literal) != decimal_value(text)) {
        return invalid_order_json(concat({"quantity ", literal, " 的数值无法精确保留（将变为 ",
                                          text, "），请写成字符串，如 \"", literal, "\""}));
      }
      return text;
    }
  }
}

Result<OrderItemInput> read_item(const JsonDocument& doc, NodeId value, std::uint32_t index) {
  auto path = [index] { return item_path(index); };
  MIBU_TRY(auto fields, record_fields(doc, value, kItemFields, path, "", "an item object"));
  const NodeId g_id = fields[0];
  const NodeId quantity = fields[1];
  OrderItemInput item;
  if (g_id == kMissing) {
    return invalid_order_json("missing field `gId` at " + path());
  }
  if (doc.kind(g_id) != Kind::Unsigned) {
    return invalid_type(field_path(path(), "gId"),
                        "a non-negative integer without fraction or exponent in the unsigned "
                        "64-bit range",
                        doc, g_id);
  }
  item.gId = number_of<std::uint64_t>(doc, g_id);
  if (quantity == kMissing) {
    return invalid_order_json("missing field `quantity` at " + path());
  }
  MIBU_TRY(item.quantity, quantity_text(doc, quantity));
  return item;
}

// The items of the document, read one at a time as the reader hands them over and kept packed:
// the goods id's eight bytes, the quantity's length in four and its text, about half the size
// of the document's own text and a third of the items' final list. The list is made once the
// text is gone, at its exact size. Only the first fault counts; from then on nothing is kept.
class ItemCollector {
 public:
  void add(const JsonDocument& doc, NodeId element, std::uint32_t index) {
    if (fault_) {
      return;
    }
    auto item = read_item(doc, element, index);
    if (!item) {
      fault_ = std::move(item).error();
      packed_ = std::string();
      return;
    }
    auto length = static_cast<std::uint32_t>(item->quantity.size());
    char head[sizeof item->gId + sizeof length];
    std::memcpy(head, &item->gId, sizeof item->gId);
    std::memcpy(head + sizeof item->gId, &length, sizeof length);
    packed_.append(head, sizeof head);
    packed_ += item->quantity;
    ++count_;
  }

  std::optional<CliError>& fault() { return fault_; }

  std::vector<OrderItemInput> unpack() {
    std::vector<OrderItemInput> items;
    items.reserve(count_);
    std::size_t at = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      OrderItemInput& item = items.emplace_back();
      std::uint32_t length = 0;
      std::memcpy(&item.gId, packed_.data() + at, sizeof item.gId);
      std::memcpy(&length, packed_.data() + at + sizeof item.gId, sizeof length);
      at += sizeof item.gId + sizeof length;
      item.quantity.assign(packed_, at, length);
      at += length;
    }
    packed_ = std::string();
    count_ = 0;
    return items;
  }

 private:
  std::string packed_;
  std::size_t count_ = 0;
  std::optional<CliError> fault_;
};

// The document's faults in the order they are reported: the JSON itself, then a logistics key,
// then the fields of the top level, then the items in order, then the other fields in order.
Result<CreateOrderRequest> read_document(const JsonDocument& doc, ItemCollector& collected) {
  NodeId root = doc.root();
  if (doc.is_object(root)) {
    for (std::string_view key : kLogisticsKeys) {
      if (doc.find(root, key)) {
        return CliError::invalid("INVALID_ARGUMENT",
                                 "开放平台下单不支持自定义物流参数，系统默认使用Mibu配送");
      }
    }
  }
  auto top = [] { return std::string(); };
  MIBU_TRY(auto fields, record_fields(doc, root, kOrderFields, top, "$", "an order object"));
  const std::array<NodeId, kOrderFields.size()>& f = fields;
  if (f[0] == kMissing) {
    return invalid_order_json("missing field `items` at the top level");
  }
  // An items array is the one the reader streamed; anything else is refused here.
  if (!doc.is_array(f[0])) {
    return invalid_type("items", "an array of items", doc, f[0]);
  }
  if (collected.fault()) {
    return std::move(*collected.fault());
  }

  CreateOrderRequest request;
  Status status = read_receiving_id(doc, f[1], "receivingId", request.receivingId);
  // The text fields in declaration order, so the first fault reported is the first field's.
  std::optional<std::string>* texts[] = {&request.receivingArea, &request.detailAddress,
                                         &request.consignee,     &request.phone,
                                         &request.remark,        &request.upstreamOrderNo};
  for (std::size_t i = 0; i < std::size(texts) && status; ++i) {
    status = read_optional_text(doc, f[i + 2], kOrderFields[i + 2].name, *texts[i]);
  }
  MIBU_TRY_STATUS(std::move(status));
  return request;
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
      return invalid_order_json(kQuantityType);
  }
}

// The document is read in one pass that keeps only its top level: the items are read and packed
// as they arrive, and the text is gone before they are unpacked, so a document of a million
// items needs about as much memory as the final list of items plus the text.
Result<CreateOrderRequest> parse_order_document(std::string text) {
  ItemCollector collected;
  auto request = [&]() -> Result<CreateOrderRequest> {
    JsonReadOptions options;
    // A key given twice is a fault of the record, reported after the logistics keys; meanwhile
    // the reader lets the later member win.
    options.duplicate_is_error = [](const JsonPath&) { return false; };
    JsonDocument::StreamedArray items;
    items.select = [](const JsonPath& path) {
      return path == JsonPath{"items"} || path == JsonPath{"[0]"};
    };
    items.element = [&collected](const JsonDocument& doc, NodeId element, std::uint32_t index) {
      collected.add(doc, element, index);
    };
    auto parsed = JsonDocument::parse(std::move(text), options, items);
    if (!parsed.ok()) {
      return invalid_order_json(parsed.error().reason);
    }
    return read_document(parsed.value(), collected);
  }();  // the document, and with it the text, is released here
  if (request) {
    request->items = collected.unpack();
  }
  return request;
}

}  // namespace mibu
