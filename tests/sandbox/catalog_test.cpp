// Regions, addresses, goods and temporary orders in the sandbox, over real HTTP on 127.0.0.1.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

// Reads the sandbox's catalog, addresses and temporary orders through HTTP and compares them with
// known seed data, so a change to that data changes the ids, prices and counts expected here. Each
// test gets a new fixture with its own harness and token. Regions, categories, search and goods
// detail are also read without a token, while addresses and temporary orders are tied to the
// account. Several tests run a table of cases, and names_of() reduces a JSON list to strings so
// that content and order are compared together.
class SandboxCatalog : public ::testing::Test {
 protected:
  SandboxHarness harness_;
  std::string token_ = harness_.login();
};

// Strings are taken bare and other values in their JSON form, so a numeric id 200201 and a string
// "200201" give the same text. List order is kept.
std::vector<std::string> names_of(const Json& list, const char* key = "name") {
  std::vector<std::string> names;
  for (const Json& item : list) {
    names.push_back(item[key].is_string() ? item[key].get<std::string>() : item[key].dump());
  }
  return names;
}

TEST_F(SandboxCatalog, TheRegionTreeIsFourLevelsDeep) {
  // Walks down one level per turn: each region found supplies the parentId of the next request.
  // The variable is empty at the start, which asks for the top level, where the parentId in the
  // reply is null and not an empty string.
  std::string parent;
  for (const char* name : {"广东省", "深圳市", "南山区", "粤海街道"}) {
    Reply level = harness_.get("/open/v1/regions" + (parent.empty() ? "" : "?parentId=" + parent));
    ASSERT_EQ(level.status, 200) << level.body;
    const Json* match = nullptr;
    for (const Json& region : level.data()) {
      if (region["name"] == name) {
        match = &region;
      }
    }
    ASSERT_NE(match, nullptr) << name;
    EXPECT_EQ((*match)["parentId"], parent.empty() ? Json(nullptr) : Json(parent));
    parent = (*match)["regionId"];
  }
  // A street is a leaf, which gives an empty array, whereas an id that doesn't exist gives 404. An
  // empty parentId is accepted too and lists 4 regions.
  Reply below_street = harness_.get("/open/v1/regions?parentId=" + parent);
  EXPECT_EQ(below_street.data(), Json::array());
  EXPECT_EQ(names_of(harness_.get("/open/v1/regions?parentId=").data()).size(), 4u);
  EXPECT_EQ(refusal(harness_.get("/open/v1/regions?parentId=999999")), "404 NOT_FOUND");
}

