#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "gateway/http_client.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

// A test that scripts an answer expects the program to ask for it: an answer left unused fails
// the test when the gateway goes, so a request that silently stopped happening cannot pass.
TEST(TestGatewayScripts, AnAnswerNeverAskedForFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        TestGateway gw;
        gw.on("GET", "/open/v1/regions").ok(Json::array());
      },
      "1 answer(s) scripted for GET /open/v1/regions, but only 0 request(s) came");

  // Two answers queued, one request: the second answer was never given.
  EXPECT_NONFATAL_FAILURE(
      {
        TestGateway gw;
        gw.on("POST", "/login").reply(401, "{}").reply(200, "{}");
        auto http = build_http_client(std::chrono::seconds(5));
        (void)http->send({HttpMethod::Post, gw.base_url() + "/login", {}, "{}"});
      },
      "2 answer(s) scripted for POST /login, but only 1 request(s) came");
}

TEST(TestGatewayScripts, EveryAnswerUsedAndTheLastRepeatedIsFine) {
  TestGateway gw;
  gw.on("GET", "/a").reply(500, "{}").reply(200, "{}");
  auto http = build_http_client(std::chrono::seconds(5));
  ASSERT_TRUE(http.ok());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(http->send({HttpMethod::Get, gw.base_url() + "/a", {}, {}}).ok());
  }
}

}  // namespace
}  // namespace mibu::testing
