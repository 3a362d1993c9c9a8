#include "gateway/open_api_response.hpp"

namespace mibu {

namespace {

OpenApiRead not_an_envelope(std::string error) {
  return OpenApiRead{std::nullopt, std::move(error)};
}

// An optional string member: absent gives the fallback, any other type is a fault.
std::optional<std::string> read_text_member(const Json& object, const char* name,
                                            std::string& out) {
  auto it = object.find(name);
  if (it == object.end()) {
    out.clear();
    return std::nullopt;
  }
  if (!it->is_string()) {
    return std::string(name) + " is not a string";
  }
  out = it->get<std::string>();
  return std::nullopt;
}

}  // namespace

OpenApiRead read_open_api_response(std::string_view body, const TypedData* typed) {
  JsonReadOptions options;
  options.duplicate_is_error = [typed](const JsonPath& path) {
    if (path.empty()) {
      return true;  // the envelope's own members
    }
    if (path.front() != "data" || typed == nullptr || !typed->duplicate_is_error) {
      return false;
    }
    return typed->duplicate_is_error(JsonPath(path.begin() + 1, path.end()));
  };
  JsonReadResult read = read_json(body, options);
  if (!read.ok()) {
    return not_an_envelope(*read.error);
  }
  const Json& root = read.value;
  if (!root.is_object()) {
    return not_an_envelope("the body is not a JSON object");
  }

  OpenApiResponse envelope;
  auto success = root.find("success");
  if (success == root.end()) {
    return not_an_envelope("success is missing");
  }
  if (!success->is_boolean()) {
    return not_an_envelope("success is not a boolean");
  }
  envelope.success = success->get<bool>();
  if (auto fault = read_text_member(root, "code", envelope.code)) {
    return not_an_envelope(*fault);
  }
  if (auto fault = read_text_member(root, "message", envelope.message)) {
    return not_an_envelope(*fault);
  }
  if (auto it = root.find("requestId"); it != root.end() && !it->is_null()) {
    if (!it->is_string()) {
      return not_an_envelope("requestId is neither a string nor null");
    }
    envelope.request_id = it->get<std::string>();
  }
  if (auto it = root.find("data"); it != root.end() && !it->is_null()) {
    if (typed != nullptr && typed->check) {
      if (auto fault = typed->check(*it)) {
        return not_an_envelope("data: " + *fault);
      }
    }
    envelope.data = *it;
  }
  return OpenApiRead{std::move(envelope), {}};
}

}  // namespace mibu
