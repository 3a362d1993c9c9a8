// The login-service envelope reader on arbitrary bodies. Properties:
// - it agrees with a plain reading of the body as a JSON tree: code present and a signed 32-bit
//   integer, errMsg a string or null, data any value with null as absent; a repeated member is
//   refused at the envelope level only;
// - the data it hands out equals the tree's data and prints.
#include <limits>

#include "auth/login_service.hpp"
#include "support/fuzz_support.hpp"

namespace {

using mibu::Json;

std::optional<std::int32_t> as_int32(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(u);
    }
  } else if (value.is_number_integer()) {
    auto i = value.get<std::int64_t>();
    if (i >= std::numeric_limits<std::int32_t>::min() &&
        i <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(i);
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(mibu::fuzz::as_text(data, size));
  auto read = mibu::read_mall_json_result(body);

  mibu::JsonReadOptions options;
  options.duplicate_is_error = [](const mibu::JsonPath& path) { return path.empty(); };
  auto tree = mibu::read_json(body, options);
  std::optional<mibu::MallJsonResult> expected;
  std::optional<Json> expected_data;
  if (tree.ok() && tree.value().is_object()) {
    const Json& root = tree.value();
    auto code = root.find("code");
    auto err_msg = root.find("errMsg");
    auto payload = root.find("data");
    std::optional<std::int32_t> code_value;
    if (code != root.end()) {
      code_value = as_int32(*code);
    }
    bool err_msg_ok = err_msg == root.end() || err_msg->is_null() || err_msg->is_string();
    if (code_value && err_msg_ok) {
      expected.emplace();
      expected->code = *code_value;
      if (err_msg != root.end() && err_msg->is_string()) {
        expected->err_msg = err_msg->get<std::string>();
      }
      if (payload != root.end() && !payload->is_null()) {
        expected_data = *payload;
      }
    }
  }
  FUZZ_CHECK(read.ok() == expected.has_value(), body + "\n" + (read ? "" : read.error()));
  if (!read) {
    FUZZ_CHECK(!read.error().empty(), body);
    return 0;
  }
  FUZZ_CHECK(read->code == expected->code, body);
  FUZZ_CHECK(read->err_msg == expected->err_msg, body);
  FUZZ_CHECK(read->data.has_value() == expected_data.has_value(), body);
  if (read->data) {
    FUZZ_CHECK(read->data->to_json() == *expected_data, body);
    std::string printed;
    read->data->write(mibu::JsonLayout::Pretty, printed);
    auto dumped = mibu::dump_json(*expected_data, mibu::JsonLayout::Pretty);
    FUZZ_CHECK(dumped.ok() && *dumped == printed, body);
  }
  return 0;
}
