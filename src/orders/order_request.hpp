#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/host.hpp"
#include "core/json.hpp"
#include "core/output.hpp"
#include "core/result.hpp"

namespace mibu {

// order create (and create-lite) and order prepare
struct CreateOrderArgs {
  std::optional<std::filesystem::path> file;
  bool from_stdin = false;  // --stdin (`stdin` is a macro in the C runtimes)
  std::vector<std::string> items;
  std::optional<std::int64_t> receiving_id;
  std::optional<std::string> receiving_area;
  std::optional<std::string> detail_address;
  std::optional<std::string> consignee;
  std::optional<std::string> phone;
  std::optional<std::string> remark;
  std::optional<std::string> upstream_order_no;
  bool dry_run = false;  // order create --dry-run (order prepare has no such option)
  std::optional<std::filesystem::path> batch;  // --batch FILE, "-" for standard input
  std::optional<std::uint32_t> parallel;       // --parallel K (order create --batch)
  bool check_existing = false;                 // --check-existing (order create --batch)
};

// One line of an order: the goods id and its quantity as decimal text, kept exactly as obtained.
struct OrderItemInput {
  std::uint64_t gId = 0;
  std::string quantity;

  bool operator==(const OrderItemInput&) const = default;
};

// The order as it is sent. Members are in wire order; an absent optional is left out of the
// body, a present one is sent even when empty.
struct CreateOrderRequest {
  std::vector<OrderItemInput> items;
  std::optional<std::int64_t> receivingId;
  std::optional<std::string> receivingArea;
  std::optional<std::string> detailAddress;
  std::optional<std::string> consignee;
  std::optional<std::string> phone;
  std::optional<std::string> remark;
  std::optional<std::string> upstreamOrderNo;

  bool operator==(const CreateOrderRequest&) const = default;
};

// The order from the options, on top of the document named by --file or read with --stdin.
// The merged result is not validated here.
Result<CreateOrderRequest> build_order_request(const CreateOrderArgs& args, std::istream& in);

// The strict order-document reader (JSON object, or the array of the eight values). It takes
// the text over: a large document is never copied.
Result<CreateOrderRequest> parse_order_document(std::string text);

// Runs the local checks and settles upstreamOrderNo (trimmed, or generated when blank); the
// settled number is written back into the request and returned.
Result<std::string> validate_order_request(CreateOrderRequest& request, const Clock& clock,
                                           RandomSource& random);

// Accepts a positive decimal quantity such as 10, 007 or 4.80 (white space around it ignored).
Status validate_quantity(std::string_view quantity);

// The text of an item's quantity in the document: a string trimmed, an integer in decimal, any
// other number in its shortest round-trip form. Other JSON types are a reader error.
Result<std::string> quantity_from_json(const Json& value);

// "PARTNER-<UTC yyyyMMddHHmmss>-<8 lower-case hex digits>".
Result<std::string> generate_upstream_order_no(const Clock& clock, RandomSource& random);

// The body posted to create the order, members in wire order; serialise it compactly.
OrderedJson order_wire_body(const CreateOrderRequest& request);

// build_order_request then validate_order_request: the shared first half of order prepare and
// order create. Nothing may be sent before it succeeds.
Result<CreateOrderRequest> prepare_order_request(const CreateOrderArgs& args, Host& host);

// order prepare: builds and validates the order offline and prints its settled upstreamOrderNo.
Status run_order_prepare(const CreateOrderArgs& args, Host& host, Output& output);

}  // namespace mibu
