/*
 * Checks how session file text is decoded and encoded, working on strings in memory without
 * touching the disk. Most of it pins the exact error text that decode_session_file gives for
 * damaged input. The rest covers key order, repeated keys, null members and the round trip through
 * encode_session_file. A decoded result holds either a store or an error text, so each test
 * asserts which one it has before reading it.
 */
#include <gtest/gtest.h>

#include <string>

#include "auth/session_file.hpp"

namespace mibu {
namespace {

// Has no surrounding braces, so a row can append a member such as ,"user_id":"5" before
// session_file closes the object. The members are valid as they stand, which makes the appended
// one the only fault.
constexpr char kBody[] =
    R"("base_url":"https://a.example","account":"alice","token":"t","updated_at_unix":7)";

// The three closing braces end the session, the sessions object and the file. The key is base URL,
// "::" and account, and it appears unchanged in the places named by the errors.
std::string session_file(const std::string& members) {
  return R"({"version":1,"sessions":{"https://a.example::alice":{)" + members + "}}}";
}

// The reader's description of a damaged file, word for word: it ends up in the message that
// tells the user which file to delete and why.
TEST(SessionFile, EachFaultIsDescribedExactlyWithItsPlace) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A place is "$" for the root and otherwise the member names joined by dots, except that a key
  // beginning with "[" follows without one: "sessions[k". Columns count from 1, so text after the
  // 27 characters of a complete file is reported at column 28. Repeated members are faults even
  // inside an unknown member such as "extra", but a repeated session key is not: with "a" valid
  // and then 5, the fault is the 5.
  const Case cases[] = {
      {"", "parse error at line 1, column 1: unexpected end of input; expected a value"},
      {"{}", "missing member \"version\" in object at $"},
      {"[]", "invalid type at $: expected an object, found array"},
      {"7", "invalid type at $: expected an object, found number 7"},
      {R"({"version":1})", "missing member \"sessions\" in object at $"},
      {R"({"version":-1,"sessions":{}})",
       "invalid type at version: expected an unsigned 32-bit integer, found number -1"},
      {R"({"version":4294967296,"sessions":{}})",
       "invalid type at version: expected an unsigned 32-bit integer, found number 4294967296"},
      {R"({"version":"1","sessions":{}})",
       "invalid type at version: expected an unsigned 32-bit integer, found string"},
      {R"({"version":null,"sessions":{}})",
       "invalid type at version: expected an unsigned 32-bit integer, found null"},
      {R"({"version":1.0,"sessions":{}})",
       "invalid type at version: expected an unsigned 32-bit integer, found number 1.0"},
      {R"({"version":1e2,"sessions":{}})",
       "invalid type at version: expected an unsigned 32-bit integer, found number 100.0"},
      {R"({"version":true,"sessions":{}})",
       "invalid type at version: expected an unsigned 32-bit integer, found boolean"},
      {R"({"version":1,"sessions":[]})",
       "invalid type at sessions: expected an object, found array"},
      {R"({"version":1,"sessions":{"k":"v"}})",
       "invalid type at sessions.k: expected an object, found string"},
      {R"({"version":1,"sessions":{"[k":[1]}})",
       "invalid type at sessions[k: expected an object, found array"},
      {R"({"version":1,"sessions":{"b":{},"a":{"x":1}}})",
       "missing member \"base_url\" in object at sessions.a"},
      {R"({"version":1,"sessions":{"a":{"base_url":"u","account":"a","token":"t","updated_at_unix":1},"a":5}})",
       "invalid type at sessions.a: expected an object, found number 5"},
      {session_file(R"("base_url":"https://a.example","account":"alice","updated_at_unix":7)"),
       "missing member \"token\" in object at sessions.https://a.example::alice"},
      {session_file(R"("base_url":null,"account":"alice","token":"t","updated_at_unix":7)"),
       "invalid type at sessions.https://a.example::alice.base_url: expected a string, found null"},
      {session_file(std::string(kBody) + R"(,"user_id":"5")"),
       "invalid type at sessions.https://a.example::alice.user_id: expected a signed 64-bit "
       "integer, found string"},
      {session_file(std::string(kBody) + R"(,"user_id":-0.0)"),
       "invalid type at sessions.https://a.example::alice.user_id: expected a signed 64-bit "
       "integer, found number -0.0"},
      {session_file(std::string(kBody) + R"(,"user_id":{})"),
       "invalid type at sessions.https://a.example::alice.user_id: expected a signed 64-bit "
       "integer, found object"},
      {session_file(std::string(kBody) + R"(,"token_version":2147483648)"),
       "invalid type at sessions.https://a.example::alice.token_version: expected a signed 32-bit "
       "integer, found number 2147483648"},
      {session_file(std::string(kBody) + R"(,"token_version":-2147483649)"),
       "invalid type at sessions.https://a.example::alice.token_version: expected a signed 32-bit "
       "integer, found number -2147483649"},
      {session_file(std::string(kBody) + R"(,"absolute_expires_at_ms":9223372036854775808)"),
       "invalid type at sessions.https://a.example::alice.absolute_expires_at_ms: expected a "
       "signed 64-bit integer, found number 9223372036854775808"},
      {session_file(std::string(kBody) + R"(,"absolute_expires_at_ms":-9223372036854775809)"),
       "invalid type at sessions.https://a.example::alice.absolute_expires_at_ms: expected a "
       "signed 64-bit integer, found number -9.223372036854776e+18"},
      {session_file(std::string(kBody) + R"(,"idle_timeout_seconds":1.5e300)"),
       "invalid type at sessions.https://a.example::alice.idle_timeout_seconds: expected a signed "
       "64-bit integer, found number 1.5e+300"},
      {session_file(std::string(kBody) + R"(,"channel":1)"),
       "invalid type at sessions.https://a.example::alice.channel: expected a string, found number "
       "1"},
      {session_file(std::string(kBody) + R"(,"channel":false)"),
       "invalid type at sessions.https://a.example::alice.channel: expected a string, found "
       "boolean"},
      {session_file(std::string(kBody) + R"(,"token":"again")"),
       "duplicate key \"token\" in object at sessions.https://a.example::alice"},
      {session_file(R"("base_url":"u","account":"a","token":"t","updated_at_unix":1.5)"),
       "invalid type at sessions.https://a.example::alice.updated_at_unix: expected a signed "
       "64-bit integer, found number 1.5"},
      {R"({"version":1,"version":1,"sessions":{}})", "duplicate key \"version\" in object at $"},
      {R"({"version":1,"sessions":{},"extra":{"dup":1,"dup":2}})",
       "duplicate key \"dup\" in object at extra"},
      {R"({"version":1,"sessions":{}}{})",
       "parse error at line 1, column 28: unexpected '{'; expected end of input"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1, column 1"},
  };
  // Numbers in the messages are printed from the parsed value, not copied: 1e2 appears as 100.0.
  // 9223372036854775808 keeps its digits, while -9223372036854775809 appears as
  // -9.223372036854776e+18. A whole value does not make a fraction acceptable, so 1.0 is refused
  // as a version. Strings and booleans are named by type alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_session_file(c.text);
    ASSERT_FALSE(decoded.ok());
    // The whole message is compared, so any change of wording in the reader has to be made here
    // too.
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// Sessions are checked in the byte order of their keys, so the fault reported is that of the
// first damaged key; of a key given twice only the later entry counts.
TEST(SessionFile, SessionsAreCheckedInKeyOrderAndARepeatedKeyCountsOnce) {
  const std::string valid = R"({"base_url":"u","account":"a","token":"t","updated_at_unix":1})";
  // The first "a" is an empty object, which would be a fault if it were checked. Success shows
  // that it is dropped before the sessions are examined.
  auto later_wins = decode_session_file(R"({"version":1,"sessions":{"a":{},"a":)" + valid + "}}");
  ASSERT_TRUE(later_wins.ok()) << later_wins.error();
  EXPECT_EQ(later_wins.value().sessions.at("a").updated_at_unix, 1);

  auto first_key = decode_session_file(R"({"version":1,"sessions":{"c":)" + valid +
                                       R"(,"b":{"account":1},"a":{}}})");
  ASSERT_FALSE(first_key.ok());
  // The text has the keys as c, b, a, and both b and a are damaged. Reporting a shows that the
  // order is that of the keys, not of the text.
  EXPECT_EQ(first_key.error(), "missing member \"base_url\" in object at sessions.a");

  // Members in any order, unknown ones ignored.
  auto shuffled = decode_session_file(
      R"({"sessions":{"k":{"updated_at_unix":9,"x":[1],"token":"t","account":"a",)"
      R"("user_id":null,"base_url":"u","channel":"OPEN_API"}},"version":3})");
  ASSERT_TRUE(shuffled.ok()) << shuffled.error();
  // Version 3 decodes without complaint: the reader checks that the version is an unsigned 32-bit
  // integer and hands the number on.
  EXPECT_EQ(shuffled.value().version, 3u);
  const PartnerSession& s = shuffled.value().sessions.at("k");
  EXPECT_EQ(s.updated_at_unix, 9);
  EXPECT_EQ(s.token, "t");
  // A null user_id counts as absent, whereas a null base_url is reported as a fault.
  EXPECT_EQ(s.user_id, std::nullopt);
  EXPECT_EQ(s.channel, "OPEN_API");
}

// The accounts of auth switch: written after the sessions only when there is one, read back as
// they were, and a member of the wrong shape is a fault with its place.
TEST(SessionFile, CurrentAccountsRoundTripAndAreOnlyWrittenWhenSet) {
  PartnerSession s;
  s.base_url = "https://a.example";
  s.account = "alice";
  s.token = "t";
  s.updated_at_unix = 7;
  // The arguments are the version, the sessions by base URL and account, and the current account
  // by base URL alone.
  SessionStoreFile store(1, {{"https://a.example::alice", s}}, {{"https://a.example", "alice"}});
  auto text = encode_session_file(store);
  ASSERT_TRUE(text) << text.error();
  // Pins the layout at the end of the file: two spaces per level, "current" after the sessions,
  // and no newline after the last brace.
  EXPECT_TRUE(
      text->ends_with("    }\n  },\n  \"current\": {\n    \"https://a.example\": "
                      "\"alice\"\n  }\n}"))
      << *text;
  auto decoded = decode_session_file(*text);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // Compares the entire store, so anything lost in writing or reading would show.
  EXPECT_EQ(*decoded, store);

  store.current.clear();
  auto plain = encode_session_file(store);
  ASSERT_TRUE(plain);
  // Searching the whole text is enough, because no value in this store contains the word
  // "current".
  EXPECT_EQ(plain->find("current"), std::string::npos);

  // The place follows the same rule as for sessions: the member alone, or the member, a dot and
  // the base URL.
  const std::pair<std::string, std::string> faults[] = {
      {R"({"version":1,"sessions":{},"current":[]})",
       "invalid type at current: expected an object, found array"},
      {R"({"version":1,"sessions":{},"current":{"https://a.example":5}})",
       "invalid type at current.https://a.example: expected a string, found number 5"},
  };
  for (const auto& [bad, error] : faults) {
    auto read = decode_session_file(bad);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), error);
  }
  // A null "current" is accepted, unlike the array above; a null version is a fault.
  EXPECT_TRUE(decode_session_file(R"({"version":1,"sessions":{},"current":null})").ok());
}

}  // namespace
}  // namespace mibu
