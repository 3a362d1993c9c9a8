#pragma once

// Shared pieces of the sandbox tests: a sandbox started in-process on 127.0.0.1 with a clock the
// test moves, a plain HTTP client over loopback, and the password encryption a partner performs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/host.hpp"
#include "core/json.hpp"
#include "sandbox/sandbox.hpp"
#include "support/cli_harness.hpp"
#include "support/rsa_test_keys.hpp"

namespace mibu::sandbox::testing {

inline constexpr char kAccount[] = "13800000000";
inline constexpr char kPassword[] = "s3cret:pass";
inline constexpr char kOtherAccount[] = "13900000000";
inline constexpr char kOtherPassword[] = "other-secret";
inline constexpr char kPartnerAccept[] = "application/vnd.mibu.partner+json";

// A clock the test sets while the sandbox's threads read it.
class AdjustableClock final : public Clock {
 public:
  std::int64_t now_unix_ms() const override { return now_ms_.load(); }
  void advance_ms(std::int64_t ms) { now_ms_ += ms; }

 private:
  // 2024-03-15 10:00:00 Beijing time.
  std::atomic<std::int64_t> now_ms_{1'710'468'000'000};
};

// The sandbox's login key in tests: one fixed key (tests/data/keys/sandbox-login.pem), written
// once per test process to a private file, as a partner's key file would be.
inline const std::string& shared_private_key_file() {
  static const mibu::testing::TempDir dir;
  static const std::string path =
      dir.write("login-private.pem",
                std::string(mibu::testing::fixed_test_key_pem("sandbox-login")))
          .string();
  return path;
}

inline SandboxSettings default_settings() {
  SandboxSettings settings;
  settings.private_key_file = shared_private_key_file();
  settings.accounts = {{kAccount, kPassword}, {kOtherAccount, kOtherPassword}};
  return settings;
}

// The default settings with sub-order statuses advancing one step every second.
inline SandboxSettings advancing_settings() {
  SandboxSettings settings = default_settings();
  settings.status_advance_ms = 1000;
  return settings;
}

// RSAES-PKCS1-v1_5 with the public key, Base64: what a partner sends as pwd.
inline std::string encrypt_password(const std::string& public_key_pem,
                                    const std::string& password) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  EXPECT_NE(key, nullptr);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY_encrypt_init(ctx.get());
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
  std::size_t size = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(password.data());
  EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, password.size());
  std::vector<unsigned char> out(size);
  EVP_PKEY_encrypt(ctx.get(), out.data(), &size, in, password.size());
  std::string base64(4 * ((size + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), out.data(),
                                static_cast<int>(size));
  base64.resize(static_cast<std::size_t>(written));
  return base64;
}

struct Reply {
  bool answered = false;  // false: no HTTP answer (connection dropped, timeout)
  int status = 0;
  std::string body;
  Json json;  // the parsed body, null when it is not JSON
  std::string request_id;
  std::string retry_after;

  const Json& data() const& { return json.at("data"); }
  // A copy from a temporary reply, so that a loop over it never outlives the reply.
  Json data() && { return json.at("data"); }
  std::string code() const {
    return json.at("code").is_string() ? json.at("code").get<std::string>() : "";
  }
};

inline Reply to_reply(const httplib::Result& result) {
  Reply reply;
  if (!result) {
    return reply;
  }
  reply.answered = true;
  reply.status = result->status;
  reply.body = result->body;
  auto parsed = read_json(result->body);
  if (parsed.ok()) {
    reply.json = parsed.value();
  }
  reply.request_id = result->get_header_value("X-Request-Id");
  reply.retry_after = result->get_header_value("Retry-After");
  return reply;
}

// A sandbox on 127.0.0.1 for one test, stopped when the test ends.
class SandboxHarness {
 public:
  explicit SandboxHarness(SandboxSettings settings = default_settings()) {
    // A peer closing early must not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    auto started = Sandbox::start(std::move(settings), clock, random);
    if (!started.ok()) {
      ADD_FAILURE() << "sandbox did not start: " << started.error();
      return;
    }
    sandbox = std::move(*started);
  }

