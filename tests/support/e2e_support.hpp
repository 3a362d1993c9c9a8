#pragma once

// The client against the sandbox: a sandbox started in-process on 127.0.0.1 and a partner's
// environment (gateway address, login key file, session file, account) in a temporary directory,
// with the whole program run in-process or as the built binary.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/cli_harness.hpp"
#include "support/sandbox_test_support.hpp"

namespace mibu::e2e {

using mibu::sandbox::testing::kAccount;
using mibu::sandbox::testing::kPassword;
using mibu::testing::CliRun;

// The sandbox's clock: the real time when the bench starts, moved on only by the test, so that
// rate limits and token lifetimes follow the test's steps and not the speed of the machine. The
// built binary reads the real clock, which only ever runs ahead of this one: sessions it caches
// never look expired to it before the sandbox expires them.
class VirtualClock final : public Clock {
 public:
  std::int64_t now_unix_ms() const override { return now_ms_.load(); }
  void advance_ms(std::int64_t ms) { now_ms_ += ms; }

 private:
  std::atomic<std::int64_t> now_ms_{std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()};
};

class E2eBench {
 public:
  // `real_time`: the sandbox runs on the system clock instead of `clock` (its rate limit then
  // counts real seconds, for the built program, which waits real seconds).
  explicit E2eBench(
      mibu::sandbox::SandboxSettings settings = mibu::sandbox::testing::default_settings(),
      bool real_time = false) {
    // A connection the client closes early must not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    public_key_file = dir / "login-public-key.pem";
    session_file = dir / "partner" / "sessions.json";
    settings.public_key_out = public_key_file;
    const Clock& sandbox_clock = real_time ? static_cast<const Clock&>(system_clock) : clock;
    auto started = mibu::sandbox::Sandbox::start(std::move(settings), sandbox_clock, random);
    if (!started.ok()) {
      ADD_FAILURE() << "sandbox did not start: " << started.error();
      return;
    }
    sandbox = std::move(*started);
    env = {{"MIBU_PARTNER_BASE_URL", sandbox->base_url()},
           {"MIBU_PARTNER_PUBLIC_KEY_FILE", public_key_file.string()},
           {"MIBU_PARTNER_SESSION_FILE", session_file.string()},
           {"MIBU_PARTNER_ACCOUNT", kAccount}};
  }

  // The whole program in-process, seeing the sandbox's time.
  CliRun run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    mibu::testing::TestHost host;
    host.env = env;
    host.stdin_text = stdin_text;
    host.clock.set_ms(clock.now_unix_ms());
    return host.run(args);
  }

  // The built binary as a process, with the same environment.
  CliRun run_process(const std::vector<std::string>& args, const std::string& stdin_text = "") {
    return mibu::testing::run_binary(args, env, stdin_text);
  }

  mibu::testing::TempDir dir;
  VirtualClock clock;
  SystemClock system_clock;
  OsRandom random;
  std::unique_ptr<mibu::sandbox::Sandbox> sandbox;
  std::filesystem::path public_key_file;
  std::filesystem::path session_file;
  std::map<std::string, std::string> env;
};

// Standard output or standard error of a run as JSON; an empty object when it is not JSON, so
// that looking a member up fails the expectation instead of throwing.
inline Json json_of(const std::string& text) {
  auto parsed = read_json(text);
  return parsed.ok() ? parsed.value() : Json::object();
}

// For failure messages: everything a run printed.
inline std::string describe(const CliRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout\n" + run.out + "--- stderr\n" +
         run.err;
}

}  // namespace mibu::e2e
