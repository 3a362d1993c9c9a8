#include "gateway/mall_json_result.hpp"

#include <limits>
#include <memory>
#include <utility>

namespace mibu {

namespace {

Result<MallJsonResult, std::string> not_an_envelope(std::string error) {
  return error;
}

}  // namespace

Result<MallJsonResult, std::string> read_mall_json_result(std::string body) {
  JsonReadOptions options;
  options.duplicate_is_error = [](const JsonPath& path) { return path.empty(); };
  // The body moves into the parsed document: a large answer is held once, and data stays in it.
  auto read = JsonDocument::parse(std::move(body), options);
  if (!read.ok()) {
    return not_an_envelope(read.error().reason);
  }
  auto document = std::make_shared<const JsonDocument>(std::move(read.value()));
  const JsonValue root(document, document->root());
  if (!root.is_object()) {
    return not_an_envelope("the body is not a JSON object");
  }

  MallJsonResult result;
  auto code = root.find("code");
  if (!code) {
    return not_an_envelope("code is missing");
  }
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  std::optional<std::int64_t> value = code->int64();
  if (!value || *value < kMin || *value > kMax) {
    return not_an_envelope("code is not a signed 32-bit integer");
  }
  result.code = static_cast<std::int32_t>(*value);

  if (auto it = root.find("errMsg"); it && !it->is_null()) {
    if (!it->is_string()) {
      return not_an_envelope("errMsg is neither a string nor null");
    }
    result.err_msg = std::string(it->string());
  }
  if (auto it = root.find("data"); it && !it->is_null()) {
    result.data = std::move(*it);
  }
  return result;
}

}  // namespace mibu
