// Fault injection of the sandbox (failures, dropped connections, rate limit, latency) and the
// sandbox as a process: its first output line, its key file and a clean stop on a signal.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "core/time_format.hpp"
#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

// Runs a fresh sandbox in each fault test and checks both what the client receives and what the
// sandbox has kept. with_faults turns the chosen faults on, and the login token, itself a counted
// request, is passed to the calls that follow. Request ids carry the proof: sending one id twice
// shows whether the first write took effect. The rate limit is timed by the harness clock, moved
// with advance_ms instead of sleeping. The last two tests start the sandbox as a separate process
// and judge it by its first line, its answers and its exit code.
std::string cart_add(const std::string& request_id) {
  return R"({"requestId":")" + request_id + R"(","gId":200201,"optionId":"200201-1","count":2})";
}

// Zero leaves a fault off: with_faults(0, 3) drops every third connection and neither fails,
// limits nor delays anything.
SandboxSettings with_faults(std::uint32_t fail_every, std::uint32_t drop_every,
                            std::uint32_t rate_limit = 0, std::uint32_t latency_ms = 0) {
  SandboxSettings settings = default_settings();
  settings.fail_every = fail_every;
  settings.drop_every = drop_every;
  settings.rate_limit = rate_limit;
  settings.latency_ms = latency_ms;
  return settings;
}

// Requests are counted from 1 in arrival order; the comments give each request's number.
TEST(SandboxFaults, EveryNthRequestFailsWithoutTakingEffect) {
  SandboxHarness harness(with_faults(3, 0));
  std::string token = harness.login();                                               // 1
  ASSERT_EQ(harness.post("/open/v1/cart/add", cart_add("f-1"), token).status, 200);  // 2
  Reply failed = harness.post("/open/v1/cart/add", cart_add("f-2"), token);          // 3
  EXPECT_EQ(refusal(failed), "500 INTERNAL_ERROR");
  EXPECT_EQ(failed.json["success"], false);
  EXPECT_EQ(failed.json["requestId"], failed.request_id);
  // Still the two pieces of f-1; had f-2 been carried out before the 500, the total would be 4.
  EXPECT_EQ(harness.post("/open/v1/cart/list", "{}", token).data()["totalCount"], 2);  // 4
  // The failed write did nothing, so its request id is still unused.
  Reply retried = harness.post("/open/v1/cart/add", cart_add("f-2"), token);  // 5
  // 2 from f-1 plus 2 from f-2. A sandbox that had recorded f-2 as done when it failed would leave
  // the total at 2.
  EXPECT_EQ(retried.data()["cart"]["totalCount"], 4);
  EXPECT_EQ(harness.get("/open/v1/regions").status, 500);  // 6
  EXPECT_EQ(harness.get("/open/v1/regions").status, 200);  // 7
}

TEST(SandboxFaults, EveryNthConnectionIsDroppedAfterTheWriteTookEffect) {
  SandboxHarness harness(with_faults(0, 3));
  std::string token = harness.login();                                        // 1
  ASSERT_EQ(harness.post("/open/v1/cart/list", "{}", token).status, 200);     // 2
  // Unlike an injected failure, a drop loses only the answer, so the client can't tell whether the
  // cart changed.
  Reply dropped = harness.post("/open/v1/cart/add", cart_add("d-1"), token);  // 3
  EXPECT_FALSE(dropped.answered);
  EXPECT_EQ(harness.post("/open/v1/cart/list", "{}", token).data()["totalCount"], 2);  // 4
  Reply repeated = harness.post("/open/v1/cart/add", cart_add("d-1"), token);          // 5
  // Repeating d-1 does not add again: the total stays 2 instead of becoming 4.
  EXPECT_EQ(repeated.data()["cart"]["totalCount"], 2);

  std::string order =
      R"({"items":[{"gId":100301,"quantity":"6"}],"upstreamOrderNo":"ERP-DROP-01"})";
  // For orders, upstreamOrderNo takes the part that requestId has for the cart: it finds the order
  // whose answer was lost and keeps the repeat from creating another.
  EXPECT_FALSE(harness.post("/open/v1/orders", order, token).answered);                    // 6
  Reply found = harness.get("/open/v1/orders/detail?upstreamOrderNo=ERP-DROP-01", token);  // 7
  ASSERT_EQ(found.status, 200) << found.body;
  Reply again = harness.post("/open/v1/orders", order, token);  // 8
  EXPECT_EQ(again.data()["topOrderId"], found.data()["topOrderId"]);
  EXPECT_FALSE(harness.get("/open/v1/regions").answered);  // 9
}

