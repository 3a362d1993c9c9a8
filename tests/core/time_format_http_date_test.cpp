// HTTP dates, as Retry-After carries them: written in the one form servers must send, read in
// all three forms a server may send.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time_format.hpp"

namespace mibu {
namespace {

TEST(HttpDate, TheThreeFormsAreReadAndTheFixedFormWrittenBack) {
  // RFC 9110's own example: 784111777 is Sun, 06 Nov 1994 08:49:37 GMT.
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_http_date(text), 784111777);
  }
  EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1700000005, "Tue, 14 Nov 2023 22:13:25 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {-86400, "Wed, 31 Dec 1969 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_http_date(c.seconds), c.text);
    EXPECT_EQ(parse_http_date(c.text), c.seconds) << c.text;
  }
  EXPECT_EQ(format_http_date(253402300800), std::nullopt);
}

TEST(HttpDate, AnythingElseIsNotADate) {
  for (const char* text :
       {"", "120", "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 UTC",
        "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun, 06 Foo 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08-49-37 GMT", "Sunday, 06-Nov-1994 08:49:37 GMT",
        "Sun Nov 6 08:49:37 1994", "tomorrow"}) {
    EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace mibu
