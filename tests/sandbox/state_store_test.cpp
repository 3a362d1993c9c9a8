// --state-dir: what partners made survives a restart of the sandbox, the client finds it again,
// and a state file the sandbox cannot read stops it from starting instead of being replaced.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

namespace fs = std::filesystem;
using mibu::testing::CliRun;

// Permission bits of the entry itself: lstat does not follow a symbolic link, and the mask drops
// the file type. If the call fails, the test is marked as failed and the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Text that is not JSON becomes an empty object, so a lookup with a default returns that default
// and the check fails there, without an exception ending the test.
Json json_of(const std::string& text) {
  auto parsed = read_json(text);
  return parsed.ok() ? parsed.value() : Json::object();
}

std::string describe(const CliRun& run) {
  return "exit " + std::to_string(run.exit_code) + "\n--- stdout\n" + run.out + "--- stderr\n" +
         run.err;
}

// A partner's machine: a state directory for the sandbox, the client's key and session files,
// and the client run in-process at the sandbox's time.
class Restarts {
 public:
  Restarts() {
    // Sandbox and client share this process. A write to a connection the other side has closed
    // must come back as an error, not end the whole test program.
    std::signal(SIGPIPE, SIG_IGN);
    settings_.private_key_file.reset();  // the key is to come from the state directory
    settings_.state_dir = state_dir();
    // The same path is given to the client in run(), which is how it gets the public key belonging
    // to the sandbox's kept private key.
    settings_.public_key_out = dir_ / "login-public-key.pem";
  }

  fs::path state_dir() const { return dir_ / "state"; }
  fs::path state_file() const { return state_dir() / "state.json"; }
  // Changes made through this reference count from the next start, as try_start() passes the
  // settings along each time.
  SandboxSettings& settings() { return settings_; }

  // Returns the failure instead of asserting, for tests that expect a refusal. It leaves sandbox_
  // alone, so one that is already running keeps running beside the attempt.
  Result<std::unique_ptr<Sandbox>> try_start() {
    return Sandbox::start(settings_, clock_, random_);
  }

  // Starts (again) on the same port, so that the client's address stays the same.
  void start() {
    auto started = try_start();
    ASSERT_TRUE(started.ok()) << started.error();
    sandbox_ = std::move(*started);
    settings_.port = sandbox_->port();
  }
  // Must come before another start(): that one creates the new sandbox before it lets go of the
  // old, which would still hold the state directory.
  void stop() { sandbox_.reset(); }

  // Needs a running sandbox for its address. Each call builds a fresh host, so what the client
  // remembers between calls goes through the files in dir_, as it would between separate program
  // runs.
  CliRun run(const std::vector<std::string>& args, const std::string& account = kAccount,
             const std::string& password = kPassword) {
    mibu::testing::TestHost host;
    host.env = {{"MIBU_PARTNER_BASE_URL", sandbox_->base_url()},
                {"MIBU_PARTNER_PUBLIC_KEY_FILE", (dir_ / "login-public-key.pem").string()},
                {"MIBU_PARTNER_SESSION_FILE", (dir_ / "sessions.json").string()},
                {"MIBU_PARTNER_ACCOUNT", account},
                {"MIBU_PARTNER_PASSWORD", password}};
    // Both sides must agree on the time, or the client would judge a token's expiry by another
    // clock than the sandbox that issued it.
    host.clock.set_ms(clock_.now_unix_ms());
    return host.run(args);
  }

 private:
  // The order of these members matters: they are destroyed from the last to the first, so the
  // sandbox goes before the clock and the random source it was started with, and before its
  // directory is removed.
  mibu::testing::TempDir dir_;
  SandboxSettings settings_ = default_settings();
  AdjustableClock clock_;
  OsRandom random_;
  std::unique_ptr<Sandbox> sandbox_;
};

