/*
 * Checks, without a gateway, how one --item text is parsed and how request ids are generated. The
 * parser tests run a table of texts, each expecting either a full item or an exact error code and
 * message. The id tests replace the clock and the random source, which makes whole ids predictable
 * and lets the random source fail on demand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "catalog/cart_items.hpp"
#include "support/cli_harness.hpp"

namespace mibu::testing {
namespace {

// A case with a spec must parse to it; without one, the code and message are compared instead.
struct ItemCase {
  std::string item;
  std::optional<CartItemSpec> spec;
  std::string code;  // when it fails
  std::string message;
};

// The spec is filled in its own member order, option id first, which differs from the order in the
// item text.
ItemCase ok(std::string item, std::uint64_t gid, std::string option_id, std::uint64_t count) {
  return {std::move(item), CartItemSpec{std::move(option_id), gid, count}, "", ""};
}
// For texts with fewer than two colons; the message quotes the whole item.
ItemCase bad_format(const std::string& item) {
  return {item,
          {},
          "invalid_preview_item",
          "--item 格式必须为 <gId>:<optionId>:<count>，当前为：" + item};
}
// For items whose parts are all readable but where a number is zero or the option id is blank.
ItemCase bad_item(const std::string& item) {
  return {item, {}, "invalid_preview_item", "--item 参数非法：" + item};
}
// The quoted part is the gId exactly as typed, before trimming: " x :o:1" is reported as " x ".
ItemCase bad_gid(std::string item, const std::string& quoted) {
  return {std::move(item), {}, "invalid_gid", "商品 gId 非法：" + quoted};
}
ItemCase bad_count(std::string item, const std::string& quoted) {
  return {std::move(item), {}, "invalid_count", "份数 count 必须为正整数：" + quoted};
}

// Both numbers allow surrounding white space and one leading plus sign. They cover the full 64-bit
// range: 18446744073709551615 is accepted, and one more is an error, not a wrapped value.
TEST(ParseCartItem, ReadsGidOptionAndCountOrNamesTheFault) {
  const std::vector<ItemCase> cases = {
      ok("123:opt-9:2", 123, "opt-9", 2),
      ok("+123: opt-9 :2", 123, "opt-9", 2),
      ok(" 7 :\xE3\x80\x80规格 A\t: +3 ", 7, "规格 A", 3),
      ok("18446744073709551615:o:18446744073709551615", UINT64_MAX, "o", UINT64_MAX),
      bad_format("123:opt-9"),
      bad_format("123"),
      bad_format(""),
      bad_count("123:opt-9:2:5", "2:5"),
      bad_count("1:o: ", " "),
      bad_count("1:o:++2", "++2"),
      bad_count("1:o:2.0", "2.0"),
      bad_gid("abc:opt-9:2", "abc"),
      bad_gid("-1:opt-9:2", "-1"),
      bad_gid(" x :o:1", " x "),
      bad_gid(":o:1", ""),
      bad_gid("18446744073709551616:o:1", "18446744073709551616"),
      // The numbers are read before the zero and blank checks.
      bad_count("0:o:x", "x"),
      bad_item("0:opt-9:2"),
      bad_item("123:opt-9:0"),
      bad_item("123: :2"),
      bad_item("123::2"),
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.item);
    auto parsed = parse_cart_item(c.item);
    if (c.spec) {
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(*parsed, *c.spec);
      continue;
    }
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(parsed.error().code(), c.code);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

// Hands out the bytes 0x00, 0x11, ... 0x77, 0x88, ... in turn, so the order and case of the
// hexadecimal digits show.
class CountingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override {
    for (std::uint8_t& b : bytes) {
      // The largest product is 15 * 0x11 = 0xff, so the value fits a byte and both of its
      // hexadecimal digits are equal.
      b = static_cast<std::uint8_t>(next_ * 0x11);
      next_ = (next_ + 1) % 16;
    }
    return true;
  }

 private:
  // Kept between calls. An id takes eight bytes, so consecutive ids alternate between
  // 0011223344556677 and 8899aabbccddeeff.
  unsigned next_ = 0;
};

// The prefix keeps ASCII letters, digits, '_' and '-' and is cut to 24 characters; if nothing is
// left, "partner" takes its place.
TEST(GenerateRequestId, SanitisedPrefixSecondsAndSixteenHexDigits) {
  FixedClock clock(1'700'000'123'999);
  struct Case {
    std::string prefix;
    std::string id;
  };
  const std::vector<Case> cases = {
      {"cart-add", "cart-add-1700000123-0011223344556677"},
      {"cart-badd", "cart-badd-1700000123-8899aabbccddeeff"},
      {"a_B-9", "a_B-9-1700000123-0011223344556677"},
      {"cart add/../x?y=1", "cartaddxy1-1700000123-8899aabbccddeeff"},
      {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx-1700000123-0011223344556677"},
      {"购物车-add", "-add-1700000123-8899aabbccddeeff"},
      {"", "partner-1700000123-0011223344556677"},
      {"购物车 !", "partner-1700000123-8899aabbccddeeff"},
  };
  // Shared by all cases, so the expected random parts depend on the order of the table; inserting
  // a case shifts those after it.
  CountingRandom random;
  for (const Case& c : cases) {
    auto id = generate_request_id(c.prefix, clock, random);
    ASSERT_TRUE(id.ok()) << id.error();
    EXPECT_EQ(*id, c.id) << c.prefix;
  }
}

TEST(GenerateRequestId, IdsOfOneSecondDifferThroughTheirRandomPart) {
  FixedClock clock;
  TestRandom random;
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    auto id = generate_request_id("cart-rm", clock, random);
    ASSERT_TRUE(id.ok()) << id.error();
    ASSERT_EQ(id->size(), 35u) << *id;
    // The fixed start is 7 + 1 + 10 + 1 = 19 characters long, which leaves 16 random digits of the
    // 35.
    EXPECT_EQ(id->substr(0, 19), "cart-rm-1700000000-");
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 19), std::string::npos) << *id;
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

// A failing source yields an error of kind Invalid instead of an id with a weak or missing random
// part.
TEST(GenerateRequestId, FailsWhenTheRandomSourceCannotDeliver) {
  FixedClock clock;
  TestRandom random;
  random.fail = true;
  auto id = generate_request_id("cart-add", clock, random);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().code(), "random_unavailable");
  EXPECT_EQ(id.error().kind(), ErrorKind::Invalid);
}

}  // namespace
}  // namespace mibu::testing
