#include "auth/session_file.hpp"

#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/json.hpp"

namespace mibu {

namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson encode_session(const PartnerSession& s) {
  OrderedJson j = OrderedJson::object();
  j["base_url"] = s.base_url;
  j["account"] = s.account;
  j["token"] = s.token;
  j["user_id"] = or_null(s.user_id);
  j["channel"] = or_null(s.channel);
  j["token_version"] = or_null(s.token_version);
  j["idle_timeout_seconds"] = or_null(s.idle_timeout_seconds);
  j["absolute_expires_at_ms"] = or_null(s.absolute_expires_at_ms);
  j["updated_at_unix"] = s.updated_at_unix;
  return j;
}

// ---- Decoding ------------------------------------------------------------------------------

using Fault = std::optional<std::string>;

std::string describe_value(const Json& value) {
  if (value.is_number()) {
    auto text = dump_json(value, JsonLayout::Compact);
    return "number " + (text ? *text : std::string("?"));
  }
  return value.type_name();
}

Fault wrong_type(const JsonPath& path, const char* expected, const Json& found) {
  return "invalid type at " + describe_json_path(path) + ": expected " + expected + ", found " +
         describe_value(found);
}

template <class Int>
std::optional<Int> as_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (std::in_range<Int>(u)) {
      return static_cast<Int>(u);
    }
  } else if (value.is_number_integer()) {
    auto i = value.get<std::int64_t>();
    if (std::in_range<Int>(i)) {
      return static_cast<Int>(i);
    }
  }
  return std::nullopt;
}

template <class Int>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<Int, std::uint32_t>) {
    return "an unsigned 32-bit integer";
  } else if constexpr (std::is_same_v<Int, std::int32_t>) {
    return "a signed 32-bit integer";
  } else {
    static_assert(std::is_same_v<Int, std::int64_t>);
    return "a signed 64-bit integer";
  }
}

// Reads the members of one object; the first fault found is kept and ends further reading.
class ObjectReader {
 public:
  ObjectReader(const Json& object, JsonPath path) : object_(object), path_(std::move(path)) {}

  template <class Int>
  void integer(const char* name, Int& out) {
    if (const Json* v = required(name)) {
      assign_integer(name, *v, out);
    }
  }
  template <class Int>
  void integer(const char* name, std::optional<Int>& out) {
    if (const Json* v = optional(name)) {
      Int value{};
      if (assign_integer(name, *v, value)) {
        out = value;
      }
    }
  }
  void text(const char* name, std::string& out) {
    if (const Json* v = required(name)) {
      assign_text(name, *v, out);
    }
  }
  void text(const char* name, std::optional<std::string>& out) {
    if (const Json* v = optional(name)) {
      std::string value;
      if (assign_text(name, *v, value)) {
        out = std::move(value);
      }
    }
  }
  const Json* object(const char* name) {
    const Json* v = required(name);
    if (v != nullptr && !v->is_object()) {
      fault_ = wrong_type(member_path(name), "an object", *v);
      return nullptr;
    }
    return v;
  }

  Fault& fault() { return fault_; }

 private:
  // A required member may not be missing; null is then a value of the wrong type.
  const Json* required(const char* name) {
    if (fault_) {
      return nullptr;
    }
    auto it = object_.find(name);
    if (it == object_.end()) {
      fault_ =
          "missing member \"" + std::string(name) + "\" in object at " + describe_json_path(path_);
      return nullptr;
    }
    return &*it;
  }
  // An optional member that is missing or null is absent.
  const Json* optional(const char* name) {
    if (fault_) {
      return nullptr;
    }
    auto it = object_.find(name);
    if (it == object_.end() || it->is_null()) {
      return nullptr;
    }
    return &*it;
  }

  template <class Int>
  bool assign_integer(const char* name, const Json& v, Int& out) {
    auto value = as_integer<Int>(v);
    if (!value) {
      fault_ = wrong_type(member_path(name), integer_name<Int>(), v);
      return false;
    }
    out = *value;
    return true;
  }
  bool assign_text(const char* name, const Json& v, std::string& out) {
    if (!v.is_string()) {
      fault_ = wrong_type(member_path(name), "a string", v);
      return false;
    }
    out = v.get<std::string>();
    return true;
  }

  JsonPath member_path(const char* name) const {
    JsonPath path = path_;
    path.emplace_back(name);
    return path;
  }

  const Json& object_;
  JsonPath path_;
  Fault fault_;
};

Fault decode_session(const Json& value, const JsonPath& path, PartnerSession& out) {
  if (!value.is_object()) {
    return wrong_type(path, "an object", value);
  }
  ObjectReader r(value, path);
  r.text("base_url", out.base_url);
  r.text("account", out.account);
  r.text("token", out.token);
  r.integer("user_id", out.user_id);
  r.text("channel", out.channel);
  r.integer("token_version", out.token_version);
  r.integer("idle_timeout_seconds", out.idle_timeout_seconds);
  r.integer("absolute_expires_at_ms", out.absolute_expires_at_ms);
  r.integer("updated_at_unix", out.updated_at_unix);
  return std::move(r.fault());
}

}  // namespace

Result<std::string> encode_session_file(const SessionStoreFile& store) {
  OrderedJson sessions = OrderedJson::object();
  for (const auto& [key, session] : store.sessions) {
    sessions[key] = encode_session(session);
  }
  OrderedJson root = OrderedJson::object();
  root["version"] = store.version;
  root["sessions"] = std::move(sessions);
  std::string text;
  if (auto fault = write_json(root, JsonLayout::Pretty, text)) {
    return CliError::storage("序列化会话文件失败：" + *fault);
  }
  return text;
}

SessionFileDecode decode_session_file(std::string_view text) {
  SessionFileDecode result;
  JsonReadOptions options;
  // Only the session map may repeat a name (the later entry wins); every other repetition,
  // including one inside a session, makes the file unreadable.
  options.duplicate_is_error = [](const JsonPath& object_path) {
    return object_path != JsonPath{"sessions"};
  };
  JsonReadResult read = read_json(text, options);
  if (!read.ok()) {
    result.error = std::move(read.error);
    return result;
  }
  const Json& root = read.value;
  if (!root.is_object()) {
    result.error = wrong_type({}, "an object", root);
    return result;
  }
  ObjectReader r(root, {});
  r.integer("version", result.store.version);
  const Json* sessions = r.object("sessions");
  if (r.fault()) {
    result.error = std::move(r.fault());
    return result;
  }
  for (const auto& [key, value] : sessions->items()) {
    PartnerSession session;
    if (Fault fault = decode_session(value, {"sessions", key}, session)) {
      result.error = std::move(fault);
      return result;
    }
    result.store.sessions.emplace(key, std::move(session));
  }
  return result;
}

}  // namespace mibu