TEST(SandboxState, ARestartKeepsTheKeyOrdersAddressesAndCart) {
  Restarts machine;
  machine.start();
  const std::string number = "ERP-KEPT-0001";
  CliRun order = machine.run(
      {"--json", "order", "create", "--item", "200201:2", "--upstream-order-no", number});
  ASSERT_EQ(order.exit_code, 0) << describe(order);
  ASSERT_EQ(machine
                .run({"address", "create", "--receiving-area", "上海市;上海市;浦东新区;陆家嘴街道",
                      "--detail-address", "世纪大道 1 号", "--consignee", "赵六", "--phone",
                      "13600000000"})
                .exit_code,
            0);
  // Kept as a list because the very same command is sent again after the restart, and then once
  // more with a changed count, which is element 6.
  const std::vector<std::string> add = {
      "--json", "cart",        "add",       "--gid",        "100301",         "--count",
      "2",      "--option-id", "100301-24", "--request-id", "erp-cart-kept-1"};
  CliRun added = machine.run(add);
  ASSERT_EQ(added.exit_code, 0) << describe(added);
  machine.stop();

  // Private files in a private directory.
  EXPECT_EQ(mode_of(machine.state_dir()), 0700u);
  EXPECT_EQ(mode_of(machine.state_file()), 0600u);
  EXPECT_EQ(mode_of(machine.state_dir() / "login-key.pem"), 0600u);

  // The client logs in again with the kept key (the old token died with the sandbox) and finds
  // its order.
  machine.start();
  CliRun found = machine.run({"--json", "order", "get", "--upstream-order-no", number});
  ASSERT_EQ(found.exit_code, 0) << describe(found);
  EXPECT_EQ(json_of(found.out)["topOrderId"], json_of(order.out)["topOrderId"]);
  EXPECT_EQ(json_of(found.out)["summary"], json_of(order.out)["summary"]);

  CliRun addresses = machine.run({"address", "list"});
  EXPECT_NE(addresses.out.find("世纪大道 1 号"), std::string::npos) << describe(addresses);
  CliRun cart = machine.run({"cart", "list"});
  EXPECT_EQ(json_of(cart.out).value("totalCount", 0), 2) << describe(cart);
  // The receipt is kept with its content: a retry is answered, a reuse refused.
  CliRun retried = machine.run(add);
  ASSERT_EQ(retried.exit_code, 0) << describe(retried);
  // The retry must get the first answer back word for word, not a new one computed from the
  // present cart.
  EXPECT_EQ(retried.out, added.out);
  // The same request id with a count of 5 instead of 2 is a different request, so it is refused
  // rather than answered from the receipt.
  std::vector<std::string> reused = add;
  reused[6] = "5";
  EXPECT_EQ(json_of(machine.run(reused).err).value("error", ""), "IDEMPOTENCY_CONFLICT");
  // The stock taken stays taken, and new numbers do not repeat old ones.
  CliRun goods = machine.run({"goods", "detail", "200201"});
  // The order took 2 pieces, so 598 means a starting stock of 600. This is read before the next
  // order takes another piece.
  EXPECT_EQ(json_of(goods.out).value("stock", ""), "598") << describe(goods);
  CliRun next = machine.run({"--json", "order", "create", "--item", "200201:1"});
  ASSERT_EQ(next.exit_code, 0) << describe(next);
  // Both the order's id and that of its fulfillment order must be new, so the numbering has to
  // continue from the saved state.
  EXPECT_NE(json_of(next.out)["topOrderId"], json_of(order.out)["topOrderId"]);
  EXPECT_NE(json_of(next.out)["fulfillmentOrders"][0]["orderId"],
            json_of(order.out)["fulfillmentOrders"][0]["orderId"]);
}

