/*
 * Checks base64 encoding and its two decoders by round trips, fixed encodings and a table of
 * accepted and refused texts. Both decoders return an optional, which as_text turns into an
 * optional string, so a refusal and an empty result stay distinct when compared. base64_decode
 * skips white space, while base64_decode_exact refuses it, and empty text as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base64.hpp"

namespace mibu {
namespace {

std::optional<std::string> as_text(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) {
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
  // The explicit length 3 keeps the bytes after the NUL, which would otherwise end the literal at
  // once.
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba",
                                                          "foobar", std::string("\0\xff?", 3)}) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::string encoded = base64_encode(bytes);
    EXPECT_EQ(as_text(base64_decode(encoded)), text) << encoded;
    if (!text.empty()) {
      EXPECT_EQ(as_text(base64_decode_exact(encoded)), text) << encoded;
    }
  }
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{'f', 'o', 'o', 'b'}), "Zm9vYg==");
  // 0xfb 0xff splits into the six-bit groups 62, 63 and 60, the last filled up with two zero bits,
  // which gives '+', '/' and '8'; one '=' completes the four.
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xfb, 0xff}), "+/8=");
}

TEST(Base64, WhiteSpaceIsSkippedOnlyByTheLenientDecoder) {
  struct Case {
    std::string text;
    std::optional<std::string> lenient;
    std::optional<std::string> exact;
  };
  const Case cases[] = {
      {"Zm9vYmFy", "foobar", "foobar"},
      {"Zm9v\nYmFy\r\n", "foobar", std::nullopt},
      {" Zm9vYg==", "foob", std::nullopt},
      {"Zm9v\tYg==", "foob", std::nullopt},
      {"", "", std::nullopt},
      {"Zm9vYg", std::nullopt, std::nullopt},    // padding missing
      {"Zm9vY===", std::nullopt, std::nullopt},  // too much padding
      {"Zg=a", std::nullopt, std::nullopt},      // data after padding
      {"Zm9v-_==", std::nullopt, std::nullopt},  // the URL alphabet
      {"Zm=vYg==", std::nullopt, std::nullopt},  // padding inside
  };
  for (const Case& c : cases) {
    EXPECT_EQ(as_text(base64_decode(c.text)), c.lenient) << c.text;
    EXPECT_EQ(as_text(base64_decode_exact(c.text)), c.exact) << c.text;
  }
}

}  // namespace
}  // namespace mibu
