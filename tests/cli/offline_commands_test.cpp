/*
 * Drives the `order prepare` and `crypto encrypt-password` commands with tables of arguments,
 * environment and stdin text, and compares exit code, stdout and stderr with literal text. The
 * table cases go through a TestHost, whose environment, stdin and random source a test sets before
 * calling run; the last test starts the built binary instead. Output that random bytes change
 * cannot be compared literally, so a generated number is checked by its shape and a ciphertext by
 * decrypting it with the matching test key. The error messages are part of what is pinned: a
 * reworded message must be changed here too.
 */
#include <gtest/gtest.h>
#ifdef MIBU_POSIX_TESTS
#include <sys/stat.h>
#endif

#include <algorithm>
#include <map>

#include "core/json.hpp"
#include "support/cli_harness.hpp"
#include "support/order_test_support.hpp"
#include "support/rsa_test_keys.hpp"

namespace mibu::testing {
namespace {

// The printed line of a number generated at the test host's fixed time.
bool is_generated_line(const std::string& out, std::string_view stamp = "20231114221320") {
  // The 34 characters are an opening quote at index 0, the 31-character number at 1 to 31, a
  // closing quote at 32 and the newline at 33. The length test must stay first: it keeps front and
  // substr(32) from running on output that is too short.
  return out.size() == 34 && out.front() == '"' && out.substr(32) == "\"\n" &&
         is_generated_order_no(std::string_view(out).substr(1, 31), stamp);
}

// Builds the exact stderr text of a failure under --json, key order and indentation included. The
// exit code is fixed at 2, and code and message go in without escaping, so pass only text that
// JSON would leave as it is.
std::string json_error(const std::string& code, const std::string& message) {
  return "{\n  \"ok\": false,\n  \"exit_code\": 2,\n  \"error\": \"" + code +
         "\",\n  \"message\": \"" + message + "\"\n}\n";
}

// ---- order prepare -------------------------------------------------------------------------

TEST(OrderPrepareCommand, PrintsTheSettledNumberOrTheError) {
  // Holds the input files only; what a command might write goes to a separate directory in the
  // loop below.
  TempDir dir;
  // The keys mix spellings on purpose of coverage (gId, receiving_area, detailAddress), and the
  // quantity is a bare number with a fraction. All four address fields are filled in, so the cases
  // using this file get past the address check and reach the number.
  auto order_file = dir.write("order.json", R"({"items":[{"gId":1,"quantity":2.5}],
      "receiving_area":"广东省;深圳市;南山区;粤海街道","detailAddress":"科技园",
      "consignee":"张三","phone":"138","upstream_order_no":"FILE-0001"})");
  // Only the phone of the four address fields is given, which is what triggers incomplete_address.
  // The item is written as a pair of gId and quantity instead of an object.
  auto partial_address = dir.write("partial.json", R"({"items":[[1,"1"]],"phone":"138"})");
  // This path is never created, so a command that tried to read the key would have nothing to
  // open.
  const std::string missing_key = (dir / "missing.pem").string();

