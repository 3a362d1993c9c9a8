/*
 * Checks which gateway addresses validate_base_url accepts, what text it returns for them and
 * which of two errors it gives for the rest. A text that does not parse is invalid_base_url; one
 * that parses but is neither https nor plain http to the local machine is insecure_base_url. The
 * last test runs the whole command line to show when the check takes place: before a session file
 * is written for a command that talks to the gateway, and not at all for version.
 */
#include <gtest/gtest.h>

#include "gateway/base_url.hpp"
#include "support/cli_harness.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

// Both texts are prefixes: the scheme that was found follows this one, and the parser's own
// description follows kInvalid.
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
           Case{"https://gw.example.com:8443/a?x=1", "https://gw.example.com:8443/a?x=1"},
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
  // One text holds a NUL at index 22; the explicit length 27 keeps it and what follows, where a
  // plain literal would be cut at the NUL.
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

  // Neither refused run may leave a session file behind; both were given this path.
  EXPECT_FALSE(std::filesystem::exists(session));

  CliRun version = host.run({"--base-url", "ftp://gw.example.com", "version", "--json"});
  EXPECT_EQ(version.exit_code, 0) << version.err;

  // A loopback gateway passes the check; what follows is the command's own business.
  TestGateway gw;
  gw.on("GET", "/open/v1/regions").ok(Json::array());
  // The slash added to the address has to be accepted too.
  CliRun local = host.run({"--base-url", gw.base_url() + "/", "--session-file", session, "--token",
                           "tok", "address", "regions"});
  EXPECT_EQ(local.err.find("网关地址"), std::string::npos) << local.err;
}

}  // namespace
}  // namespace mibu::testing
