// The open-API envelope reader on arbitrary bodies, raw and with data read as a TradeOrder (the
// order creation call). Properties:
// - the envelope read agrees with a plain reading of the same body as a JSON tree (success,
//   code, message, requestId, and data printed exactly as dump_json prints the tree's data);
// - a refused body is one that a plain reading also refuses, for the reasons the envelope
//   rules name;
// - read with TradeOrder, a body is accepted exactly when the raw reading accepts it and its
//   data (if any) is a TradeOrder without repeated members at its own level or in its summary;
//   the order handed out is the one read_trade_order reads from that data;
// - the error a refusal becomes (classify_gateway_error with the trace id) prints in both forms.
#include <memory>

#include "core/json_document.hpp"
#include "core/text.hpp"
#include "gateway/open_api_response.hpp"
#include "orders/trade_order.hpp"
#include "support/fuzz_support.hpp"

namespace {

using mibu::Json;
using mibu::JsonPath;

struct Reference {
  bool envelope = false;
  Json root;
  std::string error;
};

// The envelope rules applied to the tree a lenient reading (repeats allowed below the top
// level, the later one winning) gives.
Reference read_reference(const std::string& body, bool data_repeats_fatal) {
  Reference ref;
  mibu::JsonReadOptions options;
  options.duplicate_is_error = [data_repeats_fatal](const JsonPath& path) {
    if (path.empty()) {
      return true;
    }
    return data_repeats_fatal && path.front() == "data" &&
           (path.size() == 1 || (path.size() == 2 && path[1] == "summary"));
  };
  auto read = mibu::read_json(body, options);
  if (!read.ok()) {
    ref.error = read.error().reason;
    return ref;
  }
  ref.root = std::move(read.value());
  const Json& root = ref.root;
  if (!root.is_object()) {
    return ref;
  }
  auto success = root.find("success");
  if (success == root.end() || !success->is_boolean()) {
    return ref;
  }
  for (const char* name : {"code", "message"}) {
    if (auto it = root.find(name); it != root.end() && !it->is_string()) {
      return ref;
    }
  }
  if (auto it = root.find("requestId"); it != root.end() && !it->is_null() && !it->is_string()) {
    return ref;
  }
  ref.envelope = true;
  return ref;
}

std::string text_member(const Json& root, const char* name) {
  auto it = root.find(name);
  return it == root.end() ? std::string() : it->get<std::string>();
}

void check_refusal_prints(const mibu::OpenApiResponse& envelope) {
  std::string code = mibu::trim_copy(envelope.code);
  if (code.empty()) {
    code = "UNKNOWN_ERROR";
  }
  std::string message =
      mibu::trim(envelope.message).empty() ? "/open/v1/orders 返回错误：" + code : envelope.message;
  for (std::uint16_t status : {200, 400, 401, 403, 429, 500}) {
    for (bool is_write : {false, true}) {
      mibu::CliError error = mibu::with_trace_id(
          mibu::classify_gateway_error(status, code, message, is_write), envelope.request_id);
      mibu::fuzz::check_error_prints(error);
      mibu::fuzz::check_error_prints(
          mibu::with_upstream_order_no(error, std::string("PARTNER-20261216083000-3c3d3e3f")));
      mibu::fuzz::check_error_prints(mibu::with_request_id(error, std::string("cart-add-1")));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(mibu::fuzz::as_text(data, size));

  auto raw = mibu::read_open_api_response(body);
  Reference ref = read_reference(body, false);
  FUZZ_CHECK(raw.ok() == ref.envelope, body + "\n" + (raw ? "" : raw.error()));
  if (!raw) {
    FUZZ_CHECK(!raw.error().empty(), body);
  } else {
    const mibu::OpenApiResponse& e = *raw;
    const Json& root = ref.root;
    FUZZ_CHECK(e.success == root.at("success").get<bool>(), body);
    FUZZ_CHECK(e.code == text_member(root, "code"), body);
    FUZZ_CHECK(e.message == text_member(root, "message"), body);
    auto request_id = root.find("requestId");
    bool has_request_id = request_id != root.end() && request_id->is_string();
    FUZZ_CHECK(e.request_id.has_value() == has_request_id, body);
    if (has_request_id) {
      FUZZ_CHECK(*e.request_id == request_id->get<std::string>(), body);
    }
    auto data_it = root.find("data");
    bool has_data = data_it != root.end() && !data_it->is_null();
    FUZZ_CHECK(e.data.has_value() == has_data, body);
    if (has_data) {
      std::string printed;
      e.data->write(mibu::JsonLayout::Pretty, printed);
      auto dumped = mibu::dump_json(*data_it, mibu::JsonLayout::Pretty);
      FUZZ_CHECK(dumped.ok() && *dumped == printed, printed);
      FUZZ_CHECK(e.data->to_json() == *data_it, body);
    }
    if (!e.success) {
      check_refusal_prints(e);
    }
  }

  std::optional<mibu::TradeOrder> accepted;
  mibu::TypedData typed = mibu::typed_data_of(mibu::trade_order_reader(), accepted);
  auto as_order = mibu::read_open_api_response(body, &typed);
  Reference strict = read_reference(body, true);
  bool fits = false;
  std::optional<mibu::TradeOrder> expected;
  if (strict.envelope) {
    auto data_it = strict.root.find("data");
    if (data_it == strict.root.end() || data_it->is_null()) {
      fits = true;
    } else {
      // The data on its own, read as the reader reads it: from a parsed document.
      auto text = mibu::dump_json(*data_it, mibu::JsonLayout::Compact);
      FUZZ_CHECK(text.ok(), body);
      auto parsed = mibu::JsonDocument::parse(*text);
      FUZZ_CHECK(parsed.ok(), *text);
      auto document = std::make_shared<const mibu::JsonDocument>(std::move(parsed.value()));
      auto read = mibu::read_trade_order(mibu::JsonValue(document, document->root()));
      fits = read.ok();
      if (read) {
        expected = std::move(read).value();
      }
    }
  }
  FUZZ_CHECK(as_order.ok() == fits, body + "\n" + (as_order ? "" : as_order.error()));
  if (fits) {
    FUZZ_CHECK(accepted == expected, body);
  }
  return 0;
}