// Three starts on one directory: with both accounts, with one, and with both again. The middle
// start must carry along the data of an account it does not know, or the last one would not find
// the order.
TEST(SandboxState, AnAccountLeftOutOfAStartKeepsItsDataForALaterOne) {
  Restarts machine;
  machine.start();
  CliRun order = machine.run(
      {"order", "create", "--item", "200201:1", "--upstream-order-no", "ERP-OTHER-0001"},
      kOtherAccount, kOtherPassword);
  ASSERT_EQ(order.exit_code, 0) << describe(order);
  machine.stop();

  machine.settings().accounts = {{kAccount, kPassword}};
  machine.start();
  CliRun refused = machine.run({"order", "list"}, kOtherAccount, kOtherPassword);
  // Without its entry in the settings the account cannot log in, even though its data is still in
  // the state file.
  EXPECT_EQ(refused.exit_code, 3) << describe(refused);
  machine.stop();

  machine.settings().accounts = {{kAccount, kPassword}, {kOtherAccount, kOtherPassword}};
  machine.start();
  CliRun found = machine.run({"order", "get", "--upstream-order-no", "ERP-OTHER-0001"},
                             kOtherAccount, kOtherPassword);
  EXPECT_EQ(found.exit_code, 0) << describe(found);
}

TEST(SandboxState, AStateFileTheSandboxCannotUseStopsTheStart) {
  // Starting and stopping without a request is enough to leave a complete state file, which serves
  // as the good text that the cases damage.
  Restarts machine;
  machine.start();
  machine.stop();
  const std::string good = mibu::testing::read_file(machine.state_file());
  Json document = json_of(good);
  // json_of() hides unreadable text behind an empty object; this check keeps the cases from
  // editing such an object.
  ASSERT_TRUE(document.contains("accounts")) << good;

  using Change = std::function<void(Json&)>;
  struct Case {
    const char* name;
    std::function<std::string()> text;
  };
  // Builds a case from one edit. The inner function holds its own copy of the good document, hence
  // mutable, so each case has exactly one fault and none inherits an earlier one.
  auto changed = [&](Change change) {
    return [document, change]() mutable {
      change(document);
      return document.dump();
    };
  };
  const Case cases[] = {
      {"cut short", [&] { return good.substr(0, good.size() / 2); }},
      {"not an object", [] { return std::string("[]"); }},
      {"an unknown format", changed([](Json& d) { d["format"] = 2; })},
      {"no orders", changed([](Json& d) { d["accounts"][kAccount].erase("orders"); })},
      {"a stock that is not a number", changed([](Json& d) { d["stock"]["200201"] = "many"; })},
      {"a good without stock", changed([](Json& d) { d["stock"].erase("200201"); })},
      {"an address with three regions",
       changed([](Json& d) { d["accounts"][kAccount]["addresses"][0]["regionIds"].erase(0); })},
      {"a cart item of unknown goods", changed([](Json& d) {
         // The item is complete with id and option line, so that the unknown goods number 999 is
         // what gets it refused.
         d["accounts"][kAccount]["cart"].push_back(
             {{"itemId", "ci-1"},
              {"gId", 999},
              {"lines", Json::array({{{"optionId", "999-1"}, {"count", 1}}})}});
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string damaged = c.text();
    // The temporary stream is closed at the end of this statement, so the damaged text is on disk
    // before the start below reads it.
    std::ofstream(machine.state_file(), std::ios::binary | std::ios::trunc) << damaged;
    auto started = machine.try_start();
    ASSERT_FALSE(started.ok());
    // Broken JSON and well-formed JSON with wrong content share one code; the message names the
    // file, so the partner knows where to look.
    EXPECT_EQ(started.error().code(), "sandbox_state_damaged");
    EXPECT_NE(started.error().message().find(machine.state_file().string()), std::string::npos)
        << started.error().message();
    // Nothing is replaced: the partner decides what to do with the file.
    EXPECT_EQ(mibu::testing::read_file(machine.state_file()), damaged);
  }
}

// Records of every kind the state file holds, each field with a value that shows: orders over
// three warehouses (freight bills, surcharges, decimal quantities, a remark, a receiver typed in
// and one saved), an address with a custom name, cart items with two options and their receipts,
// the seeded temporary orders, and a third account.
void make_every_record(Restarts& machine) {
  const std::vector<std::vector<std::string>> commands = {
      {"order",
       "create",
       "--item",
       "100102:2",
       "--item",
       "100103:1",
       "--item",
       "100201:2.5",
       "--item",
       "300101:12.5",
       "--receiving-area",
       "广东省;深圳市;南山区;粤海街道",
       "--detail-address",
       "科技园 1 号",
       "--consignee",
       "张三",
       "--phone",
       "13500000000",
       "--remark",
       "请勿\"折叠\"",
       "--upstream-order-no",
       "ERP-EVERY-0001"},
      {"address", "create", "--receiving-area", "上海市;上海市;浦东新区;陆家嘴街道",
       "--detail-address", "世纪大道 1 号", "--consignee", "赵六", "--phone", "13600000000",
       "--custom-name", "仓库"},
      {"order", "create", "--item", "200201:1", "--upstream-order-no", "ERP-EVERY-0002"},
      {"cart", "add", "--gid", "100301", "--option-id", "100301-24", "--count", "2", "--request-id",
       "erp-every-1"},
      {"cart", "add", "--gid", "100301", "--option-id", "100301-1", "--count", "3", "--request-id",
       "erp-every-2"},
  };
  for (const auto& command : commands) {
    CliRun run = machine.run(command);
    ASSERT_EQ(run.exit_code, 0) << describe(run);
  }
  CliRun other =
      machine.run({"order", "create", "--item", "300201:1"}, kOtherAccount, kOtherPassword);
  ASSERT_EQ(other.exit_code, 0) << describe(other);
}

// The state file is the only copy of what partners made: reading it and writing it again must
// give it back byte for byte, with every record of every account, those of an account the start
// was not given too.
TEST(SandboxState, EveryRecordIsReadBackAndWrittenAgainByteForByte) {
  Restarts machine;
  machine.start();
  make_every_record(machine);
  CliRun order = machine.run({"--json", "order", "get", "--upstream-order-no", "ERP-EVERY-0001"});
  machine.stop();
  const std::string written = mibu::testing::read_file(machine.state_file());
  for (const char* shown : {"\"freightBills\": [\n", "\"customName\": \"仓库\"",
                            "\"receivingId\": null", "\"cartReceipts\": {\n", "\"tempOrders\": [\n",
                            "\"surcharge\": \"4.00\"", "\"quantity\": \"12.5\""}) {
    EXPECT_NE(written.find(shown), std::string::npos) << shown << "\n" << written;
  }

  machine.start();
  machine.stop();
  EXPECT_EQ(mibu::testing::read_file(machine.state_file()), written);

  machine.settings().accounts = {{kAccount, kPassword}};
  machine.start();
  CliRun found = machine.run({"--json", "order", "get", "--upstream-order-no", "ERP-EVERY-0001"});
  EXPECT_EQ(found.out, order.out) << describe(found);
  machine.stop();
  EXPECT_EQ(mibu::testing::read_file(machine.state_file()), written);
}

// A file written by an earlier build (tests/data/sandbox/state.json) is read, and written back
// unchanged: the format on disk stays what it is.
TEST(SandboxState, AStateFileOfThisFormatIsReadAndWrittenBackUnchanged) {
  Restarts machine;
  const std::string kept = mibu::testing::read_file(fs::path(MIBU_SOURCE_DIR) / "tests" / "data" /
                                                    "sandbox" / "state.json");
  ASSERT_TRUE(fs::create_directory(machine.state_dir()));
  ASSERT_EQ(::chmod(machine.state_dir().c_str(), 0700), 0);
  std::ofstream(machine.state_file(), std::ios::binary) << kept;
  machine.start();
  CliRun found = machine.run({"--json", "order", "get", "--upstream-order-no", "ERP-EVERY-0001"});
  EXPECT_EQ(found.exit_code, 0) << describe(found);
  machine.stop();
  EXPECT_EQ(mibu::testing::read_file(machine.state_file()), kept);
}

// Where a damaged file is wrong is named down to the field, in every kind of record.
TEST(SandboxState, ADamagedStateFileIsNamedDownToTheField) {
  Restarts machine;
  machine.start();
  make_every_record(machine);
  machine.stop();
  const Json document = json_of(mibu::testing::read_file(machine.state_file()));
  const std::string account = std::string("accounts.") + kAccount + ".";

  using Change = std::function<void(Json & account)>;
  const struct {
    Change change;
    std::string where;
  } cases[] = {
      {[](Json& a) {
         a["addresses"][1]["regionIds"] = Json::array({1, 2, 3, 4});
       },
       "addresses[1].regionIds：应为字符串数组"},
      {[](Json& a) { a["addresses"][1]["regionIds"].erase(0); },
       "addresses[1].regionIds：应为四个地区编号"},
      {[](Json& a) {
         a["addresses"][1]["regionIds"].erase(0);
         a["addresses"][1].erase("phone");
       },
       "addresses[1].regionIds：应为四个地区编号"},
      {[](Json& a) { a["addresses"][1]["customName"] = 7; }, "addresses[1].customName：应为字符串"},
      {[](Json& a) { a["orders"][0]["receiver"] = Json::array(); },
       "orders[0].receiver.receiver：应为 JSON 对象"},
      {[](Json& a) { a["orders"][0]["receiver"]["receivingId"] = -1; },
       "orders[0].receiver.receivingId：应为非负整数"},
      {[](Json& a) { a["orders"][0]["fulfillmentOrders"][1]["lines"][0]["unitPrice"] = "1.2.3"; },
       "orders[0].fulfillmentOrders[1].lines[0].unitPrice：应为十进制数字字符串"},
      {[](Json& a) { a["orders"][0]["freightBills"][0].erase("surcharge"); },
       "orders[0].freightBills[0].surcharge：缺少该字段"},
      {[](Json& a) { a["orders"][0]["amounts"]["netPayable"] = 3; },
       "orders[0].amounts.netPayable：应为字符串"},
      {[](Json& a) { a["orders"][0]["topOrderId"] = 1.5; }, "orders[0].topOrderId：应为整数"},
      {[](Json& a) { a["orders"][0]["fulfillmentOrders"][0] = 1; },
       "orders[0].fulfillmentOrders[0].orderNumber：所在位置不是 JSON 对象"},
      {[](Json& a) { a["cart"][0]["gId"] = 999; }, "cart[0].gId：应为目录中的商品编号"},
      {[](Json& a) {
         a["cart"][0]["lines"][0]["optionId"] = "100301-7";
         a["cart"][0]["lines"][1].erase("count");
       },
       "cart[0].lines[0].optionId：应为该商品的购买选项"},
      {[](Json& a) { a["cart"][0]["lines"] = Json::array(); }, "cart[0].lines：应为非空数组"},
      {[](Json& a) { a["cartReceipts"]["erp-every-1"] = 1; },
       "cartReceipts.erp-every-1.erp-every-1：应为 JSON 对象"},
      {[](Json& a) { a["cartReceipts"]["erp-every-2"]["receipt"] = "x"; },
       "cartReceipts.erp-every-2.receipt：应为 JSON 对象"},
      {[](Json& a) { a["tempOrders"][0]["lines"][0]["quantity"] = "-1"; },
       "tempOrders[0].lines[0].quantity：应为十进制数字字符串"},
      {[](Json& a) { a["tempOrders"][1]["expiresMs"] = true; },
       "tempOrders[1].expiresMs：应为整数"},
      {[](Json& a) { a["userId"] = "1"; }, "userId：应为整数"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    Json damaged = document;
    c.change(damaged["accounts"][kAccount]);
    std::ofstream(machine.state_file(), std::ios::binary | std::ios::trunc) << damaged.dump();
    auto started = machine.try_start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message().find("（" + account + c.where + "）"), std::string::npos)
        << started.error().message();
  }
  const struct {
    Change change;
    std::string where;
  } state_cases[] = {
      {[](Json& d) { d["counters"]["cartItem"] = -2; }, "counters.cartItem：应为非负整数"},
      {[](Json& d) { d["counters"] = 1; }, "counters.counters：应为 JSON 对象"},
  };
  for (const auto& c : state_cases) {
    SCOPED_TRACE(c.where);
    Json damaged = document;
    c.change(damaged);
    std::ofstream(machine.state_file(), std::ios::binary | std::ios::trunc) << damaged.dump();
    auto started = machine.try_start();
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.error().message().find("（" + c.where + "）"), std::string::npos)
        << started.error().message();
  }
}

TEST(SandboxState, AStateDirectoryOthersCouldWriteInIsRefusedBeforeAnythingIsWrittenInIt) {
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> make_untrusted;  // false: not possible for this user
    std::string reason;
  } cases[] = {
      {"writable by everyone", [](const fs::path& dir) { return ::chmod(dir.c_str(), 0777) == 0; },
       "可被组或其他用户写入（权限 0777）"},
      {"writable by the group", [](const fs::path& dir) { return ::chmod(dir.c_str(), 0770) == 0; },
       "可被组或其他用户写入（权限 0770）"},
      {"another user's",
       [](const fs::path& dir) { return ::geteuid() == 0 && ::chown(dir.c_str(), 4321, -1) == 0; },
       "属于其他用户（uid 4321）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mibu::testing::TempDir dir;
    const fs::path state = dir / "state";
    ASSERT_TRUE(fs::create_directory(state));
    if (!c.make_untrusted(state)) {
      continue;  // giving a directory away needs root
    }
    SandboxSettings settings = default_settings();
    settings.private_key_file.reset();
    settings.state_dir = state;
    AdjustableClock clock;
    OsRandom random;
    auto started = Sandbox::start(settings, clock, random);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().code(), "sandbox_state_untrusted");
    EXPECT_NE(started.error().message().find(state.string()), std::string::npos)
        << started.error().message();
    EXPECT_NE(started.error().message().find(c.reason), std::string::npos)
        << started.error().message();
    // Neither the key, nor the state, nor the lock.
    EXPECT_TRUE(fs::is_empty(state));
  }
}

TEST(SandboxState, AKeptKeyThatIsAFifoIsRefusedWithoutWaitingForAWriter) {
  Restarts machine;
  ASSERT_TRUE(fs::create_directory(machine.state_dir()));
  const fs::path key = machine.state_dir() / "login-key.pem";
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  FifoReleaser releaser(key.string());
  auto started = machine.try_start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().code(), "sandbox_key_error");
  EXPECT_NE(started.error().message().find("不是普通文件"), std::string::npos)
      << started.error().message();
}

