#include <gtest/gtest.h>

#include <map>

#include "gateway/base_url.hpp"
#include "support/cli_harness.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

const std::string kInsecure =
    "网关地址必须使用 https（本地测试允许 127.0.0.1/localhost），当前协议：";
const std::string kInvalid = "网关地址格式非法：";

TEST(ValidateBaseUrl, AcceptsHttpsAnywhereAndPlainHttpOnlyOnLoopback) {
  struct Case {
    std::string raw;
    std::string normalised;
  };
  for (const Case& c : {
           Case{"  https://gw.example.com//  ", "https://gw.example.com"},
           Case{"\xE3\x80\x80https://gw.example.com/\n", "https://gw.example.com"},
           Case{"https://gw.example.com/prefix/", "https://gw.example.com/prefix"},
           Case{"HTTPS://GW.Example.COM/Api/", "HTTPS://GW.Example.COM/Api"},
           Case{"https://gw.example.com:8443/a", "https://gw.example.com:8443/a"},
           Case{"https://10.0.0.1", "https://10.0.0.1"},
           Case{"http://localhost:8080/", "http://localhost:8080"},
           Case{"http://127.0.0.1", "http://127.0.0.1"},
           Case{"http://[::1]:9000/", "http://[::1]:9000"},
           Case{"http://[0:0::1]", "http://[0:0::1]"},
           Case{"HTTP://LocalHost:1/", "HTTP://LocalHost:1"},
           // The host is read as browsers read it, on every platform alike.
           Case{"http://0x7f.1:8080/", "http://0x7f.1:8080"},
           Case{"http://127.1", "http://127.1"},
           Case{"http://%6Cocalhost/", "http://%6Cocalhost"},
           Case{"http://127.0.0.1\\@gw.example.com/", "http://127.0.0.1\\@gw.example.com"},
       }) {
    auto result = validate_base_url(c.raw);
    ASSERT_TRUE(result.ok()) << c.raw << ": " << result.error();
    EXPECT_EQ(*result, c.normalised) << c.raw;
  }
}

TEST(ValidateBaseUrl, RefusesOtherSchemesAndHostsAsInsecure) {
  struct Case {
    std::string raw;
    std::string scheme;
  };
  for (const Case& c : {
           Case{"http://gw.example.com", "http"},
           Case{"Http://10.0.0.1:80/", "http"},
           Case{"http://127.0.0.2", "http"},
           Case{"http://localhost.example.com", "http"},
           Case{"http://127.0.0.1.nip.io", "http"},
           Case{"ftp://127.0.0.1/", "ftp"},
           Case{"ws://localhost:8080", "ws"},
           Case{"file:///etc/passwd", "file"},
           Case{"http://gw.example.com\\@127.0.0.1/", "http"},
           Case{"http://localhost./", "http"},
           Case{"http://[::2]/", "http"},
       }) {
    auto result = validate_base_url(c.raw);
    ASSERT_FALSE(result.ok()) << c.raw;
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid) << c.raw;
    EXPECT_EQ(result.error().code(), "insecure_base_url") << c.raw;
    EXPECT_EQ(result.error().message(), kInsecure + c.scheme) << c.raw;
  }
}

TEST(ValidateBaseUrl, RefusesTextThatIsNotAnAbsoluteUrl) {
  for (const std::string& raw :
       {std::string(""), std::string(" \t "), std::string("gw.example.com"),
        std::string("//gw.example.com"), std::string("https://"),
        std::string("https://gw example.com"), std::string("https://gw.example.com\0/evil", 27),
        std::string("http://127.0.0.1:65536"), std::string("http://[::1"),
        std::string("http://127.0.0.1.1")}) {
    auto result = validate_base_url(raw);
    ASSERT_FALSE(result.ok()) << raw;
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid) << raw;
    EXPECT_EQ(result.error().code(), "invalid_base_url") << raw;
    const std::string& message = result.error().message();
    EXPECT_EQ(message.rfind(kInvalid, 0), 0u) << message;
    EXPECT_GT(message.size(), kInvalid.size()) << "the parser's description follows";
  }
}

// A login in the address would become an "Authorization: Basic" header (the gateway takes only
// the raw token there) and be stored in sessions.json and shown by auth status; a query or a
// fragment would swallow the request paths appended to the address ("#frag" sent every
// request, order create included, to "POST /").
TEST(ValidateBaseUrl, RefusesALoginAQueryOrAFragmentInTheAddress) {
  const std::string login =
      kInvalid + "地址中不能包含用户名或密码，账号请用 --account 与 --password 提供";
  const std::string query =
      kInvalid + "地址中不能包含查询参数（?）或片段（#），请求路径会直接拼接在地址之后";
  struct Case {
    std::string raw;
    std::string message;
  };
  for (const Case& c : {
           Case{"https://user:pass@gw.example.com", login},
           Case{"https://user@gw.example.com/api", login},
           Case{"https://@gw.example.com", login},
           Case{"https://:@gw.example.com", login},
           Case{"http://u:p@127.0.0.1:8080", login},
           Case{"https://gw.example.com/api?x=1", query},
           Case{"https://gw.example.com/?", query},
           Case{"https://gw.example.com#frag", query},
           Case{"https://gw.example.com/api/#", query},
       }) {
    auto result = validate_base_url(c.raw);
    ASSERT_FALSE(result.ok()) << c.raw;
    EXPECT_EQ(result.error().code(), "invalid_base_url") << c.raw;
    EXPECT_EQ(result.error().message(), c.message) << c.raw;
  }
}

