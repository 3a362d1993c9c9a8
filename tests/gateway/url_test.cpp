/*
 * Checks how parse_url splits an address into scheme, host, port, request target and a credentials
 * flag, and which texts it turns down. The first two tests are tables, one of accepted spellings
 * with the expected parts and one of refusals that must carry a message. The last two cover other
 * schemes, of which little more than the scheme is looked at, and is_loopback_host, tried with
 * hosts in the normalised form that parse_url returns.
 */
#include <gtest/gtest.h>

#include "gateway/url.hpp"

namespace mibu::testing {
namespace {

TEST(ParseUrl, TakesAddressesApartAsBrowsersDo) {
  struct Case {
    std::string text;
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string target;
    bool credentials = false;
  };
  for (const Case& c : {
           Case{"https://gw.example.com", "https", "gw.example.com", std::nullopt, "/"},
           Case{"HTTPS://GW.Example.COM:8443/Api/v1?X=1#top", "https", "gw.example.com", 8443,
                "/Api/v1?X=1"},
           Case{"http://127.0.0.1:8080?a=b", "http", "127.0.0.1", 8080, "/?a=b"},
           Case{"http://0x7f.1/", "http", "127.0.0.1", std::nullopt, "/"},
           Case{"http://2130706433/", "http", "127.0.0.1", std::nullopt, "/"},
           Case{"http://0177.0.0.01/", "http", "127.0.0.1", std::nullopt, "/"},
           Case{"http://127.1./", "http", "127.0.0.1", std::nullopt, "/"},
           Case{"http://[0:0::1]:9000/p", "http", "[::1]", 9000, "/p"},
           Case{"http://[::FFFF:127.0.0.1]/", "http", "[::ffff:7f00:1]", std::nullopt, "/"},
           Case{"http://[2001:db8:0:0:1:0:0:1]/", "http", "[2001:db8::1:0:0:1]", std::nullopt, "/"},
           Case{"http://%6Cocalhost/", "http", "localhost", std::nullopt, "/"},
           // A backslash ends the host of a web address: the host is 127.0.0.1, not example.com.
           Case{"http://127.0.0.1\\@example.com/x", "http", "127.0.0.1", std::nullopt,
                "/@example.com/x"},
           Case{"http://user:pw@gw.example.com/", "http", "gw.example.com", std::nullopt, "/",
                true},
           Case{"https:gw.example.com", "https", "gw.example.com", std::nullopt, "/"},
           Case{"https://gw.exa\tmple.com\n/a", "https", "gw.example.com", std::nullopt, "/a"},
       }) {
    auto parsed = parse_url(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->scheme, c.scheme) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    EXPECT_EQ(parsed->port, c.port) << c.text;
    EXPECT_EQ(parsed->target, c.target) << c.text;
    EXPECT_EQ(parsed->has_credentials, c.credentials) << c.text;
  }
}

TEST(ParseUrl, RefusesWhatIsNotAnAbsoluteAddress) {
  // Many are near misses of accepted forms: port 99999 exceeds 65535, 0x100000000 is 2^32 and no
  // longer fits four bytes, and 09 starts like an octal number but holds a 9.
  for (const char* text :
       {"", "gw.example.com", "//gw.example.com", "1https://gw.example.com", "https://",
        "https://:443", "https://gw example.com", "https://gw<example>.com", "https://gw%.com",
        "http://127.0.0.1:99999", "http://127.0.0.1:8o", "http://[::1", "http://[::1::2]",
        "http://[1:2:3:4:5:6:7:8:9]", "http://127.0.0.1.5", "http://256.0.0.1",
        "http://0x100000000", "http://1.2.3.09"}) {
    auto parsed = parse_url(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_FALSE(parsed.error().empty()) << text;
  }
}

TEST(ParseUrl, OtherSchemesParseWithoutBeingUnderstood) {
  for (const char* text : {"ftp://127.0.0.1/", "mailto:someone@example.com", "file:///etc/passwd",
                           "custom+scheme://anything at all"}) {
    EXPECT_TRUE(parse_url(text).ok()) << text;
  }
  EXPECT_EQ(parse_url("mailto:x")->scheme, "mailto");
}

TEST(ParseUrl, LoopbackHosts) {
  for (const char* host : {"localhost", "127.0.0.1", "127.255.0.9", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"localhost.example", "128.0.0.1", "[::2]", "127.example", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace mibu::testing
