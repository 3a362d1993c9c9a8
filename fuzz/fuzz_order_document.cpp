// The order document as --stdin delivers it, through the same steps as order prepare:
// build_order_request, validate_order_request, the wire body. Properties:
// - parse_order_document and build_order_request agree;
// - an accepted document round-trips: its wire body, read back as a document, gives the same
//   request (quantities are texts, so nothing may change on the way);
// - a validated request has what validation promises (items with a gId and a valid quantity,
//   a settled upstreamOrderNo of the allowed form) and its body serialises;
// - every error prints in both forms.
#include <algorithm>
#include <sstream>

#include "core/text.hpp"
#include "orders/order_request.hpp"
#include "support/fuzz_support.hpp"

namespace {

using mibu::CreateOrderRequest;

bool is_order_no_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == ':' || c == '-';
}

void check_round_trip(const CreateOrderRequest& request, const std::string& context) {
  auto body = mibu::dump_json(mibu::order_wire_body(request), mibu::JsonLayout::Compact);
  FUZZ_CHECK(body.ok(), context);
  auto again = mibu::parse_order_document(*body);
  FUZZ_CHECK(again.ok(), *body);
  FUZZ_CHECK(*again == request, "wire body: " + *body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(mibu::fuzz::as_text(data, size));

  auto direct = mibu::parse_order_document(text);
  mibu::CreateOrderArgs args;
  args.from_stdin = true;
  std::istringstream in(text);
  auto built = mibu::build_order_request(args, in);
  if (!direct.ok()) {
    mibu::fuzz::check_error_prints(direct.error());
    // Standard input that is not UTF-8 is refused as unreadable before it is parsed.
    FUZZ_CHECK(!built.ok() &&
                   (built.error() == direct.error() ||
                    (!mibu::is_valid_utf8(text) && built.error().code() == "stdin_read_failed")),
               text);
    return 0;
  }
  FUZZ_CHECK(built.ok() && *built == *direct, text);
  check_round_trip(*direct, text);

  CreateOrderRequest request = *direct;
  mibu::fuzz::FixedClock clock;
  mibu::fuzz::CountingRandom random;
  auto number = mibu::validate_order_request(request, clock, random);
  if (!number.ok()) {
    mibu::fuzz::check_error_prints(number.error());
    return 0;
  }
  FUZZ_CHECK(request.upstreamOrderNo == *number, text);
  FUZZ_CHECK(number->size() >= 8 && number->size() <= 128 &&
                 std::all_of(number->begin(), number->end(), is_order_no_char),
             *number);
  FUZZ_CHECK(!request.items.empty(), text);
  for (const mibu::OrderItemInput& item : request.items) {
    FUZZ_CHECK(item.gId > 0, text);
    FUZZ_CHECK(mibu::validate_quantity(item.quantity).ok(), item.quantity);
  }
  check_round_trip(request, text);
  return 0;
}
