// The sandbox's login service and token checks, over real HTTP on 127.0.0.1.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

// Exercises the login service and the tokens it issues as a client sees them, with a new sandbox
// for each test. A token from /login is presented to /login/permission, /login/logout and the
// /open/v1 routes, which must agree on whether it is valid. The two families answer differently:
// the login service uses a numeric code with errMsg and data, and refuses wrong credentials with
// status 200 and a code from -40199 to -40100, while the /open/v1 routes use success, requestId
// and a text code. Expiry is tested by advancing the harness clock.
bool in_auth_range(const Json& code) {
  return code.is_number_integer() && code.get<int>() >= -40199 && code.get<int>() <= -40100;
}

TEST(SandboxLogin, EncryptedPasswordLogsInWithAFullSessionRecord) {
  SandboxHarness harness;
  Reply first = harness.login_reply(kAccount, kPassword);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.json["code"], 0);
  EXPECT_TRUE(first.json["errMsg"].is_null());
  const Json& data = first.json["data"];
  EXPECT_FALSE(data["token"].get<std::string>().empty());
  EXPECT_TRUE(data["id"].is_number_integer());
  EXPECT_TRUE(data["chnl"].is_string());
  // Versions count up from 1 in a fresh sandbox, so this holds only for the account's first login.
  EXPECT_EQ(data["tokenVersion"], 1);
  EXPECT_EQ(data["idleTimeoutSeconds"], 1800);
  // The lifetime of 7200 seconds is added in milliseconds to the harness clock, which allows an
  // exact comparison.
  EXPECT_EQ(data["absoluteExpiresAt"], harness.clock.now_unix_ms() + 7200 * 1000);

  // Every login is a new token of a new version; the earlier token keeps working.
  Reply second = harness.login_reply(kAccount, kPassword);
  EXPECT_EQ(second.json["data"]["tokenVersion"], 2);
  EXPECT_NE(second.json["data"]["token"], data["token"]);
  for (const Json& token : {data["token"], second.json["data"]["token"]}) {
    Reply addresses = harness.get("/open/v1/addresses", token.get<std::string>());
    EXPECT_EQ(addresses.status, 200) << addresses.body;
    EXPECT_EQ(addresses.json["success"], true);
  }
}

