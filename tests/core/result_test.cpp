/*
 * Exercises Result through small functions that call each other with the MIBU_TRY macros, so an
 * error raised at the bottom has to travel up through each caller. One chain uses the default
 * error type, the other a plain struct.
 */
#include "core/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mibu {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') {
    return CliError::invalid("not_a_digit", std::string("不是数字：") + c);
  }
  return c - '0';
}

// For "123" this gives 1 + 2 + 3 = 6. On a bad character MIBU_TRY returns from this function at
// once and the partial sum is dropped.
Result<int> sum_of_digits(const std::string& text) {
  int sum = 0;
  for (char c : text) {
    MIBU_TRY(int digit, parse_digit(c));
    sum += digit;
  }
  return sum;
}

// The error crosses from Result<int> to Status, so the two success types need not match.
Status check_digit(char c) {
  MIBU_TRY(int digit, parse_digit(c));
  (void)digit;
  return {};
}

// MIBU_TRY_STATUS serves calls that yield no value; "4-2" stops at the minus sign.
Status all_digits(const std::string& text) {
  for (char c : text) {
    MIBU_TRY_STATUS(check_digit(c));
  }
  return {};
}

struct Refusal {
  int status;
};

Result<std::unique_ptr<int>, Refusal> owned(bool give) {
  if (!give) {
    return Refusal{404};
  }
  return std::make_unique<int>(7);
}

Result<int, Refusal> deref(bool give) {
  MIBU_TRY(auto value, owned(give));  // move-only values pass through
  return *value;
}

TEST(Result, TryPassesTheValueOnAndTheFirstErrorUp) {
  ASSERT_TRUE(sum_of_digits("123").ok());
  EXPECT_EQ(*sum_of_digits("123"), 6);

  // Both x and y are bad, and the loop meets x first, so x is the one expected in the message.
  Result<int> failed = sum_of_digits("1x2y");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code(), "not_a_digit");
  EXPECT_NE(failed.error().message().find('x'), std::string::npos);

  EXPECT_TRUE(all_digits("42").ok());
  EXPECT_FALSE(all_digits("4-2").ok());
}

TEST(Result, CarriesAnErrorTypeOfItsOwn) {
  ASSERT_TRUE(deref(true).ok());
  EXPECT_EQ(*deref(true), 7);
  ASSERT_FALSE(deref(false).ok());
  EXPECT_EQ(deref(false).error().status, 404);

  Result<void, Refusal> refused = Refusal{409};
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().status, 409);
  // A default-constructed Result without a value counts as success.
  EXPECT_TRUE((Result<void, Refusal>()).ok());
}

}  // namespace
}  // namespace mibu