// An internationalised host is checked and contacted in its ASCII form, so that the host that
// passes the check is the one every HTTP library connects to.
TEST(ValidateBaseUrl, InternationalisedHostsBecomeTheirAsciiForm) {
  struct Case {
    std::string raw;
    std::string normalised;
  };
  for (const Case& c : {
           Case{"https://例子.测试/api/", "https://xn--fsqu00a.xn--0zwm56d/api"},
           Case{"https://bücher.example:8443", "https://xn--bcher-kva.example:8443"},
           Case{"https://Bücher.example", "https://xn--bcher-kva.example"},
           // Full-width letters are "localhost" once mapped: that is what would be contacted.
           Case{"http://ｌｏｃａｌｈｏｓｔ:8080/", "http://localhost:8080"},
       }) {
    auto result = validate_base_url(c.raw);
    ASSERT_TRUE(result.ok()) << c.raw << ": " << result.error();
    EXPECT_EQ(*result, c.normalised) << c.raw;
  }
  auto bad = validate_base_url("https://gw\xFF.example");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code(), "invalid_base_url");
  // The parser takes "https:/host" too; the host of such a text is not rewritten on a guess.
  auto one_slash = validate_base_url("https:/例子.测试/a://例子.测试");
  ASSERT_FALSE(one_slash.ok());
  EXPECT_EQ(one_slash.error().message(), kInvalid + "国际化域名的地址须写成 https://主机名/…");
  auto not_local = validate_base_url("http://例子.测试");
  ASSERT_FALSE(not_local.ok());
  EXPECT_EQ(not_local.error().code(), "insecure_base_url");
}

// Linux only (MIBU_POSIX_TESTS): libcurl takes proxies from the environment (WinHTTP takes them
// from the system's settings), and the program is started with run_binary.
#ifdef MIBU_POSIX_TESTS
// The built program against a "proxy" from the environment (a second loopback server) that
// records what reaches it.
TEST(ValidateBaseUrl, TheProgramContactsTheCheckedHostAndKeepsLoopbackAwayFromProxies) {
  TestGateway gw;
  gw.on("GET", "/open/v1/addresses").ok(Json::array());
  TestGateway proxy;
  proxy.on("CONNECT", "xn--fsqu00a.xn--0zwm56d:443")
      .raw("HTTP/1.1 200 Connection established\r\n\r\n");
  std::map<std::string, std::string> env = {{"http_proxy", proxy.base_url()},
                                            {"https_proxy", proxy.base_url()},
                                            {"ALL_PROXY", proxy.base_url()},
                                            {"MIBU_PARTNER_TOKEN", "tok-secret"}};

  // Plain http to this machine: the token must not pass through a proxy, which could also
  // answer in the gateway's place.
  CliRun local = run_binary({"--base-url", gw.base_url(), "--no-persist", "address", "list"}, env);
  EXPECT_EQ(local.exit_code, 0) << local.err;
  ASSERT_EQ(gw.count(), 1u);
  EXPECT_EQ(gw.last().header("Authorization"), "tok-secret");

  // https elsewhere still goes through the proxy, to the host in its ASCII form.
  CliRun idn =
      run_binary({"--base-url", "https://例子.测试", "--no-persist", "address", "regions"}, env);
  EXPECT_EQ(idn.exit_code, 5) << idn.err;
  ASSERT_EQ(proxy.count(), 1u);
  EXPECT_EQ(proxy.last().request_line(), "CONNECT xn--fsqu00a.xn--0zwm56d:443 HTTP/1.1");
}

#endif  // MIBU_POSIX_TESTS

// The whole program: the address is checked in the set-up, before the session file is touched;
// commands that never reach the gateway do not check it.
TEST(ValidateBaseUrl, WholeProgramChecksTheAddressBeforeTheSessionFile) {
  TempDir dir;
  const std::string session = (dir / "sessions.json").string();
  TestHost host;

  CliRun insecure = host.run({"--base-url", "http://gw.example.com", "--session-file", session,
                              "--token", "tok", "address", "regions"});
  EXPECT_EQ(insecure.exit_code, 2);
  EXPECT_EQ(insecure.err, "错误 [insecure_base_url]：" + kInsecure + "http\n");
  EXPECT_EQ(insecure.out, "");

  CliRun invalid = host.run(
      {"--json", "--base-url", "gw.example.com", "--session-file", session, "address", "regions"});
  EXPECT_EQ(invalid.exit_code, 2);
  EXPECT_NE(invalid.err.find(R"("error": "invalid_base_url")"), std::string::npos) << invalid.err;

  EXPECT_FALSE(std::filesystem::exists(session));

  CliRun version = host.run({"--base-url", "ftp://gw.example.com", "version", "--json"});
  EXPECT_EQ(version.exit_code, 0) << version.err;

  // A loopback gateway passes the check; what follows is the command's own business.
  TestGateway gw;
  gw.on("GET", "/open/v1/regions").ok(Json::array());
  CliRun local = host.run({"--base-url", gw.base_url() + "/", "--session-file", session, "--token",
                           "tok", "address", "regions"});
  EXPECT_EQ(local.err.find("网关地址"), std::string::npos) << local.err;
}

}  // namespace
}  // namespace mibu::testing