TEST(SandboxLogin, WrongCredentialsAreRefusedInTheAuthenticationRange) {
  SandboxHarness harness;
  const std::string& pem = harness.sandbox->public_key_pem();
  struct Case {
    const char* name;
    std::string account;
    std::string pwd;
  } cases[] = {
      {"wrong password", kAccount, encrypt_password(pem, "not-the-password")},
      {"password of another account", kAccount, encrypt_password(pem, kOtherPassword)},
      {"unknown account", "13700000000", encrypt_password(pem, kPassword)},
      {"not Base64", kAccount, "%%%not-base64%%%"},
      {"Base64 of the wrong length", kAccount, "c2hvcnQ="},
  };
  // Holds the message of the case before. The unknown account must therefore stay behind a wrong
  // password case in the table: as the first case it would dereference an empty optional, and
  // behind the Base64 cases it would be compared with their message.
  std::optional<std::string> wrong_credentials_message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json body = {{"account", c.account}, {"cId", 4}, {"isnewtype", true}, {"pwd", c.pwd}};
    Reply reply = to_reply(harness.client().Post("/login", {{"Accept", kPartnerAccept}},
                                                 body.dump(), "application/json"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(in_auth_range(reply.json["code"])) << reply.body;
    EXPECT_TRUE(reply.json["data"].is_null());
    ASSERT_TRUE(reply.json["errMsg"].is_string());
    // The std::string makes this a comparison of text; two const char* would be compared by
    // address.
    if (c.name == std::string("unknown account")) {
      // An unknown account reads exactly like a wrong password.
      EXPECT_EQ(reply.json["errMsg"], *wrong_credentials_message);
    }
    wrong_credentials_message = reply.json["errMsg"].get<std::string>();
  }
}

TEST(SandboxLogin, RequestsOutsideTheLoginContractAreRejectedAsMalformed) {
  SandboxHarness harness;
  std::string pwd = encrypt_password(harness.sandbox->public_key_pem(), kPassword);
  // This body would log in as it stands, so when a row changes one member, that change is the
  // cause of the refusal.
  Json good = {{"account", kAccount}, {"cId", 4}, {"isnewtype", true}, {"pwd", pwd}};
  auto with = [&](const char* key, Json value) {
    Json body = good;
    body[key] = std::move(value);
    return body.dump();
  };
  auto without = [&](const char* key) {
    Json body = good;
    body.erase(key);
    return body.dump();
  };
  // The duplicate key is written as raw text because a Json object keeps one value per key and
  // could not produce it.
  struct Case {
    const char* name;
    std::string accept;
    std::string body;
    int status;
  } cases[] = {
      {"no vendor media type", "*/*", good.dump(), 406},
      {"not JSON", kPartnerAccept, "account=1", 400},
      {"duplicate key", kPartnerAccept, R"({"account":"a","account":"b"})", 400},
      {"other client kind", kPartnerAccept, with("cId", 3), 400},
      {"old password format", kPartnerAccept, with("isnewtype", false), 400},
      {"unknown member", kPartnerAccept, with("captcha", "1234"), 400},
      {"no password", kPartnerAccept, without("pwd"), 400},
      {"blank account", kPartnerAccept, with("account", "  "), 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = to_reply(
        harness.client().Post("/login", {{"Accept", c.accept}}, c.body, "application/json"));
    EXPECT_EQ(reply.status, c.status) << reply.body;
    // -1 lies outside the authentication range, so a client can tell a malformed request from
    // wrong credentials by the code alone.
    EXPECT_EQ(reply.json["code"], -1);
    EXPECT_TRUE(reply.json["errMsg"].is_string());
  }
}

TEST(SandboxLogin, PermissionReportsMonthlyCreditOfTheToken) {
  SandboxSettings settings = default_settings();
  // Only the second account gets a limit of zero; the first keeps the default that is reported
  // below as 50000.00.
  settings.account_credit_limits[kOtherAccount] = Decimal::from_int(0);
  SandboxHarness harness(settings);
  std::string token = harness.login();
  // With nullopt the Authorization header is left out altogether, which is a different request
  // from one with an unknown token.
  auto permission = [&](const std::string& path, std::optional<std::string> auth) {
    httplib::Headers headers{{"Accept", kPartnerAccept}};
    if (auth) {
      headers.emplace("Authorization", *auth);
    }
    return to_reply(harness.client().Get(path, headers));
  };

  Reply reply = permission("/login/permission?cId=4", token);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json["code"], 0);
  EXPECT_EQ(reply.json["data"]["monamount"], "50000.00");
  EXPECT_EQ(reply.json["data"]["monthlyOrderingEnabled"], true);
  EXPECT_EQ(reply.json["data"]["absoluteExpiresAt"], harness.clock.now_unix_ms() + 7200 * 1000);

  Reply disabled =
      permission("/login/permission?cId=4", harness.login(kOtherAccount, kOtherPassword));
  // An account without credit can still log in and ask for its permission; only the ordering flag
  // turns false.
  EXPECT_EQ(disabled.json["data"]["monamount"], "0.00");
  EXPECT_EQ(disabled.json["data"]["monthlyOrderingEnabled"], false);

  EXPECT_EQ(permission("/login/permission?cId=4", "unknown-token").status, 401);
  EXPECT_EQ(permission("/login/permission?cId=4", std::nullopt).status, 401);
  // The token is valid here, so the 400 comes from cId, which must be present and equal to 4.
  EXPECT_EQ(permission("/login/permission", token).status, 400);
  EXPECT_EQ(permission("/login/permission?cId=5", token).status, 400);
}

TEST(SandboxLogin, PermissionCanLeaveTheOrderingFlagToBeDerived) {
  SandboxSettings settings = default_settings();
  settings.permission_without_flag = true;
  SandboxHarness harness(settings);
  Reply reply = to_reply(harness.client().Get(
      "/login/permission?cId=4", {{"Accept", kPartnerAccept}, {"Authorization", harness.login()}}));
  ASSERT_EQ(reply.status, 200);
  // The member must be absent, not null or false: a client then has to work the flag out from
  // monamount, which is still sent.
  EXPECT_FALSE(reply.json["data"].contains("monthlyOrderingEnabled"));
  EXPECT_EQ(reply.json["data"]["monamount"], "50000.00");
}

TEST(SandboxLogin, LogoutRevokesTheTokenEverywhere) {
  SandboxHarness harness;
  std::string token = harness.login();
  // A second session of the same account, opened before the logout, shows later that the logout
  // ends one token and not the account's other sessions.
  std::string other = harness.login();
  // The token is the whole value of the Authorization header, with no scheme word in front.
  auto logout = [&](const std::string& t) {
    return to_reply(
        harness.client().Post("/login/logout", {{"Authorization", t}}, "", "application/json"));
  };
  Reply first = logout(token);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.json["code"], 0);

  Reply after = harness.get("/open/v1/addresses", token);
  EXPECT_EQ(refusal(after), "401 AUTH_FAILED");
  EXPECT_EQ(after.json["success"], false);
  Reply permission = to_reply(harness.client().Get(
      "/login/permission?cId=4", {{"Accept", kPartnerAccept}, {"Authorization", token}}));
  EXPECT_EQ(permission.status, 401);
  // Logging out twice is not a silent success: the token is already revoked, so the code is no
  // longer 0.
  EXPECT_NE(logout(token).json["code"], 0);

  // Only that token: another session of the same account goes on.
  EXPECT_EQ(harness.get("/open/v1/addresses", other).status, 200);
}