TEST(SandboxState, TwoSandboxesDoNotShareAStateDirectory) {
  Restarts machine;
  machine.start();
  // Port 0 lets the system choose a free one. With the first sandbox's port the second could fail
  // over that, and the test would say nothing about the directory.
  machine.settings().port = 0;
  auto second = machine.try_start();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code(), "sandbox_state_in_use");
}

TEST(SandboxState, TheProgramStartsFromAndKeepsItsStateDirectory) {
  mibu::testing::TempDir dir;
  const std::string state = (dir / "state").string();
  const std::vector<std::string> args{"--account", std::string(kAccount) + ":" + kPassword,
                                      "--state-dir", state};
  SandboxProcess first = start_process(args);
  // The program's first line is its address, and rfind from position 0 checks that the line begins
  // with it.
  ASSERT_EQ(first.first_line.rfind("http://127.0.0.1:", 0), 0u) << first.first_line;
  kill(first.pid, SIGTERM);
  // SIGTERM is a regular way to stop: the program ends with 0 and leaves its state file behind.
  EXPECT_EQ(finish(first).exit_code, 0);
  EXPECT_TRUE(fs::is_regular_file(dir / "state" / "state.json"));

  std::ofstream(dir / "state" / "state.json", std::ios::binary | std::ios::trunc) << "{";
  SandboxProcess second = start_process(args);
  Finished refused = finish(second);
  // A state that cannot be used gives exit code 1, apart from the 2 for a wrong command line, as
  // the same arguments worked before.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("sandbox_state_damaged"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
