// The cart --item grammar "<gId>:<optionId>:<count>". Properties:
// - an accepted value has a positive gId and count and a non-blank option id that is the
//   trimmed second part and holds no colon;
// - writing it back as "<gId>:<optionId>:<count>" reads the same item again;
// - every error prints in both forms.
#include "catalog/cart_items.hpp"
#include "core/text.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(mibu::fuzz::as_text(data, size));
  auto item = mibu::parse_cart_item(text);
  if (!item.ok()) {
    mibu::fuzz::check_error_prints(item.error());
    return 0;
  }
  FUZZ_CHECK(item->gid > 0 && item->count > 0, text);
  FUZZ_CHECK(!item->option_id.empty(), text);
  FUZZ_CHECK(item->option_id.find(':') == std::string::npos, text);
  FUZZ_CHECK(mibu::trim(item->option_id) == item->option_id, text);
  std::string written =
      std::to_string(item->gid) + ":" + item->option_id + ":" + std::to_string(item->count);
  auto again = mibu::parse_cart_item(written);
  FUZZ_CHECK(again.ok() && *again == *item, written);
  return 0;
}