  httplib::Client client(int read_timeout_seconds = 30) const {
    httplib::Client c(sandbox->base_url());
    c.set_read_timeout(read_timeout_seconds, 0);
    c.set_connection_timeout(10, 0);
    return c;
  }

  Reply get(const std::string& path, std::optional<std::string> token = std::nullopt) const {
    httplib::Headers headers;
    if (token) {
      headers.emplace("Authorization", *token);
    }
    return to_reply(client().Get(path, headers));
  }

  Reply post(const std::string& path, const std::string& body,
             std::optional<std::string> token = std::nullopt) const {
    httplib::Headers headers;
    if (token) {
      headers.emplace("Authorization", *token);
    }
    return to_reply(client().Post(path, headers, body, "application/json"));
  }

  Reply login_reply(const std::string& account, const std::string& password) const {
    Json body = Json::object();
    body["account"] = account;
    body["cId"] = 4;
    body["isnewtype"] = true;
    body["pwd"] = encrypt_password(sandbox->public_key_pem(), password);
    httplib::Headers headers{{"Accept", kPartnerAccept}};
    return to_reply(client().Post("/login", headers, body.dump(), "application/json"));
  }

  // Logs in and returns the token; fails the test when that does not work.
  std::string login(const std::string& account = kAccount,
                    const std::string& password = kPassword) const {
    Reply reply = login_reply(account, password);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.value("code", -1), 0) << reply.body;
    if (!reply.json.contains("data") || !reply.json["data"].is_object()) {
      return "";
    }
    return reply.json["data"].value("token", "");
  }

  AdjustableClock clock;
  OsRandom random;
  std::unique_ptr<Sandbox> sandbox;
};

// ---- The program as a process ------------------------------------------------------------------

struct SandboxProcess {
  pid_t pid = -1;
  std::string first_line;          // the base address when it started
  std::vector<std::string> lines;  // the first lines of standard output, first_line among them
  int err_fd = -1;                 // standard error, read by finish()
};

// Starts the program with standard output and standard error on pipes, and reads `lines` lines
// of its standard output (fewer when it ends before).
inline SandboxProcess start_process(const std::vector<std::string>& args, std::size_t lines = 1) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {};
  }
  mibu::testing::starting_a_program();
  std::vector<std::string> all{MIBU_SANDBOX_BINARY_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  SandboxProcess process;
  process.pid = fork();
  if (process.pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) {
      close(fd);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  process.err_fd = err[0];
  std::string line;
  char c = 0;
  while (process.lines.size() < lines && read(out[0], &c, 1) == 1) {
    if (c == '\n') {
      process.lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (process.lines.size() < lines && !line.empty()) {
    process.lines.push_back(line);
  }
  close(out[0]);
  process.first_line = process.lines.empty() ? "" : process.lines.front();
  return process;
}

inline int wait_exit_code(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Finished {
  int exit_code = -1;
  std::string err;
};

// Waits for the process to end and collects what it wrote on standard error.
inline Finished finish(SandboxProcess& process) {
  Finished finished;
  char buffer[4096];
  ssize_t n = 0;
  while (process.err_fd >= 0 && (n = read(process.err_fd, buffer, sizeof buffer)) > 0) {
    finished.err.append(buffer, static_cast<std::size_t>(n));
  }
  if (process.err_fd >= 0) {
    close(process.err_fd);
    process.err_fd = -1;
  }
  finished.exit_code = wait_exit_code(process.pid);
  return finished;
}

// While it lives, a reader that opens the FIFO at `path` is let through at once with an empty
// read (a writer opens it and closes it again), so that a reader that should have refused the
// FIFO fails the test instead of hanging it.
class FifoReleaser {
 public:
  explicit FifoReleaser(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      while (!done_) {
        int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~FifoReleaser() {
    done_ = true;
    thread_.join();
  }
  FifoReleaser(const FifoReleaser&) = delete;
  FifoReleaser& operator=(const FifoReleaser&) = delete;

 private:
  std::string path_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The failure envelope's code and status, as one comparable text ("400 INVALID_ARGUMENT").
inline std::string refusal(const Reply& reply) {
  return std::to_string(reply.status) + " " + reply.code();
}

}  // namespace mibu::sandbox::testing
