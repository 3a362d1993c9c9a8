#include <gtest/gtest.h>

#include <string>

#include "core/json_document.hpp"
#include "core/text.hpp"

namespace mibu {
namespace {

// Strings are scanned several bytes at a time; whatever stops the scan must be seen wherever it
// falls: at the start, inside or at the end of a block, or in the short tail of the text.
TEST(JsonDocument, EveryByteThatEndsOrChangesAStringIsSeenAtEveryOffset) {
  struct Special {
    const char* name;
    std::string raw;      // as written inside the JSON string
    bool ok;              // whether the text is accepted
    std::string decoded;  // the string's value when accepted
  };
  const Special specials[] = {
      {"escaped quote", "\\\"", true, "\""},
      {"escaped backslash", "\\\\", true, "\\"},
      {"unicode escape", "\\u4e2d", true, "中"},
      {"two-byte character", "\xC3\xA9", true, "é"},
      {"three-byte character", "广", true, "广"},
      {"four-byte character", "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"tilde and delete", "~\x7F", true, "~\x7F"},
      {"space", " ", true, " "},
      {"raw line break", "\n", false, ""},
      {"raw tab", "\t", false, ""},
      {"raw nul", std::string(1, '\0'), false, ""},
      {"unit separator", "\x1F", false, ""},
      {"lone continuation byte", "\x80", false, ""},
      {"invalid lead byte", "\xFF", false, ""},
      {"truncated sequence", "\xE5\xB9", false, ""},
  };
  for (const Special& s : specials) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
        std::string head(before, 'a');
        std::string tail(after, 'z');
        std::string text = "[\"" + head + s.raw + tail + "\",\"" + tail + "\"]";
        SCOPED_TRACE(std::string(s.name) + " after " + std::to_string(before) + " bytes, " +
                     std::to_string(after) + " after it");
        auto parsed = JsonDocument::parse(text);
        ASSERT_EQ(parsed.ok(), s.ok) << (parsed.ok() ? std::string() : parsed.error().reason);
        if (!s.ok) {
          continue;
        }
        const JsonDocument& doc = parsed.value();
        JsonDocument::NodeId first = doc.root() + 1;
        EXPECT_EQ(doc.string(first), head + s.decoded + tail);
        EXPECT_EQ(doc.string(doc.next(first)), tail);
      }
    }
  }
  // A string that runs to the end of the text is unterminated, however long it is.
  for (std::size_t length = 0; length <= 17; ++length) {
    std::string text = "\"";
    text.append(length, 'a');
    EXPECT_FALSE(JsonDocument::parse(text).ok()) << length;
  }
}

// Names in ascending order are taken as distinct without sorting; an equal neighbour must still
// be found, in small and large objects alike.
TEST(JsonDocument, DuplicateNamesAreFoundInAscendingRunsOfAnySize) {
  for (int count : {2, 3, 16, 17, 40}) {
    // k000, k001, ...: three digits keep byte order and number order the same.
    auto name = [](int i) {
      std::string digits = std::to_string(i);
      std::string key = "k";
      key.append(3 - digits.size(), '0');
      return key + digits;
    };
    std::string ascending = "{";
    for (int i = 0; i < count; ++i) {
      ascending += std::string(i > 0 ? "," : "") + "\"" + name(i) + "\":" + std::to_string(i);
    }
    SCOPED_TRACE(count);
    EXPECT_TRUE(JsonDocument::parse(ascending + "}").ok());
    const std::string last = name(count - 1);
    auto repeated = JsonDocument::parse(ascending + ",\"" + last + "\":0}");
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.error().reason, "duplicate key \"" + last + "\" in object at $");
  }
}

TEST(Utf8, ValidatesEncodingsAfterLongAsciiRuns) {
  for (std::size_t run = 0; run <= 17; ++run) {
    std::string ascii(run, 'a');
    SCOPED_TRACE(run);
    EXPECT_TRUE(is_valid_utf8(ascii));
    EXPECT_TRUE(is_valid_utf8(ascii + "广东省" + ascii));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xFF" + ascii));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xE5\xB9"));
    EXPECT_FALSE(is_valid_utf8(ascii + "\xC0\xAF" + ascii));
  }
}

}  // namespace
}  // namespace mibu
