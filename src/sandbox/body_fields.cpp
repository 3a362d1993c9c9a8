/*
 * Reads a request body or a nested object member by member, giving each value in an exact type or
 * a refusal that names the field. The typed getters go through member(), which notes the key in
 * read_ and treats null as absent. A caller therefore reads the members it knows first and calls
 * only_known() last, since a key not read by then is refused. content_without() gives the text by
 * which two writes are compared.
 */
#include "sandbox/body_fields.hpp"

#include <limits>

namespace mibu::sandbox {

namespace {

Json without_nulls(const Json& value) {
  if (value.is_object()) {
    Json result = Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!it->is_null()) {
        result[it.key()] = without_nulls(*it);
      }
    }
    return result;
  }
  if (value.is_array()) {
    Json result = Json::array();
    for (const Json& element : value) {
      // Null elements stay in an array, since dropping them would shift the others:
      // [1,null,{"a":null}] becomes [1,null,{}].
      result.push_back(without_nulls(element));
    }
    return result;
  }
  return value;
}

}  // namespace

ApiResult<BodyFields> BodyFields::parse(std::string_view body) {
  auto parsed = read_json(body);
  if (!parsed.ok()) {
    return invalid_argument("请求体不是合法的 JSON：" + parsed.error().reason);
  }
  return of(parsed.value(), "");
}

ApiResult<BodyFields> BodyFields::of(const Json& value, std::string where) {
  // The getters look members up without a check of their own, so no BodyFields is built over
  // anything but an object.
  if (!value.is_object()) {
    return invalid_argument(where.empty() ? std::string("请求体必须为 JSON 对象")
                                          : where + " 必须为 JSON 对象");
  }
  return BodyFields(value, std::move(where));
}

bool BodyFields::has(const std::string& key) const {
  auto it = value_.find(key);
  return it != value_.end() && !it->is_null();
}

const Json* BodyFields::member(const std::string& key) {
  // Noted whatever the look-up finds, so a known member that holds null is not refused by
  // only_known().
  read_.insert(key);
  auto it = value_.find(key);
  return it == value_.end() || it->is_null() ? nullptr : &*it;
}

std::string BodyFields::name(const std::string& key) const {
  return where_.empty() ? key : where_ + "." + key;
}

ApiError BodyFields::wrong_type(const std::string& key, const char* expected) const {
  return invalid_argument("字段 " + name(key) + " 必须为" + expected);
}

ApiResult<std::optional<std::string>> BodyFields::text(const std::string& key) {
  const Json* value = member(key);
  if (value == nullptr) {
    return std::optional<std::string>();
  }
  if (!value->is_string()) {
    return wrong_type(key, "字符串");
  }
  return std::optional<std::string>(value->get<std::string>());
}

ApiResult<std::optional<std::uint64_t>> BodyFields::u64(const std::string& key) {
  const Json* value = member(key);
  if (value == nullptr) {
    return std::optional<std::uint64_t>();
  }
  // Nothing is converted: -1, 5.0 and "5" are all refused.
  if (!value->is_number_unsigned()) {
    return wrong_type(key, "非负整数");
  }
  return std::optional<std::uint64_t>(value->get<std::uint64_t>());
}

ApiResult<std::optional<std::int64_t>> BodyFields::i64(const std::string& key) {
  const Json* value = member(key);
  if (value == nullptr) {
    return std::optional<std::int64_t>();
  }
  if (value->is_number_unsigned()) {
    auto unsigned_value = value->get<std::uint64_t>();
    // A value above 9,223,372,036,854,775,807 does not fit the signed type, so it is refused
    // before the cast.
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return wrong_type(key, "64 位整数");
    }
    return std::optional<std::int64_t>(static_cast<std::int64_t>(unsigned_value));
  }
  if (!value->is_number_integer()) {
    return wrong_type(key, "整数");
  }
  return std::optional<std::int64_t>(value->get<std::int64_t>());
}

ApiResult<std::optional<bool>> BodyFields::boolean(const std::string& key) {
  const Json* value = member(key);
  if (value == nullptr) {
    return std::optional<bool>();
  }
  if (!value->is_boolean()) {
    return wrong_type(key, "布尔值");
  }
  return std::optional<bool>(value->get<bool>());
}

ApiResult<std::optional<Json>> BodyFields::array(const std::string& key) {
  const Json* value = member(key);
  if (value == nullptr) {
    return std::optional<Json>();
  }
  if (!value->is_array()) {
    return wrong_type(key, "数组");
  }
  return std::optional<Json>(*value);
}

ApiResult<std::optional<Json>> BodyFields::object(const std::string& key) {
  const Json* value = member(key);
  if (value == nullptr) {
    return std::optional<Json>();
  }
  if (!value->is_object()) {
    return wrong_type(key, " JSON 对象");
  }
  return std::optional<Json>(*value);
}

ApiStatus BodyFields::only_known() const {
  for (auto it = value_.begin(); it != value_.end(); ++it) {
    // The keys come from the object itself, so an unknown member is refused even when it holds
    // null.
    if (read_.count(it.key()) == 0) {
      return invalid_argument("不支持的字段：" + name(it.key()));
    }
  }
  return {};
}

std::string BodyFields::content_without(std::initializer_list<std::string_view> ignored) const {
  Json content = without_nulls(value_);
  for (std::string_view key : ignored) {
    // Only top-level members are dropped; one of the same name inside an item still counts as
    // content.
    content.erase(std::string(key));
  }
  // A parsed body holds valid UTF-8 and finite numbers only, so this cannot fail.
  return dump_json(content, JsonLayout::Compact).value();
}

}  // namespace mibu::sandbox
