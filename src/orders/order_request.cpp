/*
 * Turns command options and an optional order document into one checked order, then into the JSON
 * body to send. build_order_request takes the document, or an empty order, as a base and lays the
 * options over it. validate_order_request then checks the merged result and settles
 * upstreamOrderNo, writing it back into the request. prepare_order_request runs the two in that
 * order, and order_wire_body expects a request that has been through both, since it checks nothing
 * itself.
 */
#include "orders/order_request.hpp"

#include <algorithm>
#include <ostream>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "core/time_format.hpp"
#include "orders/order_batch.hpp"

namespace mibu {

namespace {

// One --item value, "<gId>:<quantity>". The quantity is checked before a zero gId so that a
// value wrong in both places reports its quantity first.
Result<OrderItemInput> parse_item_spec(const std::string& spec) {
  // Splits at the first colon, so any later one stays in the quantity: 12:3:4 gives gId 12 and
  // hands 3:4 to validate_quantity.
  std::size_t colon = spec.find(':');
  if (colon == std::string::npos) {
    return CliError::invalid("invalid_item_spec",
                             "--item 格式必须为 <gId>:<quantity>（如 12345:10），当前为：" + spec);
  }
  std::string_view g_id_text = std::string_view(spec).substr(0, colon);
  auto g_id = parse_u64(trim(g_id_text));
  if (!g_id) {
    return CliError::invalid("invalid_gid", "商品 gId 必须为正整数：" + std::string(g_id_text));
  }
  std::string quantity = trim_copy(std::string_view(spec).substr(colon + 1));
  MIBU_TRY_STATUS(validate_quantity(quantity));
  if (*g_id == 0) {
    return CliError::invalid("invalid_gid", "商品 gId 必须为大于 0 的正整数");
  }
  return OrderItemInput{*g_id, std::move(quantity)};
}

// A file wins when --stdin is given too, and the stream is then left unread. With neither, the
// base is an empty order that the options must fill; its lack of items is caught only in
// validate_order_request.
Result<CreateOrderRequest> read_base_record(const CreateOrderArgs& args, std::istream& in) {
  if (args.file) {
    Result<std::string, ReadError> read = read_text_file(*args.file);
    if (!read.ok()) {
      return CliError::invalid(
          "order_file_read_failed",
          "读取下单文件 " + path_to_utf8(*args.file) + " 失败：" + read.error().reason);
    }
    return parse_order_document(std::move(read).value());
  }
  if (args.from_stdin) {
    Result<std::string, ReadError> read = read_text_stream(in);
    if (!read.ok()) {
      return CliError::invalid("stdin_read_failed", "读取标准输入失败：" + read.error().reason);
    }
    return parse_order_document(std::move(read).value());
  }
  return CreateOrderRequest{};
}

// Spelled out as ASCII ranges so that the locale plays no part and no byte of a multi-byte UTF-8
// character passes.
bool is_order_no_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

bool has_text(const std::optional<std::string>& field) {
  return field && !trim(*field).empty();
}

// Non-empty parts of a region written "省;市;区;街道".
std::size_t region_levels(std::string_view area) {
  std::size_t levels = 0;
  while (true) {
    // Without a further semicolon, find gives npos, and substr(0, npos) takes the whole rest, so
    // the last part is counted before the loop returns. Blank parts are skipped: "广东省;深圳市;;粤海街道"
    // counts 3 and is refused by check_address, while five filled parts count 5 and pass.
    std::size_t semicolon = area.find(';');
    if (!trim(area.substr(0, semicolon)).empty()) {
      ++levels;
    }
    if (semicolon == std::string_view::npos) {
      return levels;
    }
    area.remove_prefix(semicolon + 1);
  }
}

Status check_address(const CreateOrderRequest& request) {
  // An existing address id makes the address fields plain extras.
  if (request.receivingId) {
    return {};
  }
  // Each has_text adds 0 or 1. A sum of 0 means no address at all, which is accepted; 1 to 3 is a
  // partial one and is refused. Only a sum of 4 goes on, which is why receivingArea can be
  // dereferenced below without a test.
  int given = has_text(request.receivingArea) + has_text(request.detailAddress) +
              has_text(request.consignee) + has_text(request.phone);
  if (given == 0) {
    return {};
  }
  if (given < 4) {
    return CliError::invalid("incomplete_address",
                             "未传 receivingId 且传入地址明细时，receivingArea / detailAddress / "
                             "consignee / phone 必须全部填写");
  }
  std::string_view area = trim(*request.receivingArea);
  if (region_levels(area) < 4) {
    return CliError::invalid("invalid_receiving_area",
                             "receivingArea 必须为英文分号分隔的四级区域（如 "
                             "广东省;深圳市;南山区;粤海街道），当前为：" +
                                 std::string(area));
  }
  return {};
}

}  // namespace

Result<CreateOrderRequest> build_order_request(const CreateOrderArgs& args, std::istream& in) {
  auto base = read_base_record(args, in);
  if (!base) {
    return base;
  }
  CreateOrderRequest request = std::move(base).value();
  // Any --item replaces the document's whole item list instead of adding to it; with no --item the
  // document's items stay.
  if (!args.items.empty()) {
    request.items.clear();
    for (const std::string& spec : args.items) {
      MIBU_TRY(auto item, parse_item_spec(spec));
      request.items.push_back(std::move(item));
    }
  }
  if (args.receiving_id) {
    request.receivingId = args.receiving_id;
  }
  // Options replace the document's values as typed; the checks trim only for themselves.
  const std::pair<const std::optional<std::string>*, std::optional<std::string>*> overrides[] = {
      {&args.receiving_area, &request.receivingArea},
      {&args.detail_address, &request.detailAddress},
      {&args.consignee, &request.consignee},
      {&args.phone, &request.phone},
      {&args.remark, &request.remark},
      {&args.upstream_order_no, &request.upstreamOrderNo},
  };
  for (const auto& [option, field] : overrides) {
    // Tests whether the option was given, not whether it has text. An empty --upstream-order-no
    // therefore wipes the document's number, and validate_order_request then generates a new one.
    if (*option) {
      *field = **option;
    }
  }
  return request;
}

Result<std::string> validate_order_request(CreateOrderRequest& request, const Clock& clock,
                                           RandomSource& random) {
  // A missing number and one of only white space both become empty here, which skips the format
  // check and leads to a generated number further down.
  std::string number = request.upstreamOrderNo ? trim_copy(*request.upstreamOrderNo) : "";
  if (!number.empty() && (number.size() < 8 || number.size() > 128 ||
                          !std::all_of(number.begin(), number.end(), is_order_no_char))) {
    return CliError::invalid("invalid_upstream_order_no",
                             "upstreamOrderNo 长度必须为 8–128 位，且仅允许字母、数字及 . _ : -");
  }
  if (request.items.empty()) {
    return CliError::invalid("missing_items", "items 不能为空，至少需要包含一项商品");
  }
  // Runs over the merged list, so items from the document meet the same checks as those given with
  // --item.
  for (const OrderItemInput& item : request.items) {
    if (item.gId == 0) {
      return CliError::invalid("invalid_gid", "每个商品项必须包含大于 0 的 gId");
    }
    MIBU_TRY_STATUS(validate_quantity(item.quantity));
  }
  MIBU_TRY_STATUS(check_address(request));
  // Generated only after every check has passed, so a refused order draws nothing from the clock
  // or the random source, and its request keeps the number it came with.
  if (number.empty()) {
    MIBU_TRY(number, generate_upstream_order_no(clock, random));
  }
  request.upstreamOrderNo = number;
  return number;
}

Result<std::string> generate_upstream_order_no(const Clock& clock, RandomSource& random) {
  // UTC on purpose: the number must not depend on where the partner's machine thinks it is.
  std::optional<std::string> stamp = format_utc_compact(clock.now_unix_seconds());
  if (!stamp) {
    return CliError::invalid("clock_out_of_range",
                             "系统时间超出公元 1–9999 年，无法生成 upstreamOrderNo");
  }
  // Four random bytes give the 8 hex digits. The whole number has 8 + 14 + 1 + 8 = 31 characters,
  // all from the set is_order_no_char allows, so it meets the format rule without being checked
  // again.
  MIBU_TRY(std::string suffix, random_hex(random, 4));
  return "PARTNER-" + *stamp + "-" + suffix;
}

OrderedJson order_wire_body(const CreateOrderRequest& request) {
  OrderedJson items = OrderedJson::array();
  for (const OrderItemInput& item : request.items) {
    OrderedJson line = OrderedJson::object();
    line["gId"] = item.gId;
    // Sent as a JSON string, not a number, so that 4.80 keeps its last zero.
    line["quantity"] = item.quantity;
    items.push_back(std::move(line));
  }
  OrderedJson body = OrderedJson::object();
  body["items"] = std::move(items);
  if (request.receivingId) {
    body["receivingId"] = *request.receivingId;
  }
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"receivingArea", &request.receivingArea},
      {"detailAddress", &request.detailAddress},
      {"consignee", &request.consignee},
      {"phone", &request.phone},
      {"remark", &request.remark},
      {"upstreamOrderNo", &request.upstreamOrderNo},
  };
  for (const auto& [name, value] : texts) {
    if (*value) {
      body[name] = **value;
    }
  }
  return body;
}

Result<CreateOrderRequest> prepare_order_request(const CreateOrderArgs& args, Host& host) {
  auto request = build_order_request(args, host.in);
  if (!request) {
    return request;
  }
  // The returned number can be dropped because validation has also stored it in the request.
  MIBU_TRY_STATUS(validate_order_request(*request, host.clock, host.random));
  return request;
}

Status run_order_prepare(const CreateOrderArgs& args, Host& host, Output& output) {
  if (args.batch) {
    return run_order_prepare_batch(args, host, output);
  }
  // Success guarantees that upstreamOrderNo is set, which the dereference below relies on.
  MIBU_TRY(auto request, prepare_order_request(args, host));
  // The same one-line JSON string in both output modes, so scripts read it the same way.
  return print_json(Json(*request.upstreamOrderNo), output);
}

}  // namespace mibu