  // One run of the command: what goes in, and the complete text expected on each stream.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text;
    int exit_code;
    std::string out;  // "generated" for a generated number
    std::string err;
  };
  // On success --json changes nothing, since the number is printed as a JSON string either way; on
  // failure it replaces the one-line message with an object. In the malformed document the
  // position can be counted: the opening bracket is column 10, the 1 is 11, the comma 12 and the
  // unexpected closing bracket 13.
  const Case cases[] = {
      {"generated number", {"order", "prepare", "--item", "12345:10"}, "", 0, "generated", ""},
      {"generated number, --json",
       {"order", "prepare", "--item", "12345:10", "--json"},
       "",
       0,
       "generated",
       ""},
      {"given number, trimmed",
       {"--json", "order", "prepare", "--item", "1:1", "--upstream-order-no", " PO-2024-0001 "},
       "",
       0,
       "\"PO-2024-0001\"\n",
       ""},
      {"number from the file",
       {"order", "prepare", "--file", order_file.string()},
       "",
       0,
       "\"FILE-0001\"\n",
       ""},
      {"option overrides the file",
       {"order", "prepare", "--file", order_file.string(), "--upstream-order-no", "CLI:0001"},
       "",
       0,
       "\"CLI:0001\"\n",
       ""},
      {"document from stdin",
       {"order", "prepare", "--stdin"},
       R"({"items":[{"g_id":7,"quantity":"1"}],"upstreamOrderNo":"STDIN-001"})",
       0,
       "\"STDIN-001\"\n",
       ""},
      // Offline and first: no key file, gateway address or credentials are looked at.
      {"no other set-up",
       {"--public-key-file", missing_key, "--base-url", "http://insecure.example", "--password",
        "x", "order", "prepare", "--item", "1:1"},
       "",
       0,
       "generated",
       ""},
      {"no items",
       {"order", "prepare"},
       "",
       2,
       "",
       "错误 [missing_items]：items 不能为空，至少需要包含一项商品\n"},
      {"no items, --json",
       {"order", "prepare", "--json"},
       "",
       2,
       "",
       json_error("missing_items", "items 不能为空，至少需要包含一项商品")},
      {"bad item",
       {"order", "prepare", "--item", "1:1", "--item", "abc:1", "--json"},
       "",
       2,
       "",
       json_error("invalid_gid", "商品 gId 必须为正整数：abc")},
      {"partial address",
       {"order", "prepare", "--file", partial_address.string()},
       "",
       2,
       "",
       "错误 [incomplete_address]：未传 receivingId 且传入地址明细时，receivingArea / "
       "detailAddress / consignee / phone 必须全部填写\n"},
      {"logistics key",
       {"order", "prepare", "--stdin"},
       R"({"items":[[1,"1"]],"logisticsId":null})",
       2,
       "",
       "错误 [INVALID_ARGUMENT]：开放平台下单不支持自定义物流参数，系统默认使用Mibu配送\n"},
      {"malformed document, --json",
       {"order", "prepare", "--stdin", "--json"},
       "{\"items\":[1,]}",
       2,
       "",
       json_error("invalid_order_json",
                  "下单 JSON 格式错误：parse error at line 1, column 13: unexpected ']'; "
                  "expected a value")},
      {"missing file",
       {"order", "prepare", "--file", "no-such.json"},
       "",
       2,
       "",
       "错误 [order_file_read_failed]：读取下单文件 no-such.json 失败：No such file or "
       "directory\n"},
  };
  for (const Case& c : cases) {
    TestHost host;
    // A new empty directory for each case, with both variables pointing into it, so that a file
    // written under either would show up in the emptiness check at the end of the loop.
    TempDir config;
    host.env["XDG_CONFIG_HOME"] = config.path().string();
    host.env["HOME"] = config.path().string();
    host.stdin_text = c.stdin_text;
    CliRun run = host.run(c.args);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // The word "generated" is a marker in the table, not expected output.
    if (c.out == "generated") {
      EXPECT_TRUE(is_generated_line(run.out)) << run.out;
    } else {
      EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(run.err, c.err);
    // Nothing is written for an offline command, not even a session file.
    EXPECT_TRUE(std::filesystem::is_empty(config.path()));
  }
}

// The named file does not exist here, and a failed read would also exit with 2. The search for
// --stdin in the message is what tells the usage error from a read error.
TEST(OrderPrepareCommand, FileAndStdinTogetherAreAUsageError) {
  TestHost host;
  CliRun run = host.run({"order", "prepare", "--file", "order.json", "--stdin"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("--stdin"), std::string::npos) << run.err;
}

TEST(OrderPrepareCommand, FailsWhenNoRandomBytesAreAvailable) {
  TestHost host;
  // The failure stays switched on for both runs, so the success of the second one shows that it
  // never needed the random source.
  host.random.fail = true;
  CliRun run = host.run({"order", "prepare", "--item", "1:1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  // rfind with position 0 matches only at the start of the text; the reason after the colon is
  // left open.
  EXPECT_EQ(run.err.rfind("错误 [random_unavailable]：", 0), 0u) << run.err;
  // A given number needs no random bytes.
  CliRun given = host.run({"order", "prepare", "--item", "1:1", "--upstream-order-no", "PO-00001"});
  EXPECT_EQ(given.exit_code, 0);
  EXPECT_EQ(given.out, "\"PO-00001\"\n");
}

// ---- crypto encrypt-password -----------------------------------------------------------------

// The Base64 ciphertext out of the command's output in either mode.
std::string ciphertext_of(const std::string& out, bool json) {
  // The first newline must also be the last character, so plain output is a single line, returned
  // without its newline.
  if (!json) {
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    return out.substr(0, out.size() - 1);
  }
  auto read = read_json(out);
  EXPECT_TRUE(read.ok()) << out;
  // Exactly three keys, so an added field fails here even before the text is compared.
  EXPECT_EQ(read.value().size(), 3u) << out;
  EXPECT_EQ(read.value().value("algorithm", ""), "RSA/ECB/PKCS1Padding");
  EXPECT_EQ(read.value().value("keyBits", 0), 2048);
  std::string ciphertext = read.value().value("ciphertext", "");
  // Parsing accepts any layout, so the document is rebuilt around the ciphertext just read and
  // compared byte for byte, which also fixes key order, indentation and the final newline.
  EXPECT_EQ(out, "{\n  \"algorithm\": \"RSA/ECB/PKCS1Padding\",\n  \"ciphertext\": \"" +
                     ciphertext + "\",\n  \"keyBits\": 2048\n}\n");
  return ciphertext;
}

// Checks where key and password are taken from by decrypting the result: only the expected
// password under the expected key passes.
TEST(EncryptPasswordCommand, EncryptsWithTheKeyFileInBothModes) {
  TempDir dir;
  RsaTestKey* key2048 = rsa_test_key(2048);
  RsaTestKey* key4096 = rsa_test_key(4096);
  const std::string pem2048 = dir.write("login.pem", public_key_pem(key2048)).string();
  const std::string pem4096 = dir.write("big.pem", public_key_pem(key4096)).string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string stdin_text;
    RsaTestKey* key;
    std::string password;
    // Base64 writes 4 characters for every 3 bytes begun, and an RSA ciphertext is as long as the
    // modulus: 2048 bits are 256 bytes, 86 groups, 344 characters; 4096 bits are 512 bytes, 171
    // groups, 684 characters.
    std::size_t base64_length;
  };
  // The stdin case expects the trailing line break to be dropped but the spaces around and inside
  // the password to be kept. The 4096-bit case uses --json because the reported keyBits appears
  // only there, where ciphertext_of expects 2048.
  const Case cases[] = {
      {"option",
       {"crypto", "encrypt-password", "--password", "secret", "--public-key-file", pem2048},
       {},
       "",
       key2048,
       "secret",
       344},
      {"environment",
       {"crypto", "encrypt-password", "--json"},
       {{"MIBU_PARTNER_PASSWORD", "密码 1"}, {"MIBU_PARTNER_PUBLIC_KEY_FILE", pem2048}},
       "",
       key2048,
       "密码 1",
       344},
      {"stdin wins over the option",
       {"crypto", "encrypt-password", "--password-stdin", "--password", "other",
        "--public-key-file", pem2048},
       {},
       " pa ss \r\n",
       key2048,
       " pa ss ",
       344},
      {"4096-bit key still reports 2048",
       {"--json", "crypto", "encrypt-password", "--public-key-file", pem4096, "--password", "x"},
       {},
       "",
       key4096,
       "x",
       684},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.env = c.env;
    host.stdin_text = c.stdin_text;
    CliRun run = host.run(c.args);
    // A failed run leaves no ciphertext to decode, so the test stops here instead of going on to
    // decrypt.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The mode is read from the arguments, where --json may stand before or after the command
    // name.
    bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    std::string ciphertext = ciphertext_of(run.out, json);
    EXPECT_EQ(ciphertext.size(), c.base64_length);
    EXPECT_EQ(decrypt_base64(c.key, ciphertext), c.password);
  }

  // The built-in key: random padding makes every run differ.
  TestHost host;
  CliRun first = host.run({"crypto", "encrypt-password", "--password", "secret"});
  CliRun second = host.run({"crypto", "encrypt-password", "--password", "secret"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  // 344 Base64 characters and the newline, the length a 2048-bit key gives.
  EXPECT_EQ(first.out.size(), 345u);
  EXPECT_NE(first.out, second.out);
}

// Covers the refusals, each of which must exit with 2, leave stdout empty and print one exact
// message. Several inputs sit just past a limit or could block a careless read, so a regression
// may show up as a hang instead of a failed comparison.
TEST(EncryptPasswordCommand, ReportsMissingPasswordsAndUnusableKeys) {
  TempDir dir;
  const std::string weak = dir.write("weak.pem", public_key_pem(rsa_test_key(1024))).string();
  // A valid key followed by 71680 newlines, which exceeds the limit of 65536 bytes. Because the
  // key itself is usable, only the size can be the reason for the refusal.
  const std::string huge =
      dir.write("huge.pem", public_key_pem(rsa_test_key(2048)) + std::string(70 * 1024, '\n'))
          .string();
  // Used only inside the MIBU_POSIX_TESTS blocks, so other builds would warn about it without the
  // attribute.
  [[maybe_unused]] const std::string fifo = (dir / "key.fifo").string();
#ifdef MIBU_POSIX_TESTS
  // Nobody opens the FIFO for writing, so an ordinary blocking open for reading would wait here
  // without end.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif
  const std::string blank = dir.write("blank.pem", " \n\n").string();
  const std::string missing = (dir / "missing.pem").string();

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_text;
    std::string err;
  };
  // The long password has 246 bytes, one more than the 245 left when PKCS#1 v1.5 padding takes its
  // 11 from 256. In the UTF-8 case the byte C3 announces a two-byte character, but the bracket
  // after it is no continuation byte. The endless-input case sends 1048576 bytes against a limit
  // of 4096.
  const Case cases[] = {
      {"no password",
       {"crypto", "encrypt-password"},
       "",
       "错误 [missing_password]：请通过环境变量 MIBU_PARTNER_PASSWORD、--password 或 "
       "--password-stdin 提供密码\n"},
      {"no password, --json",
       {"crypto", "encrypt-password", "--json"},
       "",
       json_error("missing_password",
                  "请通过环境变量 MIBU_PARTNER_PASSWORD、--password 或 --password-stdin 提供密码")},
      {"empty password is not missing",
       {"crypto", "encrypt-password", "--password", ""},
       "",
       "错误 [empty_password]：登录密码不能为空\n"},
      {"only line breaks on stdin",
       {"crypto", "encrypt-password", "--password-stdin"},
       "\r\n\n",
       "错误 [empty_password]：标准输入中未读取到密码\n"},
      {"stdin not UTF-8",
       {"crypto", "encrypt-password", "--password-stdin"},
       "\xC3(\n",
       "错误 [stdin_read_failed]：读取标准输入失败：stream did not contain valid UTF-8\n"},
      {"password too long",
       {"crypto", "encrypt-password", "--password", std::string(246, 'a')},
       "",
       "错误 [password_too_long]：密码字节长度超过 RSA PKCS#1 v1.5 上限（最大 245 字节）\n"},
      {"weak key, --json",
       {"--json", "crypto", "encrypt-password", "--password", "x", "--public-key-file", weak},
       "",
       json_error("weak_public_key", "RSA 公钥长度不足 2048 位（实际 1024 位），拒绝加密")},
      {"blank key file",
       {"crypto", "encrypt-password", "--password", "x", "--public-key-file", blank},
       "",
       "错误 [invalid_public_key]：RSA 公钥不能为空\n"},
      {"unreadable key file",
       {"crypto", "encrypt-password", "--password", "x", "--public-key-file", missing},
       "",
       "错误 [public_key_read_failed]：读取公钥文件 " + missing +
           " 失败：No such file or directory\n"},
      // Input without end is refused instead of read for ever.
      {"stdin longer than any password",
       {"crypto", "encrypt-password", "--password-stdin"},
       std::string(1 << 20, 'p'),
       "错误 [stdin_read_failed]：读取标准输入失败：超过 4096 字节，不是一行密码\n"},
      {"key file far bigger than a key",
       {"crypto", "encrypt-password", "--password", "x", "--public-key-file", huge},
       "",
       "错误 [public_key_read_failed]：读取公钥文件 " + huge +
           " 失败：文件超过 64 KiB，不是公钥文件\n"},
#ifdef MIBU_POSIX_TESTS
      {"a device as key file",
       {"crypto", "encrypt-password", "--password", "x", "--public-key-file", "/dev/zero"},
       "",
       "错误 [public_key_read_failed]：读取公钥文件 /dev/zero "
       "失败：不是普通文件（管道、设备等不予读取）\n"},
      {"a FIFO as key file: refused without waiting for a writer",
       {"crypto", "encrypt-password", "--password", "x", "--public-key-file", fifo},
       "",
       "错误 [public_key_read_failed]：读取公钥文件 " + fifo +
           " 失败：不是普通文件（管道、设备等不予读取）\n"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case keeps one case's stdin from reaching the next.
    TestHost host;
    host.stdin_text = c.stdin_text;
    CliRun run = host.run(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// ---- the built binary ------------------------------------------------------------------------

// Linux only (MIBU_POSIX_TESTS): the built binary runs as a child process started with fork.
#ifdef MIBU_POSIX_TESTS
TEST(OfflineCommandsBinary, UseTheRealStreamsAndExitCodes) {
  CliRun prepared = run_binary({"order", "prepare", "--item", "12345:10"}, {});
  EXPECT_EQ(prepared.exit_code, 0) << prepared.err;
  // The child process uses the real clock, so there is no fixed stamp to pass as in the tests
  // above.
  EXPECT_TRUE(is_generated_line(prepared.out, "")) << prepared.out;
  EXPECT_EQ(prepared.err, "");

  CliRun from_stdin = run_binary({"order", "prepare", "--stdin", "--json"}, {},
                                 R"({"items":[[1,"1"]],"upstreamOrderNo":" PO-2024-0001 "})");
  EXPECT_EQ(from_stdin.exit_code, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, "\"PO-2024-0001\"\n");

  CliRun no_items = run_binary({"--json", "order", "prepare"}, {});
  EXPECT_EQ(no_items.exit_code, 2);
  EXPECT_EQ(no_items.out, "");
  EXPECT_EQ(no_items.err, json_error("missing_items", "items 不能为空，至少需要包含一项商品"));

  TempDir dir;
  RsaTestKey* key = rsa_test_key(2048);
  auto pem = dir.write("login.pem", public_key_pem(key));
  // The key arrives by environment variable and the password by a real pipe or stream; the newline
  // after it must not become part of what is encrypted.
  CliRun encrypted = run_binary({"crypto", "encrypt-password", "--password-stdin"},
                                {{"MIBU_PARTNER_PUBLIC_KEY_FILE", pem.string()}}, "s3cret\n");
  ASSERT_EQ(encrypted.exit_code, 0) << encrypted.err;
  EXPECT_EQ(encrypted.err, "");
  EXPECT_EQ(decrypt_base64(key, ciphertext_of(encrypted.out, false)), "s3cret");

  CliRun no_password = run_binary({"crypto", "encrypt-password"}, {});
  EXPECT_EQ(no_password.exit_code, 2);
  EXPECT_EQ(no_password.out, "");
  EXPECT_EQ(no_password.err,
            "错误 [missing_password]：请通过环境变量 MIBU_PARTNER_PASSWORD、--password 或 "
            "--password-stdin 提供密码\n");
}
#endif  // MIBU_POSIX_TESTS

}  // namespace
}  // namespace mibu::testing
