/*
 * Checks the session store end to end: the exact text it writes, what it accepts and refuses when
 * reading, how it looks sessions up, how it changes the file, and where the file lives. Small
 * builders make sessions and stores, which go through real files in temporary directories and are
 * compared with expected structures, texts or directory listings. Most tests run a table of cases,
 * with a fresh directory for each case that touches the disk. Tests that need permission bits,
 * fork or errno texts of Linux are compiled only under MIBU_POSIX_TESTS. Current time and
 * environment are passed in as arguments, so most results don't depend on the machine's clock or
 * settings.
 */
#include <gtest/gtest.h>
#ifdef MIBU_POSIX_TESTS
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "auth/session_store.hpp"
#include "core/text.hpp"
#include "support/cli_harness.hpp"
#include "support/test_platform.hpp"

namespace mibu {
namespace {

namespace fs = std::filesystem;
using testing::another_live_process_id;
using testing::read_file;
using testing::TempDir;

// Sets only the members a session file must contain and leaves every optional one unset, so a test
// shows exactly which optional members it adds. The time is in whole seconds. The address is
// stored as given, with a trailing slash if it has one; only session_key normalises it.
PartnerSession minimal_session(std::string base_url, std::string account, std::int64_t updated,
                               std::string token = "tok") {
  PartnerSession s;
  s.base_url = std::move(base_url);
  s.account = std::move(account);
  s.token = std::move(token);
  s.updated_at_unix = updated;
  return s;
}

PartnerSession full_session() {
  PartnerSession s = minimal_session("https://a.example", "alice", 1700000000, "tok-1");
  s.user_id = 42;
  s.channel = "web";
  s.token_version = 3;
  s.idle_timeout_seconds = 1800;
  s.absolute_expires_at_ms = 1700003600000;
  return s;
}

// Keys are taken as given and not derived from the sessions, so a store can hold keys that
// session_key would not produce. If a key is listed twice, the later entry replaces the earlier
// one.
SessionStoreFile store_of(std::uint32_t version,
                          std::vector<std::pair<std::string, PartnerSession>> entries) {
  SessionStoreFile store;
  store.version = version;
  for (auto& [key, session] : entries) {
    store.sessions.insert_or_assign(std::move(key), std::move(session));
  }
  return store;
}

// Stands in for the process environment. The returned function owns the map, so it stays valid
// after the argument is gone. A name that is not in the map gives nullopt, which differs from a
// name that is present with an empty value.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) {
      return std::nullopt;
    }
    return it->second;
  };
}

#ifdef MIBU_POSIX_TESTS
// Returns the permission bits together with set-uid, set-gid and sticky; the mask removes the file
// type that st_mode also carries. If stat fails, the test is marked as failed and the zeroed
// struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}
#endif

// Lists direct entries only, without descending into subdirectories. Directory iteration has no
// defined order, so the names go into a set that can be compared with an expected set.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(path_to_utf8(entry.path().filename()));
  }
  return names;
}

