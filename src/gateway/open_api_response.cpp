#include "gateway/open_api_response.hpp"

namespace mibu {

namespace {

using Kind = JsonDocument::Kind;

Result<OpenApiResponse, std::string> not_an_envelope(std::string error) {
  return error;
}

// An optional string member: absent gives the empty text, any other type is a fault.
std::optional<std::string> read_text_member(const JsonDocument& doc, const char* name,
                                            std::string& out) {
  auto node = doc.find(doc.root(), name);
  if (!node) {
    out.clear();
    return std::nullopt;
  }
  // A null fails here too, unlike requestId and data, where null counts as absent.
  if (doc.kind(*node) != Kind::String) {
    return std::string(name) + " is not a string";
  }
  out = std::string(doc.string(*node));
  return std::nullopt;
}

}  // namespace

Result<OpenApiResponse, std::string> read_open_api_response(std::string body,
                                                            const TypedData* typed) {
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
  auto parsed = JsonDocument::parse(std::move(body), options);
  if (!parsed.ok()) {
    return not_an_envelope(parsed.error().reason);
  }
  auto doc = std::make_shared<const JsonDocument>(std::move(parsed.value()));
  if (!doc->is_object(doc->root())) {
    return not_an_envelope("the body is not a JSON object");
  }

  OpenApiResponse envelope;
  auto success = doc->find(doc->root(), "success");
  if (!success) {
    return not_an_envelope("success is missing");
  }
  if (doc->kind(*success) != Kind::True && doc->kind(*success) != Kind::False) {
    return not_an_envelope("success is not a boolean");
  }
  envelope.success = doc->kind(*success) == Kind::True;
  if (auto fault = read_text_member(*doc, "code", envelope.code)) {
    return not_an_envelope(*fault);
  }
  if (auto fault = read_text_member(*doc, "message", envelope.message)) {
    return not_an_envelope(*fault);
  }
  if (auto node = doc->find(doc->root(), "requestId"); node && doc->kind(*node) != Kind::Null) {
    if (doc->kind(*node) != Kind::String) {
      return not_an_envelope("requestId is neither a string nor null");
    }
    envelope.request_id = std::string(doc->string(*node));
  }
  if (auto node = doc->find(doc->root(), "data"); node && doc->kind(*node) != Kind::Null) {
    if (typed != nullptr && typed->check) {
      if (auto fault = typed->check(JsonValue(doc, *node))) {
        return not_an_envelope("data: " + *fault);
      }
    }
    envelope.data = JsonValue(doc, *node);
  }
  return envelope;
}

}  // namespace mibu
