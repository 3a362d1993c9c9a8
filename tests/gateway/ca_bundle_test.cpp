#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/cli_error.hpp"
#include "core/text.hpp"
#include "gateway/ca_bundle.hpp"
#include "gateway/http_client.hpp"
#include "support/cli_harness.hpp"
#include "support/test_gateway.hpp"
#ifdef MIBU_POSIX_TESTS
#include "support/tls_test_server.hpp"
#endif

// The extra CA bundle (--ca-file, MIBU_PARTNER_CA_FILE, SSL_CERT_FILE): reading it, and a client
// that trusts it besides the system's store.

namespace mibu::testing {
namespace {

// tests/data/tls/test-ca.pem, written out so that the Windows build reads it from a temporary
// directory as well.
constexpr char kTestCaPem[] = R"(-----BEGIN CERTIFICATE-----
MIIBcDCCARegAwIBAgIBBTAKBggqhkjOPQQDAjAfMR0wGwYDVQQDDBRtaWJ1LXBh
cnRuZXIgdGVzdCBDQTAgFw0wMDAxMDEwMDAwMDBaGA8yMTAwMDEwMTAwMDAwMFow
HzEdMBsGA1UEAwwUbWlidS1wYXJ0bmVyIHRlc3QgQ0EwWTATBgcqhkjOPQIBBggq
hkjOPQMBBwNCAAQpQ8sbprFl3yMdbOHh1Bmm8f5g6/HrfULoQKD1NUq4kcjAQYpi
fN2ih+YHlcrTDgbyYwAGSw4uP2s6kjvKf4EPo0IwQDAPBgNVHRMBAf8EBTADAQH/
MA4GA1UdDwEB/wQEAwIBBjAdBgNVHQ4EFgQU861Oxx7u0J/RkBvvzRW3xavrm5Aw
CgYIKoZIzj0EAwIDRwAwRAIgIBzuVbc/qUM6iSA+K7J1O+Zv3iR3Q0f8GRtKzOlL
42cCIDlQTpB0jwlBjoFMl+N/oIXr6zu1c4pSxffyz4zSZqZt
-----END CERTIFICATE-----
)";

std::string failure_prefix(const std::filesystem::path& path) {
  return "读取 CA 证书文件 " + path_to_utf8(path) + " 失败：";
}

TEST(CaBundle, ReadsEveryCertificateBlockAndSkipsTheRest) {
  TempDir dir;
  // A bundle as distributions ship them: comments (not necessarily UTF-8) between the blocks,
  // and a block of another kind that is not a certificate.
  auto path = dir.write("bundle.pem", std::string("# Test CA \xE9\n") + kTestCaPem +
                                          "-----BEGIN PRIVATE KEY-----\nAAAA\n"
                                          "-----END PRIVATE KEY-----\n\n" +
                                          kTestCaPem);
  Result<CaBundle> bundle = read_ca_bundle(path);
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  EXPECT_EQ(bundle->path, path);
  ASSERT_EQ(bundle->certificates.size(), 2u);
  EXPECT_EQ(bundle->certificates[0], bundle->certificates[1]);
  EXPECT_EQ(bundle->certificates[0].size(), 372u);  // the DER of test-ca.pem
  EXPECT_EQ(bundle->certificates[0][0], 0x30);
}

TEST(CaBundle, FilesThatHoldNoUsableCertificateAreClearErrors) {
  TempDir dir;
  std::string good(kTestCaPem);
  std::string body = good.substr(28, good.size() - 28 - 26);  // between the two marker lines
  struct Case {
    std::string name;
    std::string content;
    std::string reason;  // the end of the message
  };
  const std::vector<Case> cases = {
      {"empty", "", "文件中没有 PEM 格式的证书（-----BEGIN CERTIFICATE-----）"},
      {"a key only", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "文件中没有 PEM 格式的证书（-----BEGIN CERTIFICATE-----）"},
      {"DER instead of PEM", std::string("\x30\x82\x01\x70\x30\x82", 6),
       "文件中没有 PEM 格式的证书（-----BEGIN CERTIFICATE-----）"},
      {"no end line", good + "-----BEGIN CERTIFICATE-----\n" + body,
       "第 2 个证书缺少结尾行 -----END CERTIFICATE-----"},
      {"not Base64", "-----BEGIN CERTIFICATE-----\nMIIB*cDCC\n-----END CERTIFICATE-----\n",
       "第 1 个证书不是有效的 X.509 证书"},
      {"cut short",
       "-----BEGIN CERTIFICATE-----\n" + body.substr(0, 64) + "\n-----END CERTIFICATE-----\n",
       "第 1 个证书不是有效的 X.509 证书"},
      {"trailing bytes",
       good + "-----BEGIN CERTIFICATE-----\n" + body.substr(0, body.size() - 1) +
           "AAAA\n-----END CERTIFICATE-----\n",
       "第 2 个证书不是有效的 X.509 证书"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir.write("bad.pem", c.content);
    Result<CaBundle> bundle = read_ca_bundle(path);
    ASSERT_FALSE(bundle.ok());
    EXPECT_EQ(bundle.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(bundle.error().code(), "ca_file_invalid");
    EXPECT_EQ(bundle.error().message(), failure_prefix(path) + c.reason);
  }
  for (const auto& path : {dir / "missing.pem", dir.path()}) {
    Result<CaBundle> bundle = read_ca_bundle(path);
    ASSERT_FALSE(bundle.ok()) << path;
    EXPECT_EQ(bundle.error().code(), "ca_file_invalid");
    // The system's reason follows the path.
    EXPECT_EQ(bundle.error().message().rfind(failure_prefix(path), 0), 0u);
    EXPECT_GT(bundle.error().message().size(), failure_prefix(path).size());
  }
}

TEST(CaBundle, ACertificateThePlatformCannotUseIsRefusedWhenTheClientIsBuilt) {
  TempDir dir;
  // A SEQUENCE holding a SEQUENCE: the shape of a certificate, but not one.
  auto path =
      dir.write("shape.pem", "-----BEGIN CERTIFICATE-----\nMAMwAQA=\n-----END CERTIFICATE-----\n");
  Result<CaBundle> bundle = read_ca_bundle(path);
  ASSERT_TRUE(bundle.ok()) << bundle.error().message();
  Result<HttpClient> http = build_http_client(std::chrono::seconds(5), &*bundle);
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error().code(), "ca_file_invalid");
  EXPECT_EQ(http.error().message(), failure_prefix(path) + "第 1 个证书不是有效的 X.509 证书");

  Result<CaBundle> good = read_ca_bundle(dir.write("good.pem", kTestCaPem));
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(build_http_client(std::chrono::seconds(5), &*good).ok());
}

TEST(CaBundle, TheLazyBundleIsReadOnceAndItsFirstAnswerStands) {
  TempDir dir;
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no such file
    bool system_file;                    // the path is the one the system's store is read from
    std::string error;                   // the code of the error every call gives, if any
  };
  const std::vector<Case> cases = {
      {"a bundle", kTestCaPem, false, ""},
      {"the system's own file", kTestCaPem, true, ""},
      {"the system's own name, but no such file", std::nullopt, true, "ca_file_invalid"},
      {"a missing file", std::nullopt, false, "ca_file_invalid"},
      {"a file without certificates", "no certificates here\n", false, "ca_file_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / (c.name + ".pem");
    if (c.content) {
      dir.write(c.name + ".pem", *c.content);
    }
    std::optional<std::filesystem::path> system;
    if (c.system_file) {
      // Another name of the same file is the same file; a missing one is compared by name.
      system = c.content ? dir.path() / "." / (c.name + ".pem") : path;
    }
    LazyCaBundle lazy(path, "SSL_CERT_FILE");
    for (int call = 0; call < 3; ++call) {
      Result<LazyCaBundle::Loaded> loaded = lazy.get(call == 0 ? system : std::nullopt);
      if (!c.error.empty()) {
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().code(), c.error);
        continue;
      }
      ASSERT_TRUE(loaded.ok()) << loaded.error().message();
      EXPECT_EQ(loaded->first, call == 0);
      EXPECT_EQ(loaded->bundle == nullptr, c.system_file);
      if (loaded->bundle) {
        EXPECT_EQ(loaded->bundle->certificates.size(), 1u);
      }
      // The file is read once: what it holds later changes nothing.
      dir.write(c.name + ".pem", "changed\n");
    }
  }
}

// A command that makes no TLS connection never reads the bundle: a stale or broken SSL_CERT_FILE
// or --ca-file leaves a plain-http call and a command that sends nothing exactly as without one.
TEST(CaFileOption, WithoutTlsTheBundleIsNeverRead) {
  TempDir dir;
  const std::string missing = path_to_utf8(dir / "gone.pem");
  const std::string broken = path_to_utf8(dir.write("broken.pem", "not a bundle\n"));
  struct Case {
    std::string name;
    std::string variable;  // SSL_CERT_FILE or MIBU_PARTNER_CA_FILE
    std::string file;
    bool option;  // named by --ca-file instead
  };
  const std::vector<Case> cases = {
      {"a stale SSL_CERT_FILE", "SSL_CERT_FILE", missing, false},
      {"SSL_CERT_FILE without certificates", "SSL_CERT_FILE", broken, false},
      {"a stale MIBU_PARTNER_CA_FILE", "MIBU_PARTNER_CA_FILE", missing, false},
      {"a stale --ca-file", "", missing, true},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"address", "regions"},
      {"auth", "status"},
  };
  for (const std::vector<std::string>& command : commands) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ": " + command[0] + " " + command[1]);
      TestGateway gw;
      if (command[0] == "address") {
        gw.on("GET", "/open/v1/regions").ok(Json::array({"华东"}));
      }
      std::vector<std::string> args = {
          "--verbose",  "--session-file", path_to_utf8(dir / "sessions.json"), "--token", "TOKEN-1",
          "--base-url", gw.base_url()};
      args.insert(args.end(), command.begin(), command.end());
      TestHost plain_host;
      CliRun plain = plain_host.run(args);
      TestHost host;
      if (c.option) {
        args.insert(args.begin(), {"--ca-file", c.file});
      } else {
        host.env[c.variable] = c.file;
      }
      CliRun run = host.run(args);
      EXPECT_EQ(run.exit_code, plain.exit_code) << run.err;
      EXPECT_EQ(run.out, plain.out);
      // The verbose lines but their timings.
      auto untimed = [](std::string text) {
        for (std::size_t at = text.find("用时 "); at != std::string::npos;
             at = text.find("用时 ", at + 1)) {
          text.erase(at, text.find(" ms", at) - at);
        }
        return text;
      };
      EXPECT_EQ(untimed(run.err), untimed(plain.err));
      EXPECT_EQ(run.err.find("CA"), std::string::npos) << run.err;
    }
  }
}