TEST_F(SandboxCatalog, AddressesAreCreatedOnlyForAreasOfTheRegionTree) {
  auto create = [&](const std::string& area, const std::string& extra = "",
                    bool is_default = false) {
    Json body = {{"receivingArea", area},
                 {"detailAddress", "科苑路 8 号"},
                 {"consignee", "陈七"},
                 {"phone", "13500000000"},
                 {"isDefault", is_default}};
    std::string text = body.dump();
    if (!extra.empty()) {
      // Puts the raw member text before the closing brace, so a test can send members that the
      // base body lacks, known or not.
      text.insert(text.size() - 1, "," + extra);
    }
    return harness_.post("/open/v1/addresses", text, token_);
  };
  // The area must resolve to exactly four names, each under the one before. The refused cases have
  // three names, five names, full-width semicolons that don't separate, and a street under the
  // wrong district. Empty parts and outer spaces are dropped first, so " ;广东省; 深圳市 ;南山区;蛇口街道"
  // still leaves four names.
  struct Case {
    const char* area;
    const char* expected;  // "200" or the refusal
  } cases[] = {
      {"广东省;深圳市;南山区", "400 INVALID_ARGUMENT"},
      {"广东省;深圳市;南山区;粤海街道;科技园", "400 INVALID_ARGUMENT"},
      {"广东省；深圳市；南山区；粤海街道", "400 INVALID_ARGUMENT"},
      {"广东省;深圳市;福田区;粤海街道", "400 INVALID_ARGUMENT"},
      {"广东省;;深圳市;南山区;粤海街道;", "200"},
      {" ;广东省; 深圳市 ;南山区;蛇口街道", "200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    Reply reply = create(c.area);
    EXPECT_EQ(reply.status == 200 ? "200" : refusal(reply), c.expected) << reply.body;
  }
  // The area is valid and only phone is missing, so the refusal comes from the absent member.
  EXPECT_EQ(refusal(harness_.post(
                "/open/v1/addresses",
                R"({"receivingArea":"广东省;深圳市;南山区;粤海街道","detailAddress":"1",)"
                R"("consignee":"陈七","isDefault":false})",
                token_)),
            "400 PARAM_MISSING");
  // An unknown member is refused instead of ignored.
  EXPECT_EQ(refusal(create("广东省;深圳市;南山区;粤海街道", R"("tag":"x")")),
            "400 INVALID_ARGUMENT");

  Reply created = create("广东省;深圳市;南山区;西丽街道", R"("customName":"")", true);
  ASSERT_EQ(created.status, 200) << created.body;
  // Stored in canonical form; the new default replaces the old one.
  EXPECT_EQ(created.data()["receivingArea"], "广东省;深圳市;南山区;西丽街道");
  EXPECT_EQ(created.data()["customName"], "");
  std::uint64_t id = created.data()["receivingId"];
  Reply all = harness_.get("/open/v1/addresses", token_);
  // Counting the flags over the whole list catches an old default that was left set, which reading
  // only the new address would miss.
  int defaults = 0;
  for (const Json& address : all.data()) {
    defaults += address["isDefault"].get<bool>() ? 1 : 0;
  }
  EXPECT_EQ(defaults, 1);
  EXPECT_EQ(harness_.get("/open/v1/addresses?receivingId=" + std::to_string(id), token_)
                .data()[0]["isDefault"],
            true);
  // The new address can be ordered to.
  Reply order = harness_.post("/open/v1/orders",
                              R"({"items":[{"gId":100301,"quantity":"1"}],"receivingId":)" +
                                  std::to_string(id) + R"(,"upstreamOrderNo":"ERP-NEWADDR-1"})",
                              token_);
  EXPECT_EQ(order.data()["receiver"]["receivingArea"], "广东省;深圳市;南山区;西丽街道");
}

TEST_F(SandboxCatalog, AddressListsFilterByUsabilityAndId) {
  Reply all = harness_.get("/open/v1/addresses", token_);
  ASSERT_EQ(all.status, 200);
  Reply usable = harness_.get("/open/v1/addresses?onlyUsable=true", token_);
  EXPECT_EQ(all.data().size(), 3u);
  EXPECT_EQ(usable.data().size(), 2u);
  for (const Json& address : usable.data()) {
    EXPECT_TRUE(address["usable"].get<bool>());
  }
  std::string first = std::to_string(all.data()[0]["receivingId"].get<std::uint64_t>());
  EXPECT_EQ(harness_.get("/open/v1/addresses?receivingId=" + first, token_).data(),
            Json::array({all.data()[0]}));
  // Zero is refused as an invalid id, while 1 is a valid id that matches no address.
  EXPECT_EQ(refusal(harness_.get("/open/v1/addresses?receivingId=0", token_)),
            "400 INVALID_ARGUMENT");
  EXPECT_EQ(refusal(harness_.get("/open/v1/addresses?receivingId=1", token_)), "404 NOT_FOUND");
  // The flag is given as the word true; 1 isn't accepted for it.
  EXPECT_EQ(refusal(harness_.get("/open/v1/addresses?onlyUsable=1", token_)),
            "400 INVALID_ARGUMENT");
  // Each account sees only its own addresses.
  std::string other = harness_.login(kOtherAccount, kOtherPassword);
  // Another account's address gets the same 404 as one that doesn't exist, so the reply doesn't
  // reveal it.
  EXPECT_EQ(refusal(harness_.get("/open/v1/addresses?receivingId=" + first, other)),
            "404 NOT_FOUND");
}

TEST_F(SandboxCatalog, GoodsBatchExpandsSpuCodesAndTakesOneToTwoHundredIds) {
  // A1001 expands in its place to 100101 and 100102, the spaces around 100301 are trimmed, and the
  // second 200201 is dropped. The five entries thus give four goods in request order and one id in
  // notFound.
  Reply batch =
      harness_.post("/open/v1/goods/batch",
                    R"({"goodsIds":["200201","A1001"," 100301 ","200201","999"]})", token_);
  ASSERT_EQ(batch.status, 200) << batch.body;
  EXPECT_EQ(names_of(batch.data()["items"], "gId"),
            (std::vector<std::string>{"200201", "100101", "100102", "100301"}));
  EXPECT_EQ(batch.data()["notFound"], Json::array({"999"}));
  const Json& detergent = batch.data()["items"][0];
  EXPECT_EQ(detergent["price"], "12.50");
  EXPECT_EQ(detergent["stock"], "600");
  EXPECT_EQ(detergent["options"][1]["optionId"], "200201-12");
  EXPECT_EQ(detergent["options"][1]["price"], "138.00");
  EXPECT_EQ(batch.data()["items"][2]["surcharges"][0]["amount"], "2.00");

  // Makes consecutive distinct ids, so removing duplicates can't bring a list of 201 under the
  // limit. Ids without goods don't fail a batch, which lets a list of 200 pass although the
  // catalog is far smaller.
  auto ids = [](int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back(std::to_string(100000 + i));
    }
    return Json{{"goodsIds", list}}.dump();
  };
  EXPECT_EQ(harness_.post("/open/v1/goods/batch", ids(200), token_).status, 200);
  EXPECT_EQ(refusal(harness_.post("/open/v1/goods/batch", ids(201), token_)),
            "400 BATCH_SIZE_EXCEEDED");
  EXPECT_EQ(refusal(harness_.post("/open/v1/goods/batch", ids(0), token_)),
            "400 BATCH_SIZE_EXCEEDED");
  // X100 has an invalid form and fails the whole request, unlike 999 above, which is merely not
  // found. Numbers are refused as well: ids must be JSON strings.
  EXPECT_EQ(refusal(harness_.post("/open/v1/goods/batch", R"({"goodsIds":["X100"]})", token_)),
            "400 INVALID_ARGUMENT");
  EXPECT_EQ(refusal(harness_.post("/open/v1/goods/batch", R"({"goodsIds":[200201]})", token_)),
            "400 INVALID_ARGUMENT");
}

