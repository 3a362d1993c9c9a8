// The order --item grammar "<gId>:<quantity>", one value per input line, as build_order_request
// reads them. Properties:
// - an accepted value gives an item with a positive gId and a quantity that passes the
//   quantity grammar, equal to the trimmed text after the first colon;
// - writing the item back as "<gId>:<quantity>" reads the same item again;
// - the items replace a document's items, and the other fields are left alone;
// - every error prints in both forms.
#include <sstream>

#include "core/text.hpp"
#include "orders/order_request.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = mibu::fuzz::as_text(data, size);
  mibu::CreateOrderArgs args;
  args.items = mibu::fuzz::split_lines(text);
  args.from_stdin = true;
  std::istringstream in(R"({"items":[{"gId":1,"quantity":"1"}],"remark":"r"})");
  auto built = mibu::build_order_request(args, in);
  if (!built.ok()) {
    mibu::fuzz::check_error_prints(built.error());
    return 0;
  }
  FUZZ_CHECK(built->items.size() == args.items.size(), std::string(text));
  FUZZ_CHECK(built->remark == std::optional<std::string>("r"), std::string(text));
  mibu::CreateOrderArgs again;
  for (std::size_t i = 0; i < args.items.size(); ++i) {
    const std::string& spec = args.items[i];
    const mibu::OrderItemInput& item = built->items[i];
    FUZZ_CHECK(item.gId > 0, spec);
    FUZZ_CHECK(mibu::validate_quantity(item.quantity).ok(), spec);
    FUZZ_CHECK(item.quantity == mibu::trim(std::string_view(spec).substr(spec.find(':') + 1)),
               spec);
    again.items.push_back(std::to_string(item.gId) + ":" + item.quantity);
  }
  std::istringstream none;
  auto reread = mibu::build_order_request(again, none);
  FUZZ_CHECK(reread.ok() && reread->items == built->items, std::string(text));
  return 0;
}