// Takes the text for an errno value from the running system, so expected messages need not
// hard-code wording that the C library decides.
std::string os_message(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Its only caller is compiled under MIBU_POSIX_TESTS, so elsewhere it would cause an
// unused-function warning without the attribute. ASSERT_FALSE returns from this helper alone: on
// an unexpected success the error is not read, and the calling test carries on with its next
// check.
[[maybe_unused]] void expect_storage_error(const Status& status, const std::string& message) {
  ASSERT_FALSE(status.ok()) << "expected: " << message;
  EXPECT_EQ(status.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(status.error().code(), "storage_error");
  EXPECT_EQ(status.error().message(), message);
}

// Linux only (MIBU_POSIX_TESTS): fork.
#ifdef MIBU_POSIX_TESTS
// Runs `body` in a forked child and returns its exit status (-1 when it did not exit normally).
int in_child(const std::function<int()>& body) {
  // The child must leave through _exit. Returning would let it run the rest of the test program as
  // a second copy, and a normal exit would run the exit handlers and flush the output buffers
  // inherited from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(body());
  }
  int status = 0;
  // The order of the tests matters. A failed fork gives -1, and waitpid(-1) would wait for any
  // child at all, so that case has to be caught first. WIFEXITED then separates a real exit status
  // from death by a signal.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}
#endif  // MIBU_POSIX_TESTS

// ---- File text -----------------------------------------------------------------------------

TEST(SessionFile, SavedTextIsExactlyTheDocumentedLayout) {
  // The two-session case lists "a" before "B" on purpose: "B" is byte 0x42 and "a" is 0x61, so the
  // file must show "B" first whatever the insertion order.
  PartnerSession upper = minimal_session("https://a.example", "B", 5, "tok-B");
  PartnerSession lower = minimal_session("https://a.example", "a", 6, "tok-a");
  lower.channel = "app";
  PartnerSession timed = minimal_session("https://a.example", "t", 1700000000, "tok-t");
  // Belongs to the same second as updated_at_unix: 1700000000123 / 1000 is 1700000000. The
  // sessions without this value must be written with no updated_at_ms line at all, while the other
  // absent members are written as null.
  timed.updated_at_ms = 1700000000123;
  struct Case {
    const char* name;
    SessionStoreFile store;
    std::string text;
  };
  // Each text is the complete file, compared byte for byte: two-space indentation, a fixed member
  // order and no newline after the last brace. A change to any of these in the writer shows up
  // here.
  const std::vector<Case> cases = {
      {"empty map", store_of(1, {}),
       "{\n"
       "  \"version\": 1,\n"
       "  \"sessions\": {}\n"
       "}"},
      {"one session with every member", store_of(1, {{"https://a.example::alice", full_session()}}),
       "{\n"
       "  \"version\": 1,\n"
       "  \"sessions\": {\n"
       "    \"https://a.example::alice\": {\n"
       "      \"base_url\": \"https://a.example\",\n"
       "      \"account\": \"alice\",\n"
       "      \"token\": \"tok-1\",\n"
       "      \"user_id\": 42,\n"
       "      \"channel\": \"web\",\n"
       "      \"token_version\": 3,\n"
       "      \"idle_timeout_seconds\": 1800,\n"
       "      \"absolute_expires_at_ms\": 1700003600000,\n"
       "      \"updated_at_unix\": 1700000000\n"
       "    }\n"
       "  }\n"
       "}"},
      // Keys in byte order: upper case before lower case.
      {"two sessions, absent members as null",
       store_of(1, {{"https://a.example::a", lower}, {"https://a.example::B", upper}}),
       "{\n"
       "  \"version\": 1,\n"
       "  \"sessions\": {\n"
       "    \"https://a.example::B\": {\n"
       "      \"base_url\": \"https://a.example\",\n"
       "      \"account\": \"B\",\n"
       "      \"token\": \"tok-B\",\n"
       "      \"user_id\": null,\n"
       "      \"channel\": null,\n"
       "      \"token_version\": null,\n"
       "      \"idle_timeout_seconds\": null,\n"
       "      \"absolute_expires_at_ms\": null,\n"
       "      \"updated_at_unix\": 5\n"
       "    },\n"
       "    \"https://a.example::a\": {\n"
       "      \"base_url\": \"https://a.example\",\n"
       "      \"account\": \"a\",\n"
       "      \"token\": \"tok-a\",\n"
       "      \"user_id\": null,\n"
       "      \"channel\": \"app\",\n"
       "      \"token_version\": null,\n"
       "      \"idle_timeout_seconds\": null,\n"
       "      \"absolute_expires_at_ms\": null,\n"
       "      \"updated_at_unix\": 6\n"
       "    }\n"
       "  }\n"
       "}"},
      {"milliseconds after the second, only when known",
       store_of(1, {{"https://a.example::t", timed}}),
       "{\n"
       "  \"version\": 1,\n"
       "  \"sessions\": {\n"
       "    \"https://a.example::t\": {\n"
       "      \"base_url\": \"https://a.example\",\n"
       "      \"account\": \"t\",\n"
       "      \"token\": \"tok-t\",\n"
       "      \"user_id\": null,\n"
       "      \"channel\": null,\n"
       "      \"token_version\": null,\n"
       "      \"idle_timeout_seconds\": null,\n"
       "      \"absolute_expires_at_ms\": null,\n"
       "      \"updated_at_unix\": 1700000000,\n"
       "      \"updated_at_ms\": 1700000000123\n"
       "    }\n"
       "  }\n"
       "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "sessions.json";
    ASSERT_TRUE(save_store(path, c.store).ok());
    EXPECT_EQ(read_file(path), c.text);
  }
}

// Saves one store that strains the encoder and compares the whole structure after loading, so a
// member that is lost, rounded or mixed up with an absent one makes the comparison fail.
TEST(SessionFile, EverythingWrittenReadsBackUnchanged) {
  // The account has outer blanks, quotes, a backslash, a newline and non-ASCII characters; the
  // token has a tab and an ideographic space. JSON escaping must carry them all, and neither
  // writing nor reading may trim them, since trimming belongs to session_key.
  PartnerSession extreme =
      minimal_session("https://b.example:8443/api", " 账号 \"x\"\\\n", -1, "tok\twith\u3000spaces");
  extreme.user_id = std::numeric_limits<std::int64_t>::min();
  extreme.channel = "";
  extreme.token_version = std::numeric_limits<std::int32_t>::min();
  extreme.idle_timeout_seconds = std::numeric_limits<std::int64_t>::max();
  // Zero is a present value and must come back as 0, not as an absent member.
  extreme.absolute_expires_at_ms = 0;
  extreme.updated_at_ms = std::numeric_limits<std::int64_t>::min();
  // The version and the integers sit at the limits of their types, which would expose a detour
  // through a narrower type or a double: a double cannot hold 9223372036854775807 exactly. The
  // last key has nothing to do with its session, so the reader must keep keys as written and not
  // recompute them.
  SessionStoreFile store{
      std::numeric_limits<std::uint32_t>::max(),
      {{"https://a.example::alice", full_session()},
       {"https://b.example:8443/api::账号", extreme},
       {"key that is not derived from the session", minimal_session("", "", 0)}}};
  TempDir dir;
  fs::path path = dir / "sessions.json";
  ASSERT_TRUE(save_store(path, store).ok());
  auto loaded = load_store(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, store);
}

// ---- Reading -------------------------------------------------------------------------------

constexpr char kSessionBody[] =
    R"("base_url":"https://a.example","account":"alice","token":"t","updated_at_unix":7)";

// The members are pasted in as raw text, without outer braces. That lets a caller write what the
// encoder would never produce, such as a repeated member, a wrong type or a number out of range.
std::string one_session_file(const std::string& members) {
  return R"({"version":1,"sessions":{"https://a.example::alice":{)" + members + "}}}";
}

TEST(SessionFile, ReadingToleratesOrderUnknownMembersAndNullsAndKeepsTheLaterDuplicateKey) {
  // Has the same values as kSessionBody, including the time 7, so it is the expected result
  // wherever that body is read and the additions to it must be ignored.
  PartnerSession plain = minimal_session("https://a.example", "alice", 7, "t");
  PartnerSession with_user = plain;
  with_user.user_id = 5;
  with_user.token_version = -2147483648;
  struct Case {
    const char* name;
    std::string text;
    SessionStoreFile expected;
  };
  // A repeated session key is accepted and the later entry wins, whereas a member repeated inside
  // one session makes the file invalid, as the refusal test below shows. In the repeated-key case
  // every member of the first entry differs, so any leftover from it would be noticed.
  const std::vector<Case> cases = {
      {"members in any order",
       R"({"sessions":{"https://a.example::alice":{"updated_at_unix":7,"token":"t",)"
       R"("account":"alice","base_url":"https://a.example"}},"version":1})",
       store_of(1, {{"https://a.example::alice", plain}})},
      {"unknown members at every level",
       R"({"extra":[1,{"a":1}],"version":1,"sessions":{"https://a.example::alice":{)" +
           std::string(kSessionBody) + R"(,"future":{"x":true}}}})",
       store_of(1, {{"https://a.example::alice", plain}})},
      {"optional members null or missing",
       one_session_file(std::string(kSessionBody) +
                        R"(,"user_id":null,"channel":null,"token_version":null,)"
                        R"("absolute_expires_at_ms":null)"),
       store_of(1, {{"https://a.example::alice", plain}})},
      {"integers at the edges of their ranges",
       one_session_file(std::string(kSessionBody) + R"(,"user_id":5,"token_version":-2147483648)"),
       store_of(1, {{"https://a.example::alice", with_user}})},
      {"any unsigned 32-bit version", R"({"version":4294967295,"sessions":{}})",
       store_of(4294967295u, {})},
      {"version zero, white space around", " \n{\"version\":0,\"sessions\":{}}\n ",
       store_of(0, {})},
      {"a repeated session key: the later entry wins",
       R"({"version":1,"sessions":{"https://a.example::alice":{"base_url":"x","account":"y",)"
       R"("token":"old","updated_at_unix":1},"https://a.example::alice":{)" +
           std::string(kSessionBody) + "}}}",
       store_of(1, {{"https://a.example::alice", plain}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto loaded = load_store(dir.write("sessions.json", c.text));
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, c.expected);
  }
}

TEST(SessionFile, ReadingRefusesFilesThatDoNotHoldAValidStore) {
  struct Case {
    const char* name;
    std::string text;
    std::string detail;  // part of the reader's description
  };
  // The numeric cases are one step beyond the limit: 4294967296 is 2^32, 2147483648 is one above
  // the largest 32-bit signed value, -2147483649 one below the smallest, and 9223372036854775808
  // one above the largest 64-bit signed value. The reading test above accepts the limits
  // 4294967295 and -2147483648 themselves. Repeated members are refused even inside an unknown
  // member whose content is otherwise ignored.
  const Case cases[] = {
      {"empty file", "", ""},
      {"empty object", "{}", "\"version\""},
      {"sessions missing", R"({"version":1})", "\"sessions\""},
      {"not an object", "[]", "array"},
      {"version negative", R"({"version":-1,"sessions":{}})", "version"},
      {"version above 32 bits", R"({"version":4294967296,"sessions":{}})", "version"},
      {"version as text", R"({"version":"1","sessions":{}})", "version"},
      {"version null", R"({"version":null,"sessions":{}})", "version"},
      {"sessions an array", R"({"version":1,"sessions":[]})", "sessions"},
      {"session not an object", R"({"version":1,"sessions":{"k":"v"}})", "sessions.k"},
      {"token missing",
       one_session_file(R"("base_url":"https://a.example","account":"alice","updated_at_unix":7)"),
       "\"token\""},
      {"updated_at_unix missing",
       one_session_file(R"("base_url":"https://a.example","account":"alice","token":"t")"),
       "\"updated_at_unix\""},
      {"required member null",
       one_session_file(R"("base_url":null,"account":"alice","token":"t","updated_at_unix":7)"),
       "base_url"},
      {"user_id as text", one_session_file(std::string(kSessionBody) + R"(,"user_id":"5")"),
       "user_id"},
      {"token_version above 32 bits",
       one_session_file(std::string(kSessionBody) + R"(,"token_version":2147483648)"),
       "token_version"},
      {"token_version below 32 bits",
       one_session_file(std::string(kSessionBody) + R"(,"token_version":-2147483649)"),
       "token_version"},
      {"absolute_expires_at_ms above 64 bits",
       one_session_file(std::string(kSessionBody) +
                        R"(,"absolute_expires_at_ms":9223372036854775808)"),
       "absolute_expires_at_ms"},
      {"updated_at_unix with a fraction",
       one_session_file(
           R"("base_url":"https://a.example","account":"alice","token":"t","updated_at_unix":1.5)"),
       "updated_at_unix"},
      {"channel as a number", one_session_file(std::string(kSessionBody) + R"(,"channel":1)"),
       "channel"},
      {"a member repeated inside a session",
       one_session_file(std::string(kSessionBody) + R"(,"token":"again")"), "token"},
      {"a member repeated at the root", R"({"version":1,"version":1,"sessions":{}})", "version"},
      {"a member repeated inside an unknown member",
       R"({"version":1,"sessions":{},"extra":{"dup":1,"dup":2}})", "dup"},
      {"text after the document", R"({"version":1,"sessions":{}}{})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir.write("sessions.json", c.text);
    auto loaded = load_store(path);
    // Stops the test before error() is called on a result that holds a store.
    ASSERT_FALSE(loaded.ok());
    const CliError& error = loaded.error();
    EXPECT_EQ(error.kind(), ErrorKind::Storage);
    EXPECT_EQ(error.code(), "storage_error");
    // The fixed parts of the message name the file and tell the user that deleting it and logging
    // in again is a way out. The JSON reader's own description stands between them and is checked
    // only loosely, through `detail`.
    const std::string prefix = "解析会话文件 " + path_to_utf8(path) + " 失败：";
    const std::string suffix = "（可删除后重新登录）";
    const std::string& message = error.message();
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_TRUE(message.ends_with(suffix)) << message;
    // Strictly greater, because a message made of just the two fixed parts would pass both checks
    // above while telling the user nothing about the fault.
    EXPECT_GT(message.size(), prefix.size() + suffix.size()) << "no description: " << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
  }
}

TEST(SessionFile, MissingFileIsAnEmptyStoreAndUnreadableFileIsAReadError) {
  TempDir dir;
  // Not even the parent directory exists. This is the state before a first login, so it has to
  // count as an empty store and not as a storage error.
  auto missing = load_store(dir / "nowhere" / "sessions.json");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, (SessionStoreFile{1, {}}));

  // A directory in place of the file exists but cannot be read as a file. It must give an error
  // with the system's reason, not be taken for a missing file, which would hide the problem behind
  // an empty store.
  fs::path directory = dir / "sessions.json";
  fs::create_directory(directory);
  auto as_directory = load_store(directory);
  ASSERT_FALSE(as_directory.ok());
  EXPECT_EQ(as_directory.error().code(), "storage_error");
  EXPECT_EQ(as_directory.error().message(),
            "读取会话文件 " + path_to_utf8(directory) + " 失败：" + os_message(EISDIR));

  // Apart from its encoding this is well-formed JSON. Byte 0xE9 starts a three-byte UTF-8
  // sequence, but a quote follows it, so the text is invalid. The message must begin with the
  // words for a failed read, not those for a failed parse.
  fs::path not_utf8 = dir.write("latin1.json", "{\"version\":1,\"sessions\":{\"\xe9\":{}}}");
  auto bad_text = load_store(not_utf8);
  ASSERT_FALSE(bad_text.ok());
  EXPECT_TRUE(bad_text.error().message().starts_with("读取会话文件 " + path_to_utf8(not_utf8)))
      << bad_text.error().message();
}

// ---- Keys and look-ups ---------------------------------------------------------------------

TEST(SessionKey, TrimsBothPartsAndDropsEveryTrailingSlashOfTheAddress) {
  struct Case {
    std::string base;
    std::string account;
    std::string key;
  };
  const Case cases[] = {
      {"https://a.example", "alice", "https://a.example::alice"},
      {"  https://a.example/ \t", " alice\n", "https://a.example::alice"},
      {"https://a.example///", "alice", "https://a.example::alice"},
      {"https://a.example/api/", "\u3000账号\u3000", "https://a.example/api::账号"},
      {"https://a.example", "", "https://a.example::"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_key(c.base, c.account), c.key) << c.base << " / " << c.account;
  }
}

// A session read back from a file holding `store`; empty when it is not there or reading fails
// (which the test reports).
std::optional<PartnerSession> stored_session(const SessionStoreFile& store, std::string_view key) {
  // The look-ups work on files, so the store is saved to a directory of its own first.
  // load_session answers on two levels: the outer result tells whether the file could be read, the
  // inner optional whether the key was there. A failed read is reported here and then returned as
  // "not there".
  TempDir dir;
  EXPECT_TRUE(save_store(dir / "sessions.json", store).ok());
  auto found = load_session(dir / "sessions.json", key);
  EXPECT_TRUE(found.ok()) << found.error();
  return found.ok() ? *found : std::nullopt;
}

// Does the same for the newest session of an address. It takes an address and not a key, so the
// look-up has to find the matching entries itself.
std::optional<PartnerSession> newest_stored_session(const SessionStoreFile& store,
                                                    std::string_view base_url) {
  TempDir dir;
  EXPECT_TRUE(save_store(dir / "sessions.json", store).ok());
  auto found = load_newest_session(dir / "sessions.json", base_url);
  EXPECT_TRUE(found.ok()) << found.error();
  return found.ok() ? *found : std::nullopt;
}

TEST(SessionLookup, FindSessionMatchesOnlyTheExactKey) {
  // The near misses are one character short and one blank too long. load_session compares the key
  // as given, so callers have to build it with session_key, which does the trimming.
  SessionStoreFile store{1, {{"https://a.example::alice", full_session()}}};
  EXPECT_EQ(stored_session(store, "https://a.example::alice"), full_session());
  EXPECT_EQ(stored_session(store, "https://a.example::alic"), std::nullopt);
  EXPECT_EQ(stored_session(store, "https://a.example::alice "), std::nullopt);
  EXPECT_EQ(stored_session(SessionStoreFile{}, "https://a.example::alice"), std::nullopt);
}

TEST(SessionLookup, NewestSessionIsPerAddressWithTiesGoingToTheFirstKey) {
  SessionStoreFile store{1, {}};
  auto add = [&](const std::string& base, const std::string& account, std::int64_t updated) {
    store.sessions[session_key(base, account)] = minimal_session(base, account, updated);
  };
  add("https://a.example", "older", 100);
  add("https://a.example", "newer", 200);
  add("https://a.example:8443", "port", 999);
  add("https://a.example/api", "path", 999);
  add("https://b.example", "other", 300);
  add("https://t.example", "b", 50);
  add("https://t.example", "a", 50);
  add("https://t.example", "Z", 50);
  add("https://t.example", "early", 49);

  struct Case {
    std::string base;
    std::optional<std::string> account;
  };
  const Case cases[] = {
      {"https://a.example", "newer"},
      {"https://a.example/", "newer"},
      {"https://a.example:8443", "port"},
      {"https://a.example/api", "path"},
      {"https://b.example", "other"},
      // "Z" sorts before "a" and "b" by bytes.
      {"https://t.example", "Z"},
      {"https://a", std::nullopt},
      {"https://a.example:84", std::nullopt},
      {"https://none.example", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = newest_stored_session(store, c.base);
    // Stops at a mismatch, so that neither optional is read below unless both hold a value.
    ASSERT_EQ(found.has_value(), c.account.has_value()) << c.base;
    if (found) {
      EXPECT_EQ(found->account, *c.account) << c.base;
    }
  }
  EXPECT_EQ(newest_stored_session(SessionStoreFile{}, "https://a.example"), std::nullopt);
}

TEST(SessionLookup, MillisecondsTellLoginsOfOneSecondApartAndColonKeysBelongToNoOtherAddress) {
  SessionStoreFile store{1, {}};
  auto add = [&](const std::string& base, const std::string& account, std::int64_t ms,
                 bool with_ms = true) {
    // Integer division drops the milliseconds: 1700000000100 and 1700000000900 both become second
    // 1700000000. The sessions then tie on updated_at_unix, and only updated_at_ms can separate
    // them.
    PartnerSession s = minimal_session(base, account, ms / 1000);
    if (with_ms) {
      s.updated_at_ms = ms;
    }
    store.sessions[session_key(base, account)] = s;
  };
  // Within one second the later login wins, whatever its key.
  add("https://a.example", "aaa", 1'700'000'000'100);
  // Sorts after "aaa", so a tie decided by the first key would return the wrong account. It can
  // win only through its later milliseconds, 900 against 100.
  add("https://a.example", "zzz", 1'700'000'000'900);
  // An older file's session without milliseconds ties with those of its second: the key decides.
  add("https://b.example", "zzz", 1'700'000'000'900);
  // If the missing milliseconds were read as .000, "zzz" at .900 would win. The expected answer is
  // "aaa", the first key, so a session without milliseconds counts as equal to every session of
  // its second.
  add("https://b.example", "aaa", 1'700'000'000'000, false);
  // "x::y" at "…/ok" and "y" at "…/ok::x" would share a key; a key whose account part holds a
  // colon is never taken for an address.
  store.sessions["https://c.example/ok::x::y"] =
      minimal_session("https://c.example/ok::x", "y", 1'800'000'000);
  add("https://c.example/ok", "plain", 1'700'000'000'000);

  EXPECT_EQ(newest_stored_session(store, "https://a.example")->account, "zzz");
  EXPECT_EQ(newest_stored_session(store, "https://b.example")->account, "aaa");
  EXPECT_EQ(newest_stored_session(store, "https://c.example/ok")->account, "plain");

  // A colon anywhere in the account is refused, even a single one and even when blanks surround
  // the name. This keeps the "::" between address and account unambiguous in new keys.
  for (const char* account : {"x::y", "a:b", ":", " a: "}) {
    auto fault = session_account_fault(account);
    ASSERT_TRUE(fault.has_value()) << account;
    EXPECT_EQ(fault->code(), "invalid_account");
  }
  // Outer blanks alone are no fault, in line with session_key, which trims them.
  EXPECT_FALSE(session_account_fault(" 13800000000 ").has_value());
  TempDir dir;
  EXPECT_FALSE(
      store_session(dir / "sessions.json", minimal_session("https://c.example/ok", "x::y", 1), 0)
          .ok());
  // The account is rejected before anything is written, so a refused login does not even create
  // the file.
  EXPECT_FALSE(fs::exists(dir / "sessions.json"));
}

// ---- Store and remove ----------------------------------------------------------------------

TEST(SessionStore, StoreReplacesItsOwnKeyAndKeepsEveryOtherSession) {
  TempDir dir;
  fs::path path = dir / "sessions.json";

  PartnerSession first = minimal_session("https://a.example/", "alice", 1, "first");
  // The last argument is the current time in milliseconds, used to drop expired sessions. With 0,
  // no session that has a positive expiry counts as expired, so tests that are not about expiry
  // lose nothing.
  ASSERT_TRUE(store_session(path, first, 0).ok());
  PartnerSession bob = minimal_session("https://a.example", "bob", 2, "bob");
  ASSERT_TRUE(store_session(path, bob, 0).ok());
  PartnerSession other = minimal_session("https://b.example", "alice", 3, "other");
  ASSERT_TRUE(store_session(path, other, 0).ok());
  // Same account, base address without the trailing slash: one key, replaced.
  PartnerSession second = full_session();
  second.token = "second";
  ASSERT_TRUE(store_session(path, second, 0).ok());

  auto loaded = load_store(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  // Four saves leave three entries. The entry for alice must equal `second` in every member,
  // including base_url without the slash, so the old session is replaced as a whole and not
  // merged.
  EXPECT_EQ(*loaded, (SessionStoreFile{1,
                                       {{"https://a.example::alice", second},
                                        {"https://a.example::bob", bob},
                                        {"https://b.example::alice", other}}}));
}

TEST(SessionStore, StoreStartsAfreshFromAMissingOrUnreadableFileAndWritesVersionOne) {
  // The starting points are no file, an empty file, text that is not JSON, JSON whose session
  // lacks required members, and a valid store with another version. A login must succeed from each
  // of them, since an unreadable file would otherwise lock the user out until it is deleted by
  // hand.
  const std::optional<std::string> initial_texts[] = {
      std::nullopt,
      "",
      "{not json",
      R"({"version":7,"sessions":{"x::y":{"base_url":"x"}}})",
      R"({"version":7,"sessions":{}})",
  };
  for (const auto& initial : initial_texts) {
    SCOPED_TRACE(initial.value_or("(no file)"));
    TempDir dir;
    fs::path path = dir / "sessions.json";
    if (initial) {
      dir.write("sessions.json", *initial);
    }
    ASSERT_TRUE(store_session(path, full_session(), 0).ok());
    auto loaded = load_store(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    // Nothing of the earlier content survives, and the version is 1 even when a readable file said
    // 7: store_session writes its own version and does not carry the old one over.
    EXPECT_EQ(*loaded, (SessionStoreFile{1, {{"https://a.example::alice", full_session()}}}));
  }
}

TEST(SessionStore, RemoveDropsOnlyThatEntryAndOtherwiseLeavesTheFileAlone) {
  SessionStoreFile two{
      1,
      {{"https://a.example::alice", full_session()},
       {"https://a.example::bob", minimal_session("https://a.example", "bob", 2)}}};
  // The expected texts come from the encoder itself, so this test is only about which entries
  // remain. The layout has its own test above.
  auto two_text = encode_session_file(two);
  ASSERT_TRUE(two_text.ok());
  SessionStoreFile bob_only = two;
  bob_only.sessions.erase("https://a.example::alice");
  auto bob_only_text = encode_session_file(bob_only);
  ASSERT_TRUE(bob_only_text.ok());
  // A compact file that is only rewritten when something is removed.
  const std::string compact = R"({"version":9,"sessions":{"https://a.example::bob":{)"
                              R"("base_url":"https://a.example","account":"bob","token":"tok",)"
                              R"("updated_at_unix":2}}})";

  struct Case {
    const char* name;
    std::optional<std::string> initial;
    std::string base;
    std::string account;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"removes one entry", *two_text, "https://a.example/", " alice ", *bob_only_text},
      {"no such entry: not rewritten", compact, "https://a.example", "alice", compact},
      {"other address: not rewritten", compact, "https://b.example", "bob", compact},
      {"corrupt file left unchanged", "{\"version\":", "https://a.example", "alice",
       "{\"version\":"},
      {"empty file left unchanged", "", "https://a.example", "alice", ""},
      {"no file: none created", std::nullopt, "https://a.example", "alice", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = dir / "sessions.json";
    if (c.initial) {
      dir.write("sessions.json", *c.initial);
    }
    // Succeeds in every case, including a damaged or missing file: a logout that finds nothing to
    // remove is not an error.
    ASSERT_TRUE(remove_session(path, c.base, c.account, 0).ok());
    // Covers both directions: an existing file is not deleted, and a missing one is not created.
    ASSERT_EQ(fs::exists(path), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(read_file(path), *c.after);
    }
  }
}

TEST(SessionStore, SessionsPastTheirAbsoluteExpiryAreDroppedWheneverTheFileIsWritten) {
  TempDir dir;
  fs::path path = dir / "sessions.json";
  auto expiring = [](const std::string& account, std::optional<std::int64_t> expires_ms) {
    PartnerSession s = minimal_session("https://a.example", account, 1);
    s.absolute_expires_at_ms = expires_ms;
    return s;
  };
  // Any fixed moment will do; what matters is the distance of each expiry from it. It is in
  // milliseconds, like absolute_expires_at_ms.
  const std::int64_t now = 1'700'000'000'000;
  SessionStoreFile seeded;
  // "now" is the boundary: a session whose expiry equals the current time is already expired. No
  // expiry and an expiry of 0 both mean that the session is never dropped.
  for (const PartnerSession& s :
       {expiring("past", now - 1), expiring("now", now), expiring("future", now + 1),
        expiring("never", std::nullopt), expiring("zero", 0), expiring("gone", now - 5)}) {
    seeded.sessions[session_key(s.base_url, s.account)] = s;
  }
  // save_store gets no current time and writes the store as it is. The expired sessions therefore
  // really are in the file when store_session runs next.
  ASSERT_TRUE(save_store(path, seeded).ok());

  // Even a login whose own expiry has passed is kept: it is what was just obtained.
  ASSERT_TRUE(store_session(path, expiring("fresh", now - 10), now).ok());
  // Reads the file again on each call, so the checks see what was written and not some state in
  // memory.
  auto keys = [&] {
    std::set<std::string> names;
    auto loaded = load_store(path);
    EXPECT_TRUE(loaded.ok());
    for (const auto& entry : loaded->sessions) {
      names.insert(entry.second.account);
    }
    return names;
  };
  // "past", "now" and "gone" have been dropped on the way. "fresh" stays although its expiry is 10
  // ms in the past, because the session being stored is exempt from the clean-up.
  EXPECT_EQ(keys(), (std::set<std::string>{"fresh", "future", "never", "zero"}));

  // A logout drops them too, but only when it writes the file at all.
  auto removed = remove_session(path, "https://a.example", "never", now + 2);
  ASSERT_TRUE(removed.ok()) << removed.error();
  // The result tells whether the requested entry was found and removed, which a plain success
  // would not show.
  EXPECT_TRUE(*removed);
  // At now + 2, "future" (now + 1) has expired. "fresh" (now - 10) is no longer the session being
  // stored and loses its exemption. "never" was the one removed, so only "zero" is left.
  EXPECT_EQ(keys(), (std::set<std::string>{"zero"}));
}

TEST(SessionStore, RemoveOfTheLastEntryLeavesAnEmptyMap) {
  TempDir dir;
  fs::path path = dir / "sessions.json";
  ASSERT_TRUE(store_session(path, full_session(), 0).ok());
  auto removed = remove_session(path, "https://a.example", "alice", 0);
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_TRUE(*removed);
  // The file stays and holds an empty map; it is not deleted with its last session.
  EXPECT_EQ(read_file(path), "{\n  \"version\": 1,\n  \"sessions\": {}\n}");
}

// ---- Saving safely -------------------------------------------------------------------------

// Linux only (MIBU_POSIX_TESTS): POSIX permission bits.
#ifdef MIBU_POSIX_TESTS
TEST(SessionSave, CreatesMissingDirectoriesPrivateAndTheFileReadableOnlyByItsOwner) {
  TempDir dir;
  // Recorded before the save, so the check below can show that a directory which already existed
  // keeps its mode.
  const unsigned existing_mode = mode_of(dir.path());
  fs::path path = dir / "a" / "b" / "c" / "sessions.json";
  ASSERT_TRUE(store_session(path, full_session(), 0).ok());

  // Each missing level must be private, not just the innermost one. Tokens are stored in plain
  // text below these directories.
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b" / "c"), 0700u);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.parent_path() / "sessions.json.lock"), 0600u);
  EXPECT_EQ(mode_of(dir.path()), existing_mode);
  // After a save only the session file and its lock file remain. The lock file is kept on purpose
  // and is as private as the session file.
  EXPECT_EQ(names_in(path.parent_path()),
            (std::set<std::string>{"sessions.json", "sessions.json.lock"}));

  // A file someone made world-readable becomes private again with the next save.
  fs::path shared = dir.write("shared/sessions.json", "{}");
  // The file and its directory are set wider than the store would create them. The save must
  // narrow the file to 0600 but leave the directory at 0755, since it did not create that
  // directory.
  fs::permissions(shared, fs::perms(0644));
  fs::permissions(shared.parent_path(), fs::perms(0755));
  ASSERT_TRUE(store_session(shared, full_session(), 0).ok());
  EXPECT_EQ(mode_of(shared), 0600u);
  EXPECT_EQ(mode_of(shared.parent_path()), 0755u);
}
#endif  // MIBU_POSIX_TESTS

TEST(SessionSave, LeftoverTemporaryFilesDoNotGetInTheWay) {
  TempDir dir;
  fs::path path = dir / "sessions.json";
  // This name has neither a process id nor a random part. It must not block a save, and it is left
  // where it is.
  dir.write("sessions.json.tmp", "{\"half\":");
  // Of a writer that still runs, so it is not removed as stale.
  const std::string live =
      "sessions.json." + std::to_string(another_live_process_id()) + ".00112233aabbccdd.tmp";
  dir.write(live, "{\"half\":");
  // Two rounds cover both situations: the first save creates the file, the second replaces it. The
  // time 2 checked below proves that the second one took effect.
  for (std::int64_t round = 1; round <= 2; ++round) {
    ASSERT_TRUE(store_session(path, minimal_session("https://a.example", "alice", round), 0).ok());
  }
  auto loaded = load_store(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->sessions.at("https://a.example::alice").updated_at_unix, 2);
  // Both leftovers are still present, and the two saves have added nothing but the session file
  // and its lock.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"sessions.json", "sessions.json.lock",
                                                         "sessions.json.tmp", live}));
}

// Linux only (MIBU_POSIX_TESTS): the expected texts are the POSIX errno texts of rename and mkdir.
#ifdef MIBU_POSIX_TESTS
TEST(SessionSave, FailuresAreReportedAndLeaveNoTemporaryFileBehind) {
  SessionStoreFile store{1, {{"https://a.example::alice", full_session()}}};
  PartnerSession bad = full_session();
  // Byte 0xFF cannot occur in UTF-8, so encoding fails before any temporary file is needed.
  bad.token = "\xff";
  struct Case {
    const char* name;
    // Paths are known only once the case has its directory, so the set-up and the expected message
    // are functions of that directory and not fixed values.
    std::function<fs::path(const TempDir&)> prepare;  // returns the session path
    SessionStoreFile store;
    std::function<std::string(const TempDir&)> message;
  };
  // The cases fail at different stages: replacing the target, creating the parent directory,
  // creating a directory further up, and encoding. The directory messages name the whole directory
  // that was wanted: for an ancestor that is a file, that is "plain/sub" and not "plain".
  const std::vector<Case> cases = {
      {"the target is a directory",
       [](const TempDir& d) {
         fs::create_directories(d / "sessions.json" / "inside");
         return d / "sessions.json";
       },
       store,
       [](const TempDir& d) {
         return "保存会话文件 " + path_to_utf8(d / "sessions.json") + " 失败：" +
                os_message(EISDIR);
       }},
      {"the parent is a file",
       [](const TempDir& d) { return d.write("plain", "x") / "sessions.json"; }, store,
       [](const TempDir& d) {
         return "创建配置目录 " + path_to_utf8(d / "plain") + " 失败：" + os_message(ENOTDIR);
       }},
      {"an ancestor is a file",
       [](const TempDir& d) { return d.write("plain", "x") / "sub" / "sessions.json"; }, store,
       [](const TempDir& d) {
         return "创建配置目录 " + path_to_utf8(d / "plain" / "sub") + " 失败：" +
                os_message(ENOTDIR);
       }},
      {"a value that is not UTF-8", [](const TempDir& d) { return d / "sessions.json"; },
       store_of(1, {{"https://a.example::alice", bad}}),
       [](const TempDir&) { return std::string("序列化会话文件失败：string is not valid UTF-8"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path path = c.prepare(dir);
    // Taken after `prepare`, so what the case itself created is in both listings and only
    // leftovers of the failed save can make them differ.
    std::set<std::string> before = names_in(dir.path());
    expect_storage_error(save_store(path, c.store), c.message(dir));
    std::set<std::string> after = names_in(dir.path());
    after.erase("sessions.json.lock");  // the lock file stays beside the session file
    EXPECT_EQ(after, before);
  }
}
#endif  // MIBU_POSIX_TESTS

// Linux only (MIBU_POSIX_TESTS): a file size limit and fork.
#ifdef MIBU_POSIX_TESTS
TEST(SessionSave, AFailedWriteRemovesTheTemporaryFileAndKeepsTheOldFile) {
  TempDir dir;
  fs::path path = dir / "sessions.json";
  // Puts a valid file in place before the limit applies. The failed save must leave exactly this
  // text behind.
  ASSERT_TRUE(store_session(path, minimal_session("https://a.example", "old", 1), 0).ok());
  const std::string old_text = read_file(path);

  // Far larger than the 1024 bytes allowed below: the 17 characters of the address alone, repeated
  // 200 times, take 3400 bytes.
  SessionStoreFile big{1, {}};
  for (int i = 0; i < 200; ++i) {
    std::string account = "account-" + std::to_string(i);
    big.sessions[session_key("https://a.example", account)] =
        minimal_session("https://a.example", account, i);
  }
  // The file size limit makes the write itself fail part-way, in a child so the limit does not
  // outlive this test.
  const std::string prefix = "写入临时会话文件 " + path_to_utf8(path) + ".";
  // The prefix ends with a dot and the suffix starts with ".tmp", so the part of the temporary
  // name that varies between writers lies between them and is not compared.
  const std::string suffix = ".tmp 失败：" + os_message(EFBIG);
  // By default, exceeding the size limit kills the process with SIGXFSZ; with the signal ignored,
  // the write fails with EFBIG and the error path can run. Checks recorded in the child would not
  // reach the parent's test result, so the child reports through its exit code: 10 if the limit
  // could not be set, 11 if the save succeeded, 12 for a wrong message, 0 if all is well.
  int status = in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      1024, 1024
    };
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      return 10;
    }
    Status saved = save_store(path, big);
    if (saved.ok()) {
      return 11;
    }
    const std::string& message = saved.error().message();
    // The last condition refuses a temporary file with the plain fixed name, which two writers
    // would share.
    if (!message.starts_with(prefix) || !message.ends_with(suffix) ||
        message.find("sessions.json.tmp") != std::string::npos) {
      return 12;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  // The new text goes to a temporary file first, so a write that stops part-way never touches the
  // old session file.
  EXPECT_EQ(read_file(path), old_text);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"sessions.json", "sessions.json.lock"}));
}
#endif  // MIBU_POSIX_TESTS

// Linux only (MIBU_POSIX_TESTS): fork.
#ifdef MIBU_POSIX_TESTS
// Many writers at once on one file: every save publishes a complete file, cleans up after
// itself and keeps every other writer's change (the lock orders the read-modify-renames).
TEST(SessionSave, ConcurrentWritersNeverPublishAPartialFileNorLeaveTemporaryFiles) {
  // Each mode makes 24 * 8 = 192 saves to one file, enough for the writers to overlap many times.
  constexpr int kWriters = 24;
  constexpr int kRounds = 8;
  const std::string base = "https://a.example";
  // Every save has its own token, so the final check can tell which round of which writer
  // survived.
  auto token_for = [](int writer, int round) {
    return "tok-" + std::to_string(writer) + "-" + std::to_string(round);
  };
  // 0: every save and every read afterwards succeeded; 1: a save failed with a storage error;
  // 2: a read failed, i.e. a damaged file was visible; 3: a save failed with some other error.
  auto writer_body = [&](const fs::path& path, int writer) {
    for (int round = 0; round < kRounds; ++round) {
      PartnerSession s =
          minimal_session(base, "acct-" + std::to_string(writer), round, token_for(writer, round));
      Status stored = store_session(path, s, 0);
      if (!stored.ok()) {
        return stored.error().code() == "storage_error" ? 1 : 3;
      }
      // Reading straight after each save, while other writers are busy, is what would catch a
      // half-written file.
      if (!load_store(path).ok()) {
        return 2;
      }
    }
    return 0;
  };

  // Both kinds of concurrency are needed: a lock that only keeps processes apart would pass the
  // first mode and still let threads of one process overwrite each other's changes.
  enum class Mode { Processes, Threads };
  for (Mode mode : {Mode::Processes, Mode::Threads}) {
    SCOPED_TRACE(mode == Mode::Processes ? "processes" : "threads");
    TempDir dir;
    // The "config" directory does not exist yet, so the writers also compete to create it.
    fs::path path = dir / "config" / "sessions.json";
    // Starts at -1, which no writer returns, so a writer that never reports a result cannot pass
    // for a success.
    std::vector<int> results(kWriters, -1);
    if (mode == Mode::Processes) {
      std::vector<pid_t> children;
      for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        // The child exits inside this branch. Otherwise it would continue the loop and fork
        // writers of its own.
        if (pid == 0) {
          ::_exit(writer_body(path, w));
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
      }
      for (int w = 0; w < kWriters; ++w) {
        int status = 0;
        ASSERT_EQ(::waitpid(children[w], &status, 0), children[w]);
        // A child killed by a signal has no exit status, so it counts as -1 and fails the
        // comparison below.
        results[w] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    } else {
      std::vector<std::thread> threads;
      for (int w = 0; w < kWriters; ++w) {
        // `w` is captured by value because the loop changes it while the threads run. Each thread
        // writes only its own element of `results`, so the vector needs no lock.
        threads.emplace_back([&, w] { results[w] = writer_body(path, w); });
      }
      for (auto& t : threads) {
        // All threads must have finished before `results` and the file are checked.
        t.join();
      }
    }

    // Rename replaces atomically here, so no writer has a reason to fail.
    EXPECT_EQ(results, std::vector<int>(kWriters, 0));
    EXPECT_EQ(names_in(path.parent_path()),
              (std::set<std::string>{"sessions.json", "sessions.json.lock"}));
    auto final_store = load_store(path);
    ASSERT_TRUE(final_store.ok()) << final_store.error();
    // Each writer has one account, so all 24 sessions must be there. If two writers read the same
    // old file and then both saved, one account could be missing.
    EXPECT_EQ(final_store->sessions.size(), static_cast<std::size_t>(kWriters));
    for (const auto& [key, session] : final_store->sessions) {
      EXPECT_EQ(key, session_key(base, session.account));
      // Skips the five characters of "acct-": "acct-17" gives 17.
      int writer = std::stoi(session.account.substr(5));
      // A writer saves its rounds in order, so its last one, round 7, must remain. An older token
      // would mean that another writer put back a copy it had read earlier.
      EXPECT_EQ(session.token, token_for(writer, kRounds - 1));
    }
  }
}
#endif  // MIBU_POSIX_TESTS

// ---- Location ------------------------------------------------------------------------------

#if !defined(_WIN32) && !defined(__APPLE__)
TEST(SessionLocation, DefaultPathFollowsXdgConfigHomeThenHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // Without a value, the case expects the error that no configuration directory can be
    // determined.
    std::optional<std::string> path;
  };
  // A relative path counts as not set, for either variable: a relative XDG_CONFIG_HOME falls back
  // to HOME, and with no absolute HOME there is no answer. Otherwise the session file would depend
  // on the directory the program is started from.
  const Case cases[] = {
      {"XDG absolute",
       {{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}},
       "/cfg/mibu-partner/sessions.json"},
      {"XDG absolute without HOME",
       {{"XDG_CONFIG_HOME", "/cfg/"}},
       "/cfg/mibu-partner/sessions.json"},
      {"XDG relative falls back to HOME",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/home/u"}},
       "/home/u/.config/mibu-partner/sessions.json"},
      {"XDG empty falls back to HOME",
       {{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.config/mibu-partner/sessions.json"},
      {"HOME only, not ASCII",
       {{"HOME", "/home/用户"}},
       "/home/用户/.config/mibu-partner/sessions.json"},
      {"nothing set", {}, std::nullopt},
      {"HOME empty", {{"HOME", ""}}, std::nullopt},
      {"HOME relative", {{"HOME", "home/u"}}, std::nullopt},
      {"XDG relative and no HOME", {{"XDG_CONFIG_HOME", "cfg"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = default_session_path(env_of(c.env));
    if (c.path) {
      ASSERT_TRUE(path.ok()) << path.error();
      // Compared in normal form, so the trailing slash of "/cfg/" or a doubled separator does not
      // matter.
      EXPECT_EQ(path_to_utf8(path->lexically_normal()), *c.path);
    } else {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.error().kind(), ErrorKind::Storage);
      EXPECT_EQ(path.error().code(), "storage_error");
      EXPECT_EQ(path.error().message(), "无法确定当前用户配置目录");
    }
  }
}
#elif defined(_WIN32)
// On Windows the file lives in the roaming application-data folder that the system names
// (SHGetKnownFolderPath), whatever the environment says.
TEST(SessionLocation, DefaultPathIsInTheRoamingApplicationDataFolder) {
  // The environment passed in is empty and the call still has to succeed, which shows that the
  // path does not come from it. APPDATA of the real process serves only as the expected value.
  auto path = default_session_path(env_of({}));
  ASSERT_TRUE(path.ok()) << path.error();
  std::optional<std::string> appdata = process_env("APPDATA");
  ASSERT_TRUE(appdata.has_value());
  EXPECT_EQ(*path, path_from_utf8(*appdata) / "mibu-partner" / "sessions.json");
}
#endif

TEST(SessionLocation, AnUnknownConfigurationDirectoryStopsACommandAtSetUp) {
#ifdef MIBU_POSIX_TESTS    // on Windows the folder comes from the system, not the environment
  testing::TestHost host;  // an environment without HOME or XDG_CONFIG_HOME
  testing::CliRun run = host.run({"auth", "status"});
  // The command must fail with exit code 1, print nothing on standard output and give the reason
  // on standard error, so a script reading the output does not take the message for a result.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("无法确定当前用户配置目录"), std::string::npos) << run.err;
#endif

  // --no-persist needs no location; --session-file is taken as given.
  EXPECT_EQ(locate_session_path(std::nullopt, true, env_of({}))->has_value(), false);
  // An explicit file is returned even though the no-persist flag is set as well and the
  // environment is empty, so it takes precedence over both and is not made absolute.
  EXPECT_EQ(locate_session_path(fs::path("s.json"), true, env_of({})).value(),
            std::optional<fs::path>("s.json"));
}

}  // namespace
}  // namespace mibu
