// Faults found by the fuzz targets in fuzz/, each kept here with the input that showed it.

#include <gtest/gtest.h>

#include <string>

#include "core/json_document.hpp"
#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

// Quotation marks and backslashes written as \u escapes (many JSON encoders write them so) were
// printed raw, which broke the JSON of every gateway answer that held one.
TEST(FuzzRegression, UnicodeEscapedQuotesAndBackslashesStayEscapedWhenPrinted) {
  const std::string texts[] = {
      R"("0\u002203685477 5808e10\u4e2d")",
      R"({"\u0022k\u005c":"a\u005c\u0022b","\u005c":["\u0022"]})",
      R"(["\u005c\u005c\u0022", "x\u0022\n\u0001"])",
  };
  for (const std::string& text : texts) {
    auto parsed = JsonDocument::parse(text);
    ASSERT_TRUE(parsed.ok()) << text;
    const JsonDocument& doc = parsed.value();
    for (JsonLayout layout : {JsonLayout::Pretty, JsonLayout::Compact}) {
      std::string printed;
      doc.write(doc.root(), layout, printed);
      EXPECT_EQ(printed, dump_json(doc.to_json(doc.root()), layout).value()) << text;
      auto again = JsonDocument::parse(printed);
      ASSERT_TRUE(again.ok()) << printed;
      EXPECT_EQ(again.value().to_json(again.value().root()), doc.to_json(doc.root()));
    }
  }

  // The same answer through the whole program, from the gateway to standard output.
  CatalogBench bench;
  bench.gw.on("GET", "/open/v1/regions")
      .reply(200, R"({"success":true,"data":[{"name":"\u0022南山\u0022 \u005c 区"}]})");
  CliRun run = bench.run({"address", "regions"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "[\n  {\n    \"name\": \"\\\"南山\\\" \\\\ 区\"\n  }\n]\n");
  EXPECT_TRUE(read_json(run.out).ok()) << run.out;
}

}  // namespace
}  // namespace mibu::testing
