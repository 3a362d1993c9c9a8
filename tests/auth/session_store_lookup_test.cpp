#include <gtest/gtest.h>

#include <string>

#include "auth/session_store.hpp"
#include "core/text.hpp"
#include "support/cli_harness.hpp"
#include "support/session_lookup.hpp"

namespace mibu {
namespace {

using mibu::testing::newest_session_for;
using mibu::testing::TempDir;

// Derives user_id, the expiry and the update time from `updated`, so a wrongly picked entry
// differs in several fields: 200 gives user_id 200 and an expiry of 200000 ms.
PartnerSession session(const std::string& base, const std::string& account, std::int64_t updated) {
  PartnerSession s;
  s.base_url = base;
  s.account = account;
  s.token = "token-" + account;
  s.user_id = updated;
  s.channel = "OPEN_API";
  s.absolute_expires_at_ms = updated * 1000;
  s.updated_at_unix = updated;
  return s;
}

// Reading one session straight from the file must pick exactly what loading the whole store and
// looking it up picks, with every field, and fail exactly as loading the store fails.
TEST(SessionLookupFromFile, AgreesWithLoadingTheWholeStore) {
  SessionStoreFile store{1, {}};
  auto add = [&](const std::string& base, const std::string& account, std::int64_t updated) {
    store.sessions[session_key(base, account)] = session(base, account, updated);
  };
  add("https://a.example", "older", 100);
  add("https://a.example", "newer", 200);
  add("https://a.example:8443", "port", 999);
  add("https://a.example/api", "path", 999);
  add("https://t.example", "b", 50);
  // Three accounts tie at 50, so key order alone decides between them, and "Z" comes first by
  // bytes.
  add("https://t.example", "a", 50);
  add("https://t.example", "Z", 50);
  add("https://t.example", "early", 49);
  // Sessions with fewer fields reuse nothing of the entry read before them.
  PartnerSession bare;
  bare.base_url = "https://u.example";
  bare.account = "bare";
  bare.token = "t";
  store.sessions[session_key(bare.base_url, bare.account)] = bare;

  TempDir dir;
  const std::filesystem::path path = dir / "sessions.json";
  ASSERT_TRUE(save_store(path, store).ok());
  for (const char* base : {"https://a.example", "https://a.example:8443", "https://t.example",
                           "https://u.example", "https://a", "https://none.example"}) {
    SCOPED_TRACE(base);
    auto newest = load_newest_session(path, base);
    ASSERT_TRUE(newest.ok());
    EXPECT_EQ(*newest, newest_session_for(store, base));
  }
  for (const auto& [key, expected] : store.sessions) {
    auto found = load_session(path, key);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, expected) << key;
  }
  auto missing = load_session(path, "https://a.example::nobody");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, std::nullopt);

  auto absent = load_newest_session(dir / "none.json", "https://a.example");
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, std::nullopt);

  // A damaged entry after the wanted one still makes the file unreadable.
  const std::string damaged =
      R"({"version":1,"sessions":{"https://a.example::a":{"base_url":)"
      R"("https://a.example","account":"a","token":"t","updated_at_unix":1},)"
      R"("https://z.example::z":{"token":5}}})";
  const std::filesystem::path bad = dir.write("bad.json", damaged);
  // The message from load_store is the yardstick, so the comparison does not depend on its
  // wording.
  const std::string expected = load_store(bad).error().message();
  EXPECT_EQ(load_session(bad, "https://a.example::a").error().message(), expected);
  EXPECT_EQ(load_newest_session(bad, "https://a.example").error().message(), expected);
  EXPECT_NE(expected.find("sessions.https://z.example::z"), std::string::npos) << expected;
}

// The sessions a lookup does not build are checked all the same: each fault of another entry,
// before or after the wanted one, fails the lookup exactly as loading the whole store does.
TEST(SessionLookupFromFile, EntriesThatAreNotBuiltAreCheckedAsStrictly) {
  const std::string wanted = R"("https://a.example::a":{"base_url":"https://a.example",)"
                             R"("account":"a","token":"t","updated_at_unix":1})";
  const std::string good = R"("base_url":"https://b.example","account":"b","token":"t")";
  struct Case {
    const char* name;
    std::string other;  // the members of another gateway's session
  };
  const Case cases[] = {
      {"a text of the wrong type", R"("base_url":5,"account":"b","token":"t","updated_at_unix":1)"},
      {"an optional text of the wrong type", good + R"(,"updated_at_unix":1,"channel":7)"},
      {"a missing text", R"("base_url":"https://b.example","account":"b","updated_at_unix":1)"},
      {"an integer out of range", good + R"(,"updated_at_unix":1,"token_version":2147483648)"},
      {"a repeated member", good + R"(,"updated_at_unix":1,"token":"u")"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const char* other_key : {"https://0.example::b", "https://b.example::b"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + other_key);
      const std::string text =
          R"({"version":1,"sessions":{)" + wanted + ",\"" + other_key + "\":{" + c.other + "}}}";
      const std::filesystem::path path = dir.write("sessions.json", text);
      Result<SessionStoreFile> store = load_store(path);
      ASSERT_FALSE(store.ok());
      const std::string expected = store.error().message();
      auto found = load_session(path, "https://a.example::a");
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().message(), expected);
      auto newest = load_newest_session(path, "https://a.example");
      ASSERT_FALSE(newest.ok());
      EXPECT_EQ(newest.error().message(), expected);
    }
  }
}

}  // namespace
}  // namespace mibu