#ifdef MIBU_POSIX_TESTS  // the TLS test server needs OpenSSL; Windows: scripts/test-windows.sh

Result<CaBundle> bundle_of(const std::vector<std::string>& files, const TempDir& dir) {
  std::string content;
  for (const std::string& file : files) {
    content += read_file(tls_test_file(file));
  }
  return read_ca_bundle(dir.write("bundle.pem", content));
}

TEST(CaBundle, TheClientTrustsTheBundleBesidesTheSystemStoreAndStillChecksTheHost) {
  TlsTestServer signed_server("server.pem", "server.key");
  TlsTestServer wrong_host("wrong-host.pem", "wrong-host.key");
  TempDir dir;
  struct Case {
    std::string name;
    const TlsTestServer& server;
    std::vector<std::string> bundle;  // none: no extra CA
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"no bundle", signed_server, {}, false},
      {"the signing CA", signed_server, {"test-ca.pem"}, true},
      {"another CA", signed_server, {"other-ca.pem"}, false},
      {"another CA and the signing CA", signed_server, {"other-ca.pem", "test-ca.pem"}, true},
      {"the signing CA, wrong host", wrong_host, {"test-ca.pem"}, false},
  };
  std::size_t expected_signed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CaBundle> bundle;
    if (!c.bundle.empty()) {
      Result<CaBundle> read = bundle_of(c.bundle, dir);
      ASSERT_TRUE(read.ok()) << read.error().message();
      bundle = std::move(read).value();
    }
    Result<HttpClient> http =
        build_http_client(std::chrono::seconds(5), bundle ? &*bundle : nullptr);
    ASSERT_TRUE(http.ok());
    // Three requests: the later ones may reuse the connection the first one verified, and
    // bodies sent on it (POST reads, as a listing's pages are) must not upset the next request.
    for (int i = 0; i < 3; ++i) {
      HttpRequest request{
          HttpMethod::Get, c.server.base_url() + "/x", {{"Authorization", "t"}}, std::nullopt};
      if (i > 0) {
        request.method = HttpMethod::Post;
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = "{\"page\":" + std::to_string(i) + "}";
      }
      HttpOutcome outcome = http->send(request);
      if (c.accepted) {
        ASSERT_TRUE(outcome.ok()) << outcome.error().error;
        EXPECT_EQ(outcome->status, 200);
        ++expected_signed;
      } else {
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().stage, HttpFailure::Stage::Send);
      }
    }
  }
  // A refused server never saw a request.
  EXPECT_EQ(signed_server.count(), expected_signed);
  EXPECT_EQ(wrong_host.count(), 0u);
}