TEST(SandboxFaults, RequestsAboveTheRateAreAnswered429WithRetryAfter) {
  SandboxHarness harness(with_faults(0, 0, 3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(harness.get("/open/v1/regions").status, 200);
  }
  Reply limited = harness.get("/open/v1/regions");
  EXPECT_EQ(refusal(limited), "429 RATE_LIMITED");
  EXPECT_EQ(limited.retry_after, "1");
  EXPECT_EQ(limited.json["requestId"], limited.request_id);

  // The login service is limited too and answers in its own envelope.
  Reply login = harness.login_reply(kAccount, kPassword);
  EXPECT_EQ(login.status, 429);
  EXPECT_EQ(login.json["code"], -1);
  EXPECT_EQ(login.retry_after, "1");

  // 400 ms after the three served requests the limit still holds; at 400 + 600 = 1000 ms three
  // more pass. The requests refused in between take nothing from that new allowance.
  harness.clock.advance_ms(400);
  EXPECT_EQ(harness.get("/open/v1/regions").status, 429);
  harness.clock.advance_ms(600);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(harness.get("/open/v1/regions").status, 200);
  }
  EXPECT_EQ(harness.get("/open/v1/regions").status, 429);
}

TEST(SandboxFaults, RetryAfterDateNamesTheMomentToComeBack) {
  SandboxSettings settings = with_faults(0, 0, 1);
  settings.retry_after_date = true;
  SandboxHarness harness(settings);
  // A clock off the whole second makes the rounding visible: 02:00:00.300 GMT goes up to 02:00:01,
  // and the wait makes it 02:00:02. Rounding down would invite the client back after only 700 ms.
  harness.clock.advance_ms(300);  // 10:00:00.300 Beijing time
  EXPECT_EQ(harness.get("/open/v1/regions").status, 200);
  Reply limited = harness.get("/open/v1/regions");
  EXPECT_EQ(refusal(limited), "429 RATE_LIMITED");
  // The next whole second, plus the one second to wait.
  EXPECT_EQ(limited.retry_after, "Fri, 15 Mar 2024 02:00:02 GMT");
  // Adding 999 before the integer division rounds milliseconds up to whole seconds; an exact
  // second stays as it is.
  EXPECT_EQ(parse_http_date(limited.retry_after), (harness.clock.now_unix_ms() + 999) / 1000 + 1);
}

TEST(SandboxFaults, LatencyHoldsBackTheAnswer) {
  // Far longer than the client waits; stopping the sandbox ends the wait.
  SandboxHarness harness(with_faults(0, 0, 0, 600'000));
  httplib::Client client = harness.client(1);
  EXPECT_FALSE(to_reply(client.Get("/open/v1/regions")).answered);
  harness.sandbox->stop();
}

// ---- The program ------------------------------------------------------------------------------

TEST(SandboxProgram, PrintsItsAddressServesAndStopsCleanlyOnASignal) {
  mibu::testing::TempDir dir;
  struct Case {
    const char* name;
    int signal;
    bool generated_key;
  } cases[] = {{"SIGTERM, generated key", SIGTERM, true}, {"SIGINT, key file", SIGINT, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The signal number in the name gives each run its own file, so the second run can't pass by
    // reading the key the first one left.
    std::string public_key =
        (dir / (std::string("public-") + std::to_string(c.signal) + ".pem")).string();
    std::vector<std::string> args{"--account", std::string(kAccount) + ":" + kPassword,
                                  "--public-key-out", public_key};
    // Without this option the program has to come up with a key pair of its own.
    if (!c.generated_key) {
      args.insert(args.end(), {"--private-key-file", shared_private_key_file()});
    }
    SandboxProcess process = start_process(args);
    // Must end the test here: kill with a pid of 0 or below would signal a whole process group or
    // more, the test runner included.
    ASSERT_GT(process.pid, 0);
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(process.first_line.rfind(prefix, 0), 0u) << process.first_line;
    EXPECT_TRUE(parse_u32(process.first_line.substr(prefix.size())).has_value())
        << process.first_line;

    // The key file is the public half of the key the service decrypts with.
    std::string pem = mibu::testing::read_file(public_key);
    EXPECT_EQ(pem.rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
    httplib::Client client(process.first_line);
    Json body = {{"account", kAccount},
                 {"cId", 4},
                 {"isnewtype", true},
                 {"pwd", encrypt_password(pem, kPassword)}};
    Reply login = to_reply(
        client.Post("/login", {{"Accept", kPartnerAccept}}, body.dump(), "application/json"));
    EXPECT_EQ(login.json["code"], 0) << login.body;
    EXPECT_EQ(to_reply(client.Get("/open/v1/regions")).status, 200);

    kill(process.pid, c.signal);
    // Exit code 0 means the program handled the signal and returned by itself.
    EXPECT_EQ(finish(process).exit_code, 0);
  }
}

TEST(SandboxProgram, RefusesToStartWithoutAccounts) {
  // Port 0 takes any free port, so the missing account is the only reason to refuse.
  SandboxProcess process = start_process({"--port", "0"});
  EXPECT_EQ(process.first_line, "");
  EXPECT_EQ(finish(process).exit_code, 2);
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