TEST(SandboxLogin, TokensExpireAtTheirLifetimeAndWhenLeftIdle) {
  SandboxSettings settings = default_settings();
  settings.token_lifetime_seconds = 600;
  settings.idle_timeout_seconds = 120;
  SandboxHarness harness(settings);
  std::string token = harness.login();
  // Each use restarts the idle clock, so steady use reaches the absolute lifetime.
  for (int minute = 0; minute < 9; ++minute) {
    // Nine steps of 60 seconds reach 540 of the 600 seconds. Each gap is under the idle limit of
    // 120, but together they far exceed it, so the token lives on only because each use counts.
    harness.clock.advance_ms(60'000);
    ASSERT_EQ(harness.get("/open/v1/addresses", token).status, 200) << "minute " << minute;
  }
  // The tenth step lands exactly on 600 seconds. The token was used 60 seconds ago, so only the
  // lifetime can have ended it, and the limit itself already counts as expired.
  harness.clock.advance_ms(60'000);
  EXPECT_EQ(refusal(harness.get("/open/v1/addresses", token)), "401 AUTH_FAILED");

  // The reverse case: a new token, unused for exactly 120 seconds, ends far short of its 600
  // second lifetime.
  std::string idle = harness.login();
  harness.clock.advance_ms(120'000);
  EXPECT_EQ(refusal(harness.get("/open/v1/addresses", idle)), "401 AUTH_FAILED");
}

TEST(SandboxLogin, TokensAreRequiredWhereTheGatewayWantsThem) {
  SandboxHarness harness;
  // Rows with 200 and 401 are open to anonymous callers but still refuse a token that is not
  // valid; regions ignores the token. A row that expects 200 needs a valid body or query, while a
  // bare {} will do where the answer is about the token.
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int anonymous;  // status without a token
    int unknown;    // status with a token the sandbox never issued
  } cases[] = {
      {"GET", "/open/v1/regions", "", 200, 200},
      {"GET", "/open/v1/catalog/categories", "", 200, 401},
      {"POST", "/open/v1/goods/filters", "{}", 200, 401},
      {"POST", "/open/v1/goods/search", R"({"keyword":"水"})", 200, 401},
      {"GET", "/open/v1/goods/detail?gId=200201", "", 200, 401},
      {"POST", "/open/v1/goods/batch", R"({"goodsIds":["200201"]})", 401, 401},
      {"GET", "/open/v1/addresses", "", 401, 401},
      {"POST", "/open/v1/addresses", "{}", 401, 401},
      {"POST", "/open/v1/orders", "{}", 401, 401},
      {"GET", "/open/v1/orders/detail?orderId=1", "", 401, 401},
      {"POST", "/open/v1/orders/list", "{}", 401, 401},
      {"POST", "/open/v1/temporary-orders/list", "{}", 401, 401},
      {"GET", "/open/v1/temporary-orders/detail?temporaryOrderId=1", "", 401, 401},
      {"POST", "/open/v1/cart/list", "{}", 401, 401},
      {"POST", "/open/v1/cart/preview", "{}", 401, 401},
      {"POST", "/open/v1/cart/add", "{}", 401, 401},
      {"POST", "/open/v1/cart/batch-add", "{}", 401, 401},
      {"POST", "/open/v1/cart/update", "{}", 401, 401},
      {"POST", "/open/v1/cart/remove", "{}", 401, 401},
  };
  for (const Case& c : cases) {
    // Each row is sent twice, first with no token and then with a forged one. The test never logs
    // in, so no request here carries a valid token.
    for (std::optional<std::string> token :
         {std::optional<std::string>(), std::optional<std::string>("forged")}) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path + (token ? " with forged token" : ""));
      Reply reply = std::string(c.method) == "GET" ? harness.get(c.path, token)
                                                   : harness.post(c.path, c.body, token);
      EXPECT_EQ(reply.status, token ? c.unknown : c.anonymous) << reply.body;
      // Every answer is an envelope whose requestId is the X-Request-Id header.
      ASSERT_TRUE(reply.json.is_object()) << reply.body;
      // Checked before the comparison, which two empty ids would also pass.
      EXPECT_FALSE(reply.request_id.empty());
      EXPECT_EQ(reply.json["requestId"], reply.request_id);
      EXPECT_EQ(reply.json["success"], reply.status == 200);
      if (reply.status == 401) {
        EXPECT_EQ(reply.json["code"], "AUTH_FAILED");
      }
    }
  }
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