TEST(CaBundle, WithoutABundleTheUntrustedCertificateErrorIsUnchanged) {
  TlsTestServer server("server.pem", "server.key");
  TempDir dir;
  Result<CaBundle> other = bundle_of({"other-ca.pem"}, dir);
  ASSERT_TRUE(other.ok());
  auto plain = build_http_client(std::chrono::seconds(5));
  auto with_other = build_http_client(std::chrono::seconds(5), &*other);
  ASSERT_TRUE(plain.ok() && with_other.ok());
  HttpOutcome a = plain->send({HttpMethod::Get, server.base_url() + "/x", {}, std::nullopt});
  HttpOutcome b = with_other->send({HttpMethod::Get, server.base_url() + "/x", {}, std::nullopt});
  ASSERT_FALSE(a.ok());
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(a.error().error, b.error().error);
  EXPECT_NE(a.error().error.find("certificate"), std::string::npos) << a.error().error;
}

// The whole program: which of --ca-file, MIBU_PARTNER_CA_FILE and SSL_CERT_FILE is used.
TEST(CaFileOption, TheOptionBeatsTheVariableWhichBeatsSslCertFile) {
  TlsTestServer server("server.pem", "server.key");
  TempDir dir;
  const std::string good = path_to_utf8(tls_test_file("test-ca.pem"));
  const std::string other = path_to_utf8(tls_test_file("other-ca.pem"));
  const std::string missing = path_to_utf8(dir / "missing.pem");
  struct Case {
    std::string name;
    std::optional<std::string> option, variable, ssl_cert_file;
    int exit_code;
    std::string error;  // the error code, when it fails
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, std::nullopt, 5, "request_failed"},
      {"the option", good, std::nullopt, std::nullopt, 0, ""},
      {"the variable", std::nullopt, good, std::nullopt, 0, ""},
      {"SSL_CERT_FILE", std::nullopt, std::nullopt, good, 0, ""},
      {"the option over the variable", good, missing, std::nullopt, 0, ""},
      {"the option over a working variable", other, good, std::nullopt, 5, "request_failed"},
      {"the variable over SSL_CERT_FILE", std::nullopt, good, missing, 0, ""},
      {"the variable over a working SSL_CERT_FILE", std::nullopt, other, good, 5, "request_failed"},
      {"an empty option turns the variables off", "", good, good, 5, "request_failed"},
      {"an empty variable turns SSL_CERT_FILE off", std::nullopt, "", good, 5, "request_failed"},
      {"a missing file named by the option", missing, good, good, 2, "ca_file_invalid"},
      {"a missing SSL_CERT_FILE", std::nullopt, std::nullopt, missing, 2, "ca_file_invalid"},
  };
  std::size_t expected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    if (c.variable) {
      host.env["MIBU_PARTNER_CA_FILE"] = *c.variable;
    }
    if (c.ssl_cert_file) {
      host.env["SSL_CERT_FILE"] = *c.ssl_cert_file;
    }
    std::vector<std::string> args = {"--json",  "--no-persist", "--token",
                                     "TOKEN-1", "--base-url",   server.base_url()};
    if (c.option) {
      args.insert(args.end(), {"--ca-file", *c.option});
    }
    args.insert(args.end(), {"address", "regions"});
    CliRun run = host.run(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (c.exit_code == 0) {
      ++expected;
    } else {
      EXPECT_NE(run.err.find("\"error\": \"" + c.error + "\""), std::string::npos) << run.err;
    }
    EXPECT_EQ(server.count(), expected) << "no request reaches a server that is not trusted";
  }
}