TEST_F(SandboxCatalog, CategoriesFormATree) {
  EXPECT_EQ(names_of(harness_.get("/open/v1/catalog/categories").data()),
            (std::vector<std::string>{"食品饮料", "家居清洁", "办公耗材"}));
  Reply food = harness_.get("/open/v1/catalog/categories?parentId=1", token_);
  EXPECT_EQ(names_of(food.data()), (std::vector<std::string>{"粮油调味", "饮料冲调"}));
  EXPECT_EQ(food.data()[0]["hasChildren"], true);
  EXPECT_EQ(food.data()[0]["level"], 2);
  // An unknown category is a 404 here, but the search test expects a 400 for the same id in its
  // body.
  EXPECT_EQ(refusal(harness_.get("/open/v1/catalog/categories?parentId=77")), "404 NOT_FOUND");
}

TEST_F(SandboxCatalog, SearchFiltersSortsAndPages) {
  auto search = [&](const std::string& body) {
    return harness_.post("/open/v1/goods/search", body);
  };
  // The gids are compared in order, so each row also fixes the sorting. Values of one filter are
  // alternatives, while different filters must all match: brand 得力 with spec 70g or 80g gives two
  // goods. An empty brand list doesn't restrict anything. In the SALES_DESC row, page 2 with
  // pageSize 2 holds the third and fourth of six matches.
  struct Case {
    const char* body;
    std::vector<std::string> gids;
  } cases[] = {
      {R"({"keyword":"洗衣液"})", {"200201", "200202"}},
      {R"({"keyword":"a1004"})", {"100301", "100302"}},
      {R"({"categoryId":"11"})", {"100101", "100102", "100103", "100201"}},
      {R"({"categoryId":"11","filters":{"brand":["福临门","五常"]}})", {"100103", "100201"}},
      {R"({"filters":{"brand":["得力"],"spec":["70g","80g"]}})", {"300201", "300202"}},
      {R"({"filters":{"brand":[]},"supplyType":"SUPPLIER"})",
       {"100103", "300101", "300201", "300202"}},
      {R"({"categoryId":"3","sort":"PRICE_DESC"})", {"300202", "300201", "300101"}},
      {R"({"categoryId":"1","sort":"SALES_DESC","page":2,"pageSize":2})", {"100101", "100102"}},
      {R"({"keyword":"不存在的商品"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = search(c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(names_of(reply.data()["items"], "gId"), c.gids);
  }
  Reply paged = search(R"({"categoryId":"1","pageSize":2,"page":2})");
  // The total counts all the matches, not just the 2 on this page.
  EXPECT_EQ(paged.data()["total"], 6);
  EXPECT_EQ(paged.data()["page"], 2);
  // Each body breaks one rule: an unknown sort or supply type, a page size over the limit, a page
  // below 1, an unknown category or filter, a filter value that isn't an array, or an unknown
  // member.
  for (const char* bad :
       {R"({"sort":"NEWEST"})", R"({"supplyType":"DIRECT"})", R"({"pageSize":101})",
        R"({"page":0})", R"({"categoryId":"77"})", R"({"filters":{"color":["red"]}})",
        R"({"filters":{"brand":"得力"}})", R"({"keyword":"x","extra":1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(refusal(search(bad)), "400 INVALID_ARGUMENT");
  }
}

TEST_F(SandboxCatalog, FilterCandidatesKeepTheirOwnAttributeOpen) {
  Reply reply = harness_.post("/open/v1/goods/filters",
                              R"({"categoryId":"3","filters":{"brand":["得力"],"spec":["70g"]}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The total applies both selections, leaving one match. The brand candidates respect the spec
  // selection, so 得力 is the only value listed.
  EXPECT_EQ(reply.data()["total"], 1);
  const Json& brand = reply.data()["filters"][0];
  const Json& spec = reply.data()["filters"][1];
  EXPECT_EQ(brand["key"], "brand");
  EXPECT_EQ(brand["values"], Json::parse(R"([{"count":1,"selected":true,"value":"得力"}])"));
  // The 规格 (spec) candidates ignore the 规格 selection but respect the brand one.
  EXPECT_EQ(names_of(spec["values"], "value"), (std::vector<std::string>{"按米", "70g", "80g"}));
  EXPECT_EQ(spec["values"][1]["selected"], true);
  EXPECT_EQ(harness_.post("/open/v1/goods/filters", "{}").data()["total"], 12);
}

TEST_F(SandboxCatalog, GoodsDetailShowsPurchaseOptions) {
  Reply detail = harness_.get("/open/v1/goods/detail?gId=300101");
  ASSERT_EQ(detail.status, 200);
  EXPECT_EQ(detail.data()["decimalQuantity"], true);
  EXPECT_EQ(detail.data()["categoryPath"], Json::array({"办公耗材", "包装用品", "打包绳"}));
  EXPECT_EQ(names_of(detail.data()["options"], "optionId"),
            (std::vector<std::string>{"300101-1", "300101-500"}));
  // Sold-out goods can still be read; the status tells them apart.
  EXPECT_EQ(harness_.get("/open/v1/goods/detail?gId=300202").data()["status"], "SOLD_OUT");
  // Three different refusals: 0 is an invalid id, an absent gId is a missing parameter, and 424242
  // is a valid id with no goods.
  EXPECT_EQ(refusal(harness_.get("/open/v1/goods/detail?gId=0")), "400 INVALID_ARGUMENT");
  EXPECT_EQ(refusal(harness_.get("/open/v1/goods/detail")), "400 PARAM_MISSING");
  EXPECT_EQ(refusal(harness_.get("/open/v1/goods/detail?gId=424242")), "404 NOT_FOUND");
}

TEST_F(SandboxCatalog, TemporaryOrdersListWithCountsByType) {
  auto list = [&](const std::string& body) {
    return harness_.post("/open/v1/temporary-orders/list", body, token_);
  };
  // The counts follow status and date but not the type: the second row lists only ONLINE_UNPAID
  // and still counts 1 offline order. With no status, closed orders are left out, so the 2 and 1
  // of the first row plus the 1 and 1 of CLOSED make the 3 and 2 of ALL.
  struct Case {
    const char* body;
    std::vector<std::string> types;  // of the items, newest first
    int online, offline;             // the counts
  } cases[] = {
      {"{}", {"ONLINE_UNPAID", "ONLINE_UNPAID", "OFFLINE_PENDING_AUDIT"}, 2, 1},
      {R"({"tempOrderType":"ONLINE_UNPAID"})", {"ONLINE_UNPAID", "ONLINE_UNPAID"}, 2, 1},
      {R"({"status":"CLOSED"})", {"ONLINE_UNPAID", "OFFLINE_PENDING_AUDIT"}, 1, 1},
      {R"({"status":"ALL","tempOrderType":"OFFLINE_PENDING_AUDIT"})",
       {"OFFLINE_PENDING_AUDIT", "OFFLINE_PENDING_AUDIT"},
       3,
       2},
      {R"({"status":"ALL","beginDate":"2024-03-14"})", {"ONLINE_UNPAID", "ONLINE_UNPAID"}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = list(c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Newest first.
    std::vector<std::string> types = names_of(reply.data()["items"], "tempOrderType");
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(reply.data()["counts"]["ONLINE_UNPAID"], c.online);
    EXPECT_EQ(reply.data()["counts"]["OFFLINE_PENDING_AUDIT"], c.offline);
    EXPECT_EQ(reply.data()["counts"]["ALL"], c.online + c.offline);
  }
  // Three orders match by default, so a page of 1 must report more. Their items appear only when
  // asked for.
  Reply with_items = list(R"({"includeItems":true,"pageSize":1})");
  EXPECT_TRUE(with_items.data()["items"][0].contains("items"));
  EXPECT_EQ(with_items.data()["hasMore"], true);
  EXPECT_FALSE(list("{}").data()["items"][0].contains("items"));
  for (const char* bad : {R"({"tempOrderType":"PAID"})", R"({"status":"OPEN"})",
                          R"({"pageSize":0})", R"({"cursor":"c1","page":1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(refusal(list(bad)), "400 INVALID_ARGUMENT");
  }
}

TEST_F(SandboxCatalog, ATemporaryOrderIsReadByIdOrNumber) {
  Reply listed = harness_.post("/open/v1/temporary-orders/list", R"({"status":"ALL"})", token_);
  const Json& first = listed.data()["items"][0];
  std::string id = std::to_string(first["temporaryOrderId"].get<std::uint64_t>());
  std::string number = first["temporaryOrderNumber"];
  // With position 0, rfind can match only at the start, so this is a prefix test.
  EXPECT_EQ(number.rfind("lsd-", 0), 0u);
  for (const std::string& query : {"temporaryOrderId=" + id, "temporaryOrderNumber=" + number}) {
    SCOPED_TRACE(query);
    Reply reply = harness_.get("/open/v1/temporary-orders/detail?" + query, token_);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.data()["temporaryOrderId"], first["temporaryOrderId"]);
    EXPECT_TRUE(reply.data()["items"].is_array());
    // The detail includes items unless told not to, the reverse of the list.
    Reply brief =
        harness_.get("/open/v1/temporary-orders/detail?" + query + "&includeItems=false", token_);
    EXPECT_FALSE(brief.data().contains("items"));
  }
  std::string other = harness_.login(kOtherAccount, kOtherPassword);
  // Exactly one of the two keys must be given: none is refused, and so are both, even when they
  // name the same order. An order of another account gives the same 404 as an unknown number.
  struct Case {
    std::string query;
    std::optional<std::string> token;
    const char* expected;
  } cases[] = {
      {"", token_, "400 INVALID_ARGUMENT"},
      {"temporaryOrderId=" + id + "&temporaryOrderNumber=" + number, token_,
       "400 INVALID_ARGUMENT"},
      {"temporaryOrderId=0", token_, "400 INVALID_ARGUMENT"},
      {"temporaryOrderNumber=lsd-00000000-0000", token_, "404 NOT_FOUND"},
      {"temporaryOrderId=" + id, other, "404 NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(refusal(harness_.get("/open/v1/temporary-orders/detail?" + c.query, c.token)),
              c.expected);
  }
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
