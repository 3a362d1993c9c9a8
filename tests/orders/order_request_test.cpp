/*
 * Checks how a create-order request comes together from command options or a JSON document, how it
 * is validated, and how it becomes the body that is sent. Building merges and parses the input,
 * validation then settles the upstream order number inside the same request, and the wire writer
 * turns the result into JSON; the prepare step chains the first two. Most tests are tables of
 * cases in which an empty code or message means success. A fixed clock and a test random source
 * make generated numbers checkable, and errors are compared by exact code and text because users
 * see both.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/text.hpp"
#include "orders/order_request.hpp"
#include "support/cli_harness.hpp"
#include "support/order_test_support.hpp"

namespace mibu::testing {
namespace {

// Shared ending of the general format error. The messages for an empty quantity, a bad fraction
// and a zero quantity do not carry it, so the tables append it case by case.
constexpr char kFormatTail[] = "（应为正整数或正小数，例如 10 或 4.8）";

// Quantities are judged as text and not converted to a floating number, which is why sixty digits
// pass and leading or trailing zeros are no error.
TEST(ValidateQuantity, AcceptsPositiveDecimalTextOnly) {
  struct Case {
    std::string quantity;
    std::string message;  // empty: accepted
  };
  // The integer part is judged before the fraction, and the message tells which one failed: "4."
  // and "4.8a" have a good integer part and get the fraction error, while ".5" lacks one and gets
  // the format error. A second dot is a format error as well. Outer blanks, including the
  // ideographic space, are ignored, but a blank inside is not. Zero is tested last, on text that
  // is already well formed.
  const Case cases[] = {
      {"10", ""},
      {"4.80", ""},
      {" 4.80 ", ""},
      {"007", ""},
      {"0.001", ""},
      {"00010.000", ""},
      {"123456789012345678901234567890.123456789012345678901234567890", ""},
      {"", "购买数量不能为空"},
      {" \t\u3000", "购买数量不能为空"},
      {"4.", "购买数量小数部分非法：4."},
      {"4.8a", "购买数量小数部分非法：4.8a"},
      {"4. 5", "购买数量小数部分非法：4. 5"},
      {".5", std::string("购买数量格式非法：.5") + kFormatTail},
      {"1.2.3", std::string("购买数量格式非法：1.2.3") + kFormatTail},
      {"1..2", std::string("购买数量格式非法：1..2") + kFormatTail},
      {"1,000", std::string("购买数量格式非法：1,000") + kFormatTail},
      {"+5", std::string("购买数量格式非法：+5") + kFormatTail},
      {"-1", std::string("购买数量格式非法：-1") + kFormatTail},
      {"1e+20", std::string("购买数量格式非法：1e+20") + kFormatTail},
      {"１０", std::string("购买数量格式非法：１０") + kFormatTail},  // full-width digits
      {"1 0", std::string("购买数量格式非法：1 0") + kFormatTail},
      {"0", "购买数量必须大于 0：0"},
      {"0.0", "购买数量必须大于 0：0.0"},
      {"000.000", "购买数量必须大于 0：000.000"},
  };
  for (const Case& c : cases) {
    Status status = validate_quantity(c.quantity);
    if (c.message.empty()) {
      // The quantity is streamed into the failure text because the loop has no trace of its own to
      // tell the cases apart.
      EXPECT_TRUE(status) << c.quantity << ": " << status.error();
    } else {
      // A fatal assertion is needed here, since the lines below read the error and a successful
      // status has none to give.
      ASSERT_FALSE(status) << c.quantity;
      EXPECT_EQ(status.error().kind(), ErrorKind::Invalid);
      EXPECT_EQ(status.error().code(), "invalid_quantity");
      EXPECT_EQ(status.error().message(), c.message);
    }
  }
}

// Outcome of one build: either the parsed items, or the code and message of the error. An empty
// code selects the first.
struct Expected {
  std::vector<OrderItemInput> items;  // when code is empty
  std::string code;
  std::string message;
};

// Item options are not merged or sorted: the same gId given twice stays two items, in the order
// typed.
TEST(BuildOrderRequest, ParsesItemOptionsInOrderAndStopsAtTheFirstBadOne) {
  struct Case {
    std::vector<std::string> specs;
    Expected expected;
  };
  // A spec is split at its first colon, so "1:2:3" is gId 1 with quantity "2:3", and the quantity
  // is what fails. Both halves are trimmed for parsing, yet the gId error quotes its half
  // untrimmed. 18446744073709551615 is the largest unsigned 64-bit value; one more is refused
  // instead of wrapping to 0. "0:abc" reports the quantity, so the test for gId 0 comes after the
  // quantity check. In the last case the second spec is reported and the bad third one is not.
  const Case cases[] = {
      {{"12345:10", "12345:10"}, {{{12345, "10"}, {12345, "10"}}, "", ""}},
      {{" 12345 : 4.80 ", "1:007"}, {{{12345, "4.80"}, {1, "007"}}, "", ""}},
      {{"+12:1"}, {{{12, "1"}}, "", ""}},
      {{"18446744073709551615:1"}, {{{18446744073709551615ULL, "1"}}, "", ""}},
      {{"12345"},
       {{},
        "invalid_item_spec",
        "--item 格式必须为 <gId>:<quantity>（如 12345:10），当前为：12345"}},
      {{"1:2:3"}, {{}, "invalid_quantity", std::string("购买数量格式非法：2:3") + kFormatTail}},
      {{" x :1"}, {{}, "invalid_gid", "商品 gId 必须为正整数： x "}},
      {{"-1:1"}, {{}, "invalid_gid", "商品 gId 必须为正整数：-1"}},
      {{":1"}, {{}, "invalid_gid", "商品 gId 必须为正整数："}},
      {{"18446744073709551616:1"},
       {{}, "invalid_gid", "商品 gId 必须为正整数：18446744073709551616"}},
      {{"0:1"}, {{}, "invalid_gid", "商品 gId 必须为大于 0 的正整数"}},
      {{"0:abc"}, {{}, "invalid_quantity", std::string("购买数量格式非法：abc") + kFormatTail}},
      {{"1: "}, {{}, "invalid_quantity", "购买数量不能为空"}},
      {{"1:1", "2", "0:1"},
       {{}, "invalid_item_spec", "--item 格式必须为 <gId>:<quantity>（如 12345:10），当前为：2"}},
  };
  for (const Case& c : cases) {
    CreateOrderArgs args;
    args.items = c.specs;
    // The stream stays empty and neither a file nor stdin is requested, so the items can come from
    // the options alone.
    std::istringstream in;
    auto result = build_order_request(args, in);
    // Names the case by its first spec in the failures of the checks below; every case therefore
    // needs at least one spec.
    SCOPED_TRACE(c.specs.front());
    if (c.expected.code.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->items, c.expected.items);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
      EXPECT_EQ(result.error().code(), c.expected.code);
      EXPECT_EQ(result.error().message(), c.expected.message);
    }
  }
}

// An option replaces the document's value for its own field and leaves the others alone. Items
// count as one field: two given items replace the document's single one and are not appended to
// it.
TEST(BuildOrderRequest, OptionsOverrideTheDocumentFieldByField) {
  const std::string document = R"({"items":[{"gId":1,"quantity":"1"}],"receivingId":5,
      "receivingArea":"广东省;深圳市;南山区;粤海街道","detailAddress":"科技园",
      "consignee":"张三","phone":"138","remark":"doc","upstreamOrderNo":"DOC-00001"})";

  // The document as it should be read when no option is given. It also serves as the base for the
  // overridden expectation, so the two differ just in the fields set below.
  CreateOrderRequest from_document;
  from_document.items = {{1, "1"}};
  from_document.receivingId = 5;
  from_document.receivingArea = "广东省;深圳市;南山区;粤海街道";
  from_document.detailAddress = "科技园";
  from_document.consignee = "张三";
  from_document.phone = "138";
  from_document.remark = "doc";
  from_document.upstreamOrderNo = "DOC-00001";

  CreateOrderRequest overridden = from_document;
  overridden.items = {{7, "2.5"}, {8, "3"}};
  // A negative id is passed through by the build, as is the padding of the phone and the order
  // number. Trimming the number is left to validation.
  overridden.receivingId = -1;
  overridden.phone = " 139 ";  // as typed
  overridden.remark = "";      // given empty: present and empty
  overridden.upstreamOrderNo = "  CLI-00001  ";

  CreateOrderArgs options;
  options.items = {"7:2.5", "8:3"};
  options.receiving_id = -1;
  options.phone = " 139 ";
  // An empty remark still counts as given, so it replaces "doc" instead of letting the document's
  // value show through.
  options.remark = "";
  options.upstream_order_no = "  CLI-00001  ";

  TempDir dir;
  struct Case {
    const char* name;
    bool from_file;
    bool with_options;
    CreateOrderRequest expected;
  };
  // File and stdin must give equal results, hence the same two expectations for both sources.
  const Case cases[] = {
      {"file alone", true, false, from_document},
      {"stdin alone", false, false, from_document},
      {"file and options", true, true, overridden},
      {"stdin and options", false, true, overridden},
  };
  for (const Case& c : cases) {
    CreateOrderArgs args = c.with_options ? options : CreateOrderArgs{};
    if (c.from_file) {
      // Both file cases write the same text under the same name, so the second write changes
      // nothing for the test.
      args.file = dir.write("order.json", document);
    } else {
      args.from_stdin = true;
    }
    // In the file cases stdin holds text that is not JSON, so a build that wrongly took its
    // document from there would fail to parse it.
    std::istringstream in(c.from_file ? "not read" : document);
    auto result = build_order_request(args, in);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name;
  }

  // Without a document the options are the whole request; nothing is read from stdin.
  std::istringstream unused("{");
  auto bare = build_order_request(options, unused);
  ASSERT_TRUE(bare) << bare.error();
  // Fields without an option, such as the region and the consignee, keep their default and must
  // not turn into empty text.
  CreateOrderRequest expected_bare;
  expected_bare.items = overridden.items;
  expected_bare.receivingId = -1;
  expected_bare.phone = " 139 ";
  expected_bare.remark = "";
  expected_bare.upstreamOrderNo = "  CLI-00001  ";
  EXPECT_EQ(*bare, expected_bare);
}

// Reading problems and parse problems have separate codes: the source must first be readable and
// valid UTF-8, and after that the JSON is parsed.
TEST(BuildOrderRequest, ReportsUnreadableInput) {
  TempDir dir;
  // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the file is not
  // valid UTF-8 although its JSON structure is complete.
  auto not_utf8 = dir.write("latin1.json", "{\"items\":[],\"remark\":\"caf\xE9\"}");
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> file;
    std::string stdin_text;
    const char* code;
    std::string message;
  };
  const Case cases[] = {
      {"missing file", dir / "missing.json", "", "order_file_read_failed",
       "读取下单文件 " + path_to_utf8(dir / "missing.json") + " 失败：No such file or directory"},
      {"directory", dir.path(), "", "order_file_read_failed",
       "读取下单文件 " + path_to_utf8(dir.path()) + " 失败：Is a directory"},
      {"file not UTF-8", not_utf8, "", "order_file_read_failed",
       "读取下单文件 " + path_to_utf8(not_utf8) + " 失败：stream did not contain valid UTF-8"},
      {"stdin not UTF-8", std::nullopt, "{\"items\":[],\"remark\":\"\xFF\"}", "stdin_read_failed",
       "读取标准输入失败：stream did not contain valid UTF-8"},
      {"empty stdin", std::nullopt, "", "invalid_order_json",
       "下单 JSON 格式错误：parse error at line 1, column 1: unexpected end of input; expected a "
       "value"},
  };
  for (const Case& c : cases) {
    CreateOrderArgs args;
    args.file = c.file;
    // Exactly one source is active per case: stdin is asked for just when no file is set.
    args.from_stdin = !c.file;
    std::istringstream in(c.stdin_text);
    auto result = build_order_request(args, in);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid) << c.name;
    EXPECT_EQ(result.error().code(), c.code) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }

  // The path in the message is the one the user gave, relative and non-ASCII alike.
  CreateOrderArgs args;
  args.file = path_from_utf8("no-such-dir/订单.json");
  std::istringstream in;
  auto result = build_order_request(args, in);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "读取下单文件 no-such-dir/订单.json 失败：No such file or directory");
}

// Smallest request that passes validation: one good item, no address and no order number. Tests
// change one thing in it, so a failure comes from that change.
CreateOrderRequest one_item_order() {
  CreateOrderRequest request;
  request.items = {{1, "1"}};
  return request;
}

// Validation returns the order number and also stores it in the request. A given number is trimmed
// and kept, an absent or blank one is replaced by a generated one, and a malformed one is an
// error.
TEST(ValidateOrderRequest, SettlesTheUpstreamOrderNumber) {
  struct Case {
    std::optional<std::string> given;
    std::string settled;  // "generated" for a new number; empty for the error
  };
  // The length limits are inclusive and apply after trimming: 8 and 128 characters pass, 7 and 129
  // fail. The non-ASCII and control character cases are long enough, so it is the character set
  // that rejects them.
  const Case cases[] = {
      {"ABCDEFGH", "ABCDEFGH"},
      {std::string(128, 'x'), std::string(128, 'x')},
      {"a.b_c:d-e", "a.b_c:d-e"},
      {"  PO-2024-0001 \t", "PO-2024-0001"},
      {"\u3000PO-2024-0001\u3000", "PO-2024-0001"},
      {std::nullopt, "generated"},
      {"", "generated"},
      {" \t\n ", "generated"},
      {"ABCDEFG", ""},
      {std::string(129, 'x'), ""},
      {"ABCD/EFGH", ""},
      {"ABCD EFGH", ""},
      {"ABCDEFGH号", ""},
      {"ABCDEFGH\x01", ""},
  };
  // Milliseconds since the epoch. The instant falls on second 20231114221320 in UTC, which the
  // generated numbers are compared with below.
  FixedClock clock(1'700'000'000'000);
  TestRandom random;
  for (const Case& c : cases) {
    CreateOrderRequest request = one_item_order();
    request.upstreamOrderNo = c.given;
    auto result = validate_order_request(request, clock, random);
    SCOPED_TRACE(c.given.value_or("<absent>"));
    if (c.settled.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code(), "invalid_upstream_order_no");
      EXPECT_EQ(result.error().message(),
                "upstreamOrderNo 长度必须为 8–128 位，且仅允许字母、数字及 . _ : -");
      // A failed result holds no number, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    if (c.settled == "generated") {
      EXPECT_TRUE(is_generated_order_no(*result, "20231114221320")) << *result;
    } else {
      EXPECT_EQ(*result, c.settled);
    }
    // The caller sends the request and not the returned string, so both must hold the same number.
    // The comparison also fails if the field is still absent.
    EXPECT_EQ(request.upstreamOrderNo, *result);
  }
}

// All four address fields, with the given region.
void address(CreateOrderRequest& r, const char* area) {
  // Filling all four fields gets a case past the completeness check, so that the region itself is
  // judged.
  r.receivingArea = area;
  r.detailAddress = "科技园 1 号";
  r.consignee = "张三";
  r.phone = "13800000000";
}

// The checks run in a fixed order and the first failure is the one reported: order number,
// presence of items, then gId and quantity of an item, then the address. Several cases break two
// rules at once to pin that order.
TEST(ValidateOrderRequest, RunsItsChecksInOrder) {
  // Applies one change to a fresh valid order and returns it, so the cases share no state.
  auto with = [](auto change) {
    CreateOrderRequest request = one_item_order();
    change(request);
    return request;
  };
  constexpr char kIncomplete[] =
      "未传 receivingId 且传入地址明细时，receivingArea / detailAddress / consignee / phone "
      "必须全部填写";
  constexpr char kArea[] =
      "receivingArea 必须为英文分号分隔的四级区域（如 广东省;深圳市;南山区;粤海街道），当前为：";
  struct Case {
    const char* name;
    CreateOrderRequest request;
    std::string code;  // empty: passes
    std::string message;
  };
  // The region is split at ASCII semicolons and needs at least four pieces that are not blank.
  // "广东省;深圳市; ;南山区;" has only three and fails, while an empty piece between four real ones is
  // skipped and five levels pass. Blank address fields count as not given, so a request with
  // nothing but blanks has no address and passes. A receivingId that is present, even 0 or
  // negative, turns the address checks off. Unlike in the item options, gId 0 is reported before a
  // bad quantity.
  const Case cases[] = {
      {"bad number before missing items", with([](auto& r) {
         r.items.clear();
         r.upstreamOrderNo = "short";
       }),
       "invalid_upstream_order_no",
       "upstreamOrderNo 长度必须为 8–128 位，且仅允许字母、数字及 . _ : -"},
      {"no items", with([](auto& r) { r.items.clear(); }), "missing_items",
       "items 不能为空，至少需要包含一项商品"},
      {"gId 0 in the second item", with([](auto& r) {
         r.items.push_back({0, "1"});
       }),
       "invalid_gid", "每个商品项必须包含大于 0 的 gId"},
      {"gId 0 before its bad quantity", with([](auto& r) {
         r.items = {{0, "x"}};
       }),
       "invalid_gid", "每个商品项必须包含大于 0 的 gId"},
      {"zero quantity", with([](auto& r) {
         r.items.push_back({2, "0.00"});
       }),
       "invalid_quantity", "购买数量必须大于 0：0.00"},
      {"quantity from a document number", with([](auto& r) {
         r.items = {{2, "1e+20"}};
       }),
       "invalid_quantity", std::string("购买数量格式非法：1e+20") + kFormatTail},
      {"bad quantity before a partial address", with([](auto& r) {
         r.items = {{2, "-1"}};
         r.phone = "138";
       }),
       "invalid_quantity", std::string("购买数量格式非法：-1") + kFormatTail},
      {"only a phone", with([](auto& r) { r.phone = "13800000000"; }), "incomplete_address",
       kIncomplete},
      {"three of four", with([](auto& r) {
         address(r, "广东省;深圳市;南山区;粤海街道");
         r.consignee.reset();
       }),
       "incomplete_address", kIncomplete},
      {"a blank field counts as missing", with([](auto& r) {
         address(r, "广东省;深圳市;南山区;粤海街道");
         r.detailAddress = " \t";
       }),
       "incomplete_address", kIncomplete},
      {"three-level region", with([](auto& r) { address(r, "广东省;深圳市;南山区"); }),
       "invalid_receiving_area", std::string(kArea) + "广东省;深圳市;南山区"},
      {"region shown trimmed", with([](auto& r) { address(r, "  广东省;深圳市; ;南山区;  "); }),
       "invalid_receiving_area", std::string(kArea) + "广东省;深圳市; ;南山区;"},
      {"full-width semicolons",
       with([](auto& r) { address(r, "广东省；深圳市；南山区；粤海街道"); }),
       "invalid_receiving_area", std::string(kArea) + "广东省；深圳市；南山区；粤海街道"},
      {"empty pieces are skipped",
       with([](auto& r) { address(r, "广东省;深圳市;;南山区;粤海街道"); }), "", ""},
      {"padded pieces", with([](auto& r) { address(r, " 广东省 ; 深圳市;南山区;粤海街道 "); }), "",
       ""},
      {"five levels", with([](auto& r) { address(r, "a;b;c;d;e"); }), "", ""},
      {"no address at all", one_item_order(), "", ""},
      {"blank address fields only", with([](auto& r) {
         r.phone = "";
         r.consignee = "  ";
       }),
       "", ""},
      {"receivingId 0 with a lone phone", with([](auto& r) {
         r.receivingId = 0;
         r.phone = "138";
       }),
       "", ""},
      {"negative receivingId with a bad region", with([](auto& r) {
         r.receivingId = -5;
         address(r, "x");
       }),
       "", ""},
  };
  FixedClock clock;
  TestRandom random;
  for (const Case& c : cases) {
    // Validation writes into the request, so it works on a copy and the case keeps the original
    // for the comparison below.
    CreateOrderRequest request = c.request;
    auto result = validate_order_request(request, clock, random);
    if (c.code.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      // Only the number is settled; every other field is sent as given.
      CreateOrderRequest expected = c.request;
      expected.upstreamOrderNo = *result;
      EXPECT_EQ(request, expected) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind(), ErrorKind::Invalid) << c.name;
      EXPECT_EQ(result.error().code(), c.code) << c.name;
      EXPECT_EQ(result.error().message(), c.message) << c.name;
    }
  }
}

// The number combines the UTC second with random bytes, so orders made within one second still
// differ.
TEST(GenerateUpstreamOrderNo, UsesUtcTimeAndFourRandomBytes) {
  FixedClock clock(1'700'000'000'000);  // 2023-11-14 22:13:20 UTC, 06:13:20 next day in Beijing
  TestRandom random;
  auto first = generate_upstream_order_no(clock, random);
  clock.set_ms(1'700'000'000'999);  // still the same second
  auto second = generate_upstream_order_no(clock, random);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(is_generated_order_no(*first, "20231114221320")) << *first;
  EXPECT_TRUE(is_generated_order_no(*second, "20231114221320")) << *second;
  // The length is fixed, and 31 lies within the 8 to 128 characters that validation asks of a
  // given number.
  EXPECT_EQ(first->size(), 31u);
  // Both calls fall in the same second, so this holds only if the random source yields different
  // bytes each time.
  EXPECT_NE(*first, *second);

  // Without random bytes there is no number, so nothing can be sent.
  random.fail = true;
  auto failed = generate_upstream_order_no(clock, random);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "random_unavailable");
  CreateOrderRequest request = one_item_order();
  auto validated = validate_order_request(request, clock, random);
  ASSERT_FALSE(validated);
  EXPECT_EQ(validated.error().code(), "random_unavailable");
  // A failed validation must leave the number absent, not half made.
  EXPECT_FALSE(request.upstreamOrderNo);
  // A number given by the partner needs no random bytes.
  request.upstreamOrderNo = "PO-2024-0001";
  EXPECT_TRUE(validate_order_request(request, clock, random));
}

// Absent optional fields are left out, while present but empty ones are written as empty strings.
// Text goes out unchanged: quantities keep their zeros, and the padding and the doubled semicolon
// survive.
TEST(OrderWireBody, WritesMembersInWireOrderAndLeavesAbsentOnesOut) {
  CreateOrderRequest full;
  // The largest unsigned 64-bit gId must be written digit for digit; a detour through a double
  // would round it.
  full.items = {{18446744073709551615ULL, "4.80"}, {2, "007"}};
  full.receivingId = -5;
  full.receivingArea = "广东省;深圳市;;南山区;粤海街道";
  full.detailAddress = " 科技园 \"A\" 座 ";
  full.consignee = "张三";
  full.phone = "13800000000";
  full.remark = "";
  full.upstreamOrderNo = "PO-2024-0001";

  CreateOrderRequest minimal;
  minimal.items = {{1, "1"}};
  minimal.phone = "";

  struct Case {
    const CreateOrderRequest* request;
    const char* body;
  };
  const Case cases[] = {
      {&full,
       R"({"items":[{"gId":18446744073709551615,"quantity":"4.80"},{"gId":2,"quantity":"007"}],)"
       R"("receivingId":-5,"receivingArea":"广东省;深圳市;;南山区;粤海街道",)"
       R"("detailAddress":" 科技园 \"A\" 座 ","consignee":"张三","phone":"13800000000",)"
       R"("remark":"","upstreamOrderNo":"PO-2024-0001"})"},
      {&minimal, R"({"items":[{"gId":1,"quantity":"1"}],"phone":""})"},
  };
  for (const Case& c : cases) {
    // The compact layout has no whitespace, so comparing strings also checks the member order.
    auto body = dump_json(order_wire_body(*c.request), JsonLayout::Compact);
    ASSERT_TRUE(body);
    EXPECT_EQ(*body, c.body);
  }
}

// Joins both steps: items and remark come from stdin, the number from an option. By the time the
// body is written, the quantity and the number have lost their padding.
TEST(PrepareOrderRequest, BuildsThenValidates) {
  std::istringstream in(R"({"items":[{"gId":9,"quantity":" 2.50 "}],"remark":"r"})");
  FixedClock clock;
  TestRandom random;
  // The environment lookup finds nothing for any name, so no setting from the test machine can
  // leak in.
  Host host{in, [](std::string_view) { return std::optional<std::string>(); }, clock, random};
  CreateOrderArgs args;
  args.from_stdin = true;
  args.upstream_order_no = " PO-2024-0001 ";
  auto request = prepare_order_request(args, host);
  ASSERT_TRUE(request) << request.error();
  auto body = dump_json(order_wire_body(*request), JsonLayout::Compact);
  ASSERT_TRUE(body);
  EXPECT_EQ(
      *body,
      R"({"items":[{"gId":9,"quantity":"2.50"}],"remark":"r","upstreamOrderNo":"PO-2024-0001"})");

  // The build's failure comes first: a bad item is reported even though items are also missing.
  CreateOrderArgs bad;
  bad.items = {"x"};
  std::istringstream empty;
  Host host2{empty, host.env, clock, random};
  auto failed = prepare_order_request(bad, host2);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), "invalid_item_spec");
}

}  // namespace
}  // namespace mibu::testing
