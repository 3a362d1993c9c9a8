#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/secret.hpp"

namespace mibu {
namespace {

// Whether the bytes of a buffer that stays owned by its string are all zero, up to `size`.
bool all_zero(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != '\0') {
      return false;
    }
  }
  return true;
}

TEST(Wipe, ClearsTheWholeBufferOfAString) {
  for (std::size_t length : {std::size_t{5}, std::size_t{200}}) {
    std::string text(length, 'p');
    text.resize(length / 2);  // bytes past the size were part of the password too
    const char* buffer = text.data();
    const std::size_t capacity = text.capacity();
    wipe(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data(), buffer);  // the same buffer, not a fresh one
    EXPECT_TRUE(all_zero(buffer, capacity)) << length;
  }
}

// A short text lives inside the string object: moving it out copies the bytes and leaves them
// in the old place unless they are wiped there too.
TEST(SecretString, MovingLeavesNoCopyBehind) {
  std::string typed = "pw-short";
  const char* typed_buffer = typed.data();
  SecretString secret(std::move(typed));
  EXPECT_EQ(secret, std::string_view("pw-short"));
  EXPECT_TRUE(all_zero(typed_buffer, 8));

  SecretString moved(std::move(secret));
  EXPECT_EQ(moved.view(), "pw-short");
  EXPECT_TRUE(secret.empty());  // NOLINT: checking the moved-from state on purpose

  SecretString assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), "pw-short");

  SecretString line("secret\r\n");
  line.truncate(6);
  EXPECT_EQ(line.view(), "secret");
  EXPECT_TRUE(all_zero(line.str().data() + 6, 2));
}

TEST(SecretString, StreamsAreReadWholeAsUtf8) {
  const std::string long_text(5000, 'k');
  std::istringstream in(long_text + "密码");
  auto read = read_secret_stream(in, 5006);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->view(), long_text + "密码");
  // One byte over the limit: refused, however much more would follow.
  std::istringstream over(long_text + "密码" + std::string(1 << 20, 'x'));
  auto refused = read_secret_stream(over, 5005);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "超过 5005 字节，不是一行密码");

  std::istringstream empty("");
  auto nothing = read_secret_stream(empty, 16);
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_EQ(nothing->view(), "");

  // A failed read hands out no text at all, only why.
  std::istringstream latin1("pass\xFF");
  auto bad = read_secret_stream(latin1, 16);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace mibu