TEST(CaFileOption, VerboseNamesTheBundleAndWhereItCameFrom) {
  TlsTestServer server("server.pem", "server.key");
  const std::string ca = path_to_utf8(tls_test_file("test-ca.pem"));
  TestHost host;
  host.env["SSL_CERT_FILE"] = ca;
  CliRun run = host.run({"--verbose", "--no-persist", "--token", "TOKEN-1", "--base-url",
                         server.base_url(), "address", "regions"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.rfind("* 额外信任的 CA 证书：" + ca + "（1 个，来自 SSL_CERT_FILE）\n", 0), 0u)
      << run.err;

  TestHost quiet;
  quiet.env["SSL_CERT_FILE"] = ca;
  CliRun plain = quiet.run({"--no-persist", "--token", "TOKEN-1", "--base-url", server.base_url(),
                            "address", "regions"});
  EXPECT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
}

// SSL_CERT_FILE naming the file the system's store is read from (as many images set it) adds
// nothing to trust, so it is not read a second time: the TLS test server stays untrusted.
TEST(CaFileOption, TheSystemStoresOwnFileIsNotReadAgain) {
  Result<HttpClient> probe = build_http_client(std::chrono::seconds(5));
  ASSERT_TRUE(probe.ok());
  std::optional<std::filesystem::path> system = probe->system_ca_file();
  if (!system || !std::filesystem::exists(*system)) {
    GTEST_SKIP() << "the HTTP library reads no CA file on this machine";
  }
  TlsTestServer server("server.pem", "server.key");
  TestHost host;
  host.env["SSL_CERT_FILE"] = path_to_utf8(*system);
  CliRun run = host.run({"--verbose", "--json", "--no-persist", "--token", "TOKEN-1", "--base-url",
                         server.base_url(), "address", "regions"});
  EXPECT_EQ(run.exit_code, 5) << run.err;
  EXPECT_EQ(run.err.rfind("* 额外信任的 CA 证书：" + path_to_utf8(*system) +
                              "（来自 SSL_CERT_FILE）即系统证书库所用的文件，无需再读\n",
                          0),
            0u)
      << run.err;
  EXPECT_NE(run.err.find("\"error\": \"request_failed\""), std::string::npos) << run.err;
  EXPECT_EQ(server.count(), 0u);
}

#endif

}  // namespace
}  // namespace mibu::testing
