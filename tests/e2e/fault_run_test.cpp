// The fault run: a long stretch of mixed commands (orders under generated numbers, cart adds,
// updates and removes, address creates, reads, idle pauses, logouts) against a sandbox that
// delays every answer, fails every Nth request with HTTP 500, drops every Mth connection after
// the request was carried out and answers 429 above a rate. The driver behaves as an integrator's
// job should: it repeats an uncertain write only with the key the error reported (an address,
// which has no key, only after the list shows it missing), and simply repeats what failed for
// certain. The sandbox's state is the judge: its orders, cart and addresses must be exactly what
// the driver intended. The sandbox's clock moves only as the driver says (a little per command,
// pauses, Retry-After), so a run depends on its seed alone, not on the machine's speed.
//
// MIBU_FAULT_RUN_OPERATIONS (default 250) and MIBU_FAULT_RUN_SEED choose the length and the
// sequence; MIBU_FAULT_RUN_PROCESSES=1 runs every command as the built binary. scripts/fault-run.sh
// runs the long version.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "support/e2e_support.hpp"
#include "support/order_test_support.hpp"

namespace mibu::e2e {
namespace {

using mibu::sandbox::Decimal;
using mibu::sandbox::SandboxSettings;

struct FaultRunOptions {
  std::uint64_t operations = 250;
  std::uint64_t seed = 20240315;
  bool processes = false;

  static FaultRunOptions from_environment() {
    FaultRunOptions options;
    auto number = [](const char* name, std::uint64_t& field) {
      if (const char* text = std::getenv(name); text != nullptr && *text != '\0') {
        auto value = parse_u64(text);
        EXPECT_TRUE(value.has_value()) << name << " is not a number: " << text;
        field = value.value_or(field);
      }
    };
    number("MIBU_FAULT_RUN_OPERATIONS", options.operations);
    number("MIBU_FAULT_RUN_SEED", options.seed);
    const char* processes = std::getenv("MIBU_FAULT_RUN_PROCESSES");
    options.processes = processes != nullptr && std::string(processes) == "1";
    return options;
  }
};

SandboxSettings faulty_sandbox() {
  SandboxSettings settings = mibu::sandbox::testing::default_settings();
  settings.latency_ms = 1;
  settings.fail_every = 7;
  settings.drop_every = 5;
  settings.rate_limit = 6;
  // Credit is not what this run is about.
  settings.credit_limit = Decimal::from_int(1'000'000'000);
  return settings;
}

// Goods the run orders: quantities stay small so that long runs rarely empty the stock, and the
// decimal ones (rope by the metre, rice by the kilogram) keep decimal quantities in play.
struct OrderGoods {
  const char* gid;
  std::vector<const char*> quantities;
};
const std::vector<OrderGoods> kOrderGoods = {
    {"300101", {"0.5", "1", "1.25", "2", "3.75"}},
    {"100301", {"1", "2"}},
    {"200101", {"1"}},
    {"100201", {"0.5", "1.5"}},
};

struct CartGoods {
  std::uint64_t gid;
  std::vector<const char*> options;
};
const std::vector<CartGoods> kCartGoods = {
    {200201, {"200201-1", "200201-12"}},
    {100301, {"100301-1", "100301-24"}},
    {300101, {"300101-1", "300101-500"}},
    {200101, {"200101-1", "200101-10"}},
};

// What a failed command reported, from its JSON error document or its text form.
struct Reported {
  std::string code;
  std::string message;
  bool uncertain = false;
  std::optional<std::string> upstream_order_no;
  std::optional<std::string> request_id;
};

Reported reported_error(const CliRun& run, bool json) {
  Reported reported;
  if (json) {
    Json error = json_of(run.err);
    EXPECT_TRUE(error.contains("error")) << describe(run);
    EXPECT_EQ(error.value("exit_code", -1), run.exit_code) << run.err;
    reported.code = error.value("error", "");
    reported.message = error.value("message", "");
    reported.uncertain = error.value("uncertain", false);
    if (error.contains("upstreamOrderNo")) {
      reported.upstream_order_no = error["upstreamOrderNo"].get<std::string>();
    }
    if (error.contains("requestId")) {
      reported.request_id = error["requestId"].get<std::string>();
    }
    return reported;
  }
  // 错误 [code]：message, then the number and the hint on lines of their own.
  const std::string first_line = run.err.substr(0, run.err.find('\n'));
  const std::string head = "错误 [";
  const std::string colon = "]：";
  EXPECT_EQ(first_line.rfind(head, 0), 0u) << describe(run);
  std::size_t end = first_line.find(colon);
  if (end != std::string::npos) {
    reported.code = first_line.substr(head.size(), end - head.size());
    reported.message = first_line.substr(end + colon.size());
  }
  const std::string number_label = "\n幂等单号 upstreamOrderNo：";
  if (std::size_t at = run.err.find(number_label); at != std::string::npos) {
    std::size_t from = at + number_label.size();
    reported.upstream_order_no = run.err.substr(from, run.err.find('\n', from) - from);
  }
  reported.uncertain = run.err.find("\n建议：写操作结果不确定") != std::string::npos;
  return reported;
}

// Whole seconds of the "（Retry-After: Ns）" that a 429 refusal's message ends with.
std::optional<std::uint64_t> retry_after_seconds(const std::string& message) {
  const std::string label = "（Retry-After: ";
  std::size_t at = message.rfind(label);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  std::size_t from = at + label.size();
  std::size_t end = message.find("s）", from);
  return end == std::string::npos ? std::nullopt : parse_u64(message.substr(from, end - from));
}

// What identifies a repeated command to the gateway: nothing (reads, and address create, a write
// without a key), the order number or the cart request id.
enum class Key { Read, Unkeyed, UpstreamOrderNo, RequestId };

struct Done {
  bool ok = false;         // succeeded (or, for a check, answered as expected)
  bool refused = false;    // refused for good: the write did not happen
  bool uncertain = false;  // a write without a key that may or may not have happened
  CliRun run;
  std::optional<std::string> key;  // the key the last attempt was sent with
};

struct Stats {
  std::uint64_t commands = 0;
  std::uint64_t orders = 0;
  std::uint64_t refused_orders = 0;
  std::uint64_t cart_writes = 0;
  std::uint64_t uncertain_orders = 0;
  std::uint64_t uncertain_cart_writes = 0;
  std::uint64_t addresses = 0;
  std::uint64_t uncertain_addresses = 0;
  std::uint64_t certain_write_failures = 0;
  std::uint64_t rate_limited = 0;
  std::uint64_t failed_reads = 0;
};

class FaultRun {
  // Time as the sandbox sees it pass: each command takes a while, and the driver pauses before
  // it repeats a failed one (after a 429, as long as Retry-After says).
  static constexpr std::int64_t kCommandMs = 100;
  static constexpr std::int64_t kPauseMs = 250;
  // Longer than the sandbox's idle timeout (1800 s).
  static constexpr std::int64_t kIdlePauseMs = 1800 * 1000;

 public:
  FaultRun(E2eBench& bench, FaultRunOptions options)
      : bench_(bench), options_(options), random_(options.seed) {
    bench_.env["MIBU_PARTNER_PASSWORD"] = kPassword;
  }

  void run() {
    for (std::uint64_t i = 0; i < options_.operations && !broken_; ++i) {
      step(pick(100));
    }
    if (!broken_) {
      judge();
    }
    std::cout << "fault run (seed " << options_.seed << ", " << options_.operations
              << " operations): " << stats_.commands << " commands, " << stats_.orders
              << " orders (" << stats_.uncertain_orders << " uncertain on the way, "
              << stats_.refused_orders << " refused), " << stats_.cart_writes << " cart writes ("
              << stats_.uncertain_cart_writes << " uncertain on the way), " << stats_.addresses
              << " addresses (" << stats_.uncertain_addresses << " uncertain on the way), "
              << stats_.certain_write_failures << " certain write failures, " << stats_.rate_limited
              << " answers 429, " << stats_.failed_reads << " failed reads\n";
  }

  const Stats& stats() const { return stats_; }

 private:
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  template <class T>
  const T& pick_of(const std::vector<T>& items) {
    return items[pick(items.size())];
  }

  void step(std::size_t roll) {
    if (roll < 30) {
      create_order();
    } else if (roll < 45) {
      cart_add();
    } else if (roll < 52) {
      cart_batch_add();
    } else if (roll < 62) {
      cart_update();
    } else if (roll < 69) {
      cart_remove();
    } else if (roll < 79) {
      check_cart();
    } else if (roll < 86) {
      check_one_order();
    } else if (roll < 92) {
      catalogue_read(roll);
    } else if (roll < 95) {
      create_address();
    } else if (roll < 98) {
      // The job pauses past the idle timeout: the cached token stops working, and the next
      // command logs in again and repeats its request.
      bench_.clock.advance_ms(kIdlePauseMs);
    } else {
      CliRun logout = invoke({"auth", "logout"});
      // Logging out never fails, whatever happened to the revocation.
      expect(logout.exit_code == 0, "auth logout", logout);
    }
  }

  CliRun invoke(const std::vector<std::string>& args) {
    ++stats_.commands;
    bench_.clock.advance_ms(kCommandMs);
    return options_.processes ? bench_.run_process(args) : bench_.run(args);
  }

  // Waits longer after each failure of the same command, as a job should when it cannot tell
  // how long the trouble lasts (a refused login says nothing of Retry-After).
  void back_off(int attempt) { bench_.clock.advance_ms(kPauseMs << std::min(attempt, 5)); }

  void expect(bool condition, const std::string& what, const CliRun& run) {
    if (!condition) {
      ADD_FAILURE() << what << " (seed " << options_.seed << ")\n" << describe(run);
      broken_ = true;
    }
  }

  // Runs a command until it succeeds or is refused for good. `args` builds the command for the
  // key to reuse (none before the first uncertain failure). `refusals` are the error codes that
  // end a write for good; `expected_error` is an answer a check wants to see.
  Done drive(const std::string& what, Key key_kind, bool json,
             const std::function<std::vector<std::string>(const std::optional<std::string>&)>& args,
             const std::set<std::string>& refusals = {},
             const std::optional<std::string>& expected_error = std::nullopt) {
    constexpr int kMaxAttempts = 40;
    Done done;
    for (int attempt = 0; attempt < kMaxAttempts && !broken_; ++attempt) {
      done.run = invoke(args(done.key));
      if (done.run.exit_code == 0) {
        done.ok = !expected_error;
        expect(done.ok, what + ": succeeded, but " + expected_error.value_or("") + " was expected",
               done.run);
        return done;
      }
      Reported error = reported_error(done.run, json);
      if (expected_error && error.code == *expected_error) {
        done.ok = true;
        return done;
      }
      const std::optional<std::string>& reported =
          key_kind == Key::UpstreamOrderNo ? error.upstream_order_no : error.request_id;
      if (error.uncertain) {
        expect(key_kind != Key::Read, what + ": a read reported as uncertain", done.run);
        expect(done.run.exit_code == 5, what + ": uncertain without exit code 5", done.run);
        if (key_kind == Key::Unkeyed) {
          done.uncertain = true;
          return done;
        }
        expect(reported.has_value(), what + ": uncertain without its key", done.run);
        expect(!done.key || reported == done.key, what + ": uncertain under another key", done.run);
        if (!done.key) {
          (key_kind == Key::UpstreamOrderNo ? stats_.uncertain_orders
                                            : stats_.uncertain_cart_writes)++;
        }
        done.key = reported;
        back_off(attempt);
        continue;
      }
      if (key_kind != Key::Read) {
        // Not uncertain: the write did not happen. Before any uncertain failure the driver
        // takes a new key, and the judge will find out if the old one was used after all.
        ++stats_.certain_write_failures;
        if (!done.key && key_kind == Key::UpstreamOrderNo && reported) {
          never_made_.insert(*reported);
        }
      } else {
        ++stats_.failed_reads;
      }
      if (done.run.exit_code == 1 && error.code == "RATE_LIMITED") {
        ++stats_.rate_limited;
        auto seconds = retry_after_seconds(error.message);
        expect(seconds.has_value(), what + ": 429 without Retry-After", done.run);
        bench_.clock.advance_ms(static_cast<std::int64_t>(seconds.value_or(1)) * 1000);
        continue;
      }
      if (done.run.exit_code == 5 ||
          (done.run.exit_code == 1 && error.code == "ORDER_IN_PROGRESS")) {
        back_off(attempt);
        continue;
      }
      if (done.run.exit_code == 1 && refusals.count(error.code) > 0) {
        done.refused = true;
        return done;
      }
      expect(false, what + ": unexpected failure", done.run);
      return done;
    }
    expect(broken_, what + ": still failing after " + std::to_string(kMaxAttempts) + " attempts",
           done.run);
    return done;
  }

  // ---- Orders --------------------------------------------------------------------------------

  void create_order() {
    std::vector<std::string> body;
    std::size_t lines = 1 + pick(2);
    for (std::size_t i = 0; i < lines; ++i) {
      const OrderGoods& goods = pick_of(kOrderGoods);
      body.insert(body.end(), {"--item", std::string(goods.gid) + ":" + pick_of(goods.quantities)});
    }
    if (pick(5) == 0) {
      body.insert(body.end(),
                  {"--receiving-area", "广东省;深圳市;福田区;华富街道", "--detail-address",
                   "深南大道 6008 号", "--consignee", "李四", "--phone", "13900000000"});
    }
    // Text and JSON renderings of the same uncertainty, by turns.
    const bool json = pick(2) == 0;
    Done done = drive("order create", Key::UpstreamOrderNo, json,
                      [&](const std::optional<std::string>& number) {
                        std::vector<std::string> args{"order", "create"};
                        if (json) {
                          args.insert(args.begin(), "--json");
                        }
                        args.insert(args.end(), body.begin(), body.end());
                        if (number) {
                          args.insert(args.end(), {"--upstream-order-no", *number});
                        }
                        return args;
                      },
                      {"INSUFFICIENT_STOCK"});
    if (done.refused) {
      ++stats_.refused_orders;
      if (done.key) {
        never_made_.insert(*done.key);
      }
      return;
    }
    if (!done.ok) {
      return;
    }
    std::string number;
    std::string top_number;
    if (json) {
      Json order = json_of(done.run.out);
      number = order.value("upstreamOrderNo", "");
      top_number = order.value("topOrderNumber", "");
    } else {
      for (const auto& [label, field] : {std::pair{"幂等单号 upstreamOrderNo：", &number},
                                         std::pair{"拆单总单号：", &top_number}}) {
        std::size_t at = done.run.out.find(label);
        if (at != std::string::npos) {
          std::size_t from = at + std::string(label).size();
          *field = done.run.out.substr(from, done.run.out.find('\n', from) - from);
        }
      }
    }
    expect(done.key ? number == *done.key : is_generated_order_no(number),
           "order create: answered with another number", done.run);
    expect(!top_number.empty(), "order create: no top order number", done.run);
    expect(orders_.count(number) == 0, "order create: a number used twice", done.run);
    expect(never_made_.count(number) == 0, "order create: made under a number given up on",
           done.run);
    orders_[number] = top_number;
    ++stats_.orders;
  }

  void check_one_order() {
    if (!never_made_.empty() && pick(4) == 0) {
      auto it = never_made_.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(pick(never_made_.size())));
      const std::vector<std::string> args{"--json", "order", "get", "--upstream-order-no", *it};
      drive(
          "order get (never made)", Key::Read, true,
          [&](const std::optional<std::string>&) { return args; }, {}, "NOT_FOUND");
      return;
    }
    if (orders_.empty()) {
      return;
    }
    auto it = orders_.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(orders_.size())));
    const auto [number, top_number] = *it;
    const bool by_list = pick(2) == 0;
    const std::vector<std::string> args{"--json", "order", by_list ? "list" : "get",
                                        "--upstream-order-no", number};
    Done done = drive("order read", Key::Read, true,
                      [&](const std::optional<std::string>&) { return args; });
    if (!done.ok) {
      return;
    }
    Json data = json_of(done.run.out);
    if (by_list) {
      expect(data.value("total", 0) == 1, "order list: not exactly one order", done.run);
      data = data.value("items", Json::array()).empty() ? Json() : data["items"][0];
    }
    expect(data.is_object() && data.value("topOrderNumber", "") == top_number,
           "order read: another order", done.run);
  }

  // ---- Cart ----------------------------------------------------------------------------------

  using CartLine = std::pair<std::uint64_t, std::string>;  // gId, optionId

  std::vector<std::string> with_cart_flags(std::vector<std::string> args,
                                           const std::optional<std::string>& request_id,
                                           bool no_cart) {
    args.insert(args.begin(), "--json");
    if (request_id) {
      args.insert(args.end(), {"--request-id", *request_id});
    }
    if (no_cart) {
      args.push_back("--no-cart");
    }
    return args;
  }

  bool cart_write(const std::string& what, const std::vector<std::string>& args) {
    const bool no_cart = pick(2) == 0;
    Done done = drive(what, Key::RequestId, true, [&](const std::optional<std::string>& id) {
      return with_cart_flags(args, id, no_cart);
    });
    if (!done.ok) {
      return false;
    }
    ++stats_.cart_writes;
    Json receipt = json_of(done.run.out);
    expect(!done.key || receipt.value("requestId", "") == *done.key,
           what + ": a receipt of another request", done.run);
    return true;
  }

  void cart_add() {
    const CartGoods& goods = pick_of(kCartGoods);
    const std::string option = pick_of(goods.options);
    const std::uint64_t count = 1 + pick(3);
    if (cart_write("cart add", {"cart", "add", "--gid", std::to_string(goods.gid), "--option-id",
                                option, "--count", std::to_string(count)})) {
      cart_[{goods.gid, option}] += count;
    }
  }

  void cart_batch_add() {
    std::vector<std::string> args{"cart", "batch-add"};
    std::vector<std::pair<CartLine, std::uint64_t>> added;
    for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
      const CartGoods& goods = pick_of(kCartGoods);
      const std::string option = pick_of(goods.options);
      const std::uint64_t count = 1 + pick(3);
      args.insert(args.end(), {"--item", std::to_string(goods.gid) + ":" + option + ":" +
                                             std::to_string(count)});
      added.push_back({{goods.gid, option}, count});
    }
    if (cart_write("cart batch-add", args)) {
      for (const auto& [line, count] : added) {
        cart_[line] += count;
      }
    }
  }

  void cart_update() {
    std::map<std::uint64_t, std::string> item_ids = check_cart();
    if (item_ids.empty()) {
      cart_add();
      return;
    }
    auto it = item_ids.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(item_ids.size())));
    const auto [gid, item_id] = *it;
    std::string option;
    for (const CartGoods& goods : kCartGoods) {
      if (goods.gid == gid) {
        option = pick_of(goods.options);
      }
    }
    // 0 clears the option; an item left without options leaves the cart.
    const std::uint64_t count = pick(5);
    if (cart_write("cart update", {"cart", "update", "--item-id", item_id, "--option-id", option,
                                   "--count", std::to_string(count)})) {
      if (count == 0) {
        cart_.erase({gid, option});
      } else {
        cart_[{gid, option}] = count;
      }
    }
  }

  void cart_remove() {
    std::map<std::uint64_t, std::string> item_ids = check_cart();
    if (item_ids.empty()) {
      return;
    }
    auto it = item_ids.begin();
    std::advance(it, static_cast<std::ptrdiff_t>(pick(item_ids.size())));
    const auto [gid, item_id] = *it;
    std::vector<std::string> args{"cart", "remove", item_id};
    if (pick(3) == 0) {
      args.push_back("ci-0");  // not in the cart: reported, not refused
    }
    if (cart_write("cart remove", args)) {
      for (auto line = cart_.begin(); line != cart_.end();) {
        line = line->first.first == gid ? cart_.erase(line) : std::next(line);
      }
    }
  }

  // Reads the cart, compares it with what the driver intended, and returns the item id of each
  // goods in it.
  std::map<std::uint64_t, std::string> check_cart() {
    Done done = drive("cart list", Key::Read, true, [](const std::optional<std::string>&) {
      return std::vector<std::string>{"--json", "cart", "list"};
    });
    std::map<std::uint64_t, std::string> item_ids;
    if (!done.ok) {
      return item_ids;
    }
    std::map<CartLine, std::uint64_t> seen;
    for (const Json& item : json_of(done.run.out).value("items", Json::array())) {
      std::uint64_t gid = item.value("gId", std::uint64_t{0});
      expect(item_ids.count(gid) == 0, "cart list: one goods in two items", done.run);
      item_ids[gid] = item.value("itemId", "");
      for (const Json& option : item.value("options", Json::array())) {
        seen[{gid, option.value("optionId", "")}] = option.value("count", std::uint64_t{0});
      }
    }
    expect(seen == cart_, "cart list: the cart is not what was intended", done.run);
    return item_ids;
  }

  // ---- Addresses: a write without a key -----------------------------------------------------

  // After an uncertain failure only the address list tells whether the address was made; it is
  // created again only when it is not there.
  void create_address() {
    const std::string detail = kAddressPrefix + std::to_string(++address_serial_) + " 号";
    const std::vector<std::string> args{"--json",
                                        "address",
                                        "create",
                                        "--receiving-area",
                                        "广东省;深圳市;南山区;粤海街道",
                                        "--detail-address",
                                        detail,
                                        "--consignee",
                                        "王五",
                                        "--phone",
                                        "13700000000"};
    // Half of them come first thing after a pause, so that the write follows a fresh login on
    // the login's connection.
    if (pick(2) == 0) {
      bench_.clock.advance_ms(kIdlePauseMs);
    }
    for (int round = 0; round < 10 && !broken_; ++round) {
      Done done = drive("address create", Key::Unkeyed, true,
                        [&](const std::optional<std::string>&) { return args; });
      if (done.ok) {
        expect(json_of(done.run.out).value("detailAddress", "") == detail,
               "address create: another address", done.run);
        addresses_.insert(detail);
        ++stats_.addresses;
        return;
      }
      if (!done.uncertain) {
        return;
      }
      ++stats_.uncertain_addresses;
      std::map<std::string, int> made = made_addresses();
      if (made.count(detail) > 0) {
        addresses_.insert(detail);
        ++stats_.addresses;
        return;
      }
    }
    expect(broken_, "address create: still uncertain after 10 rounds", {});
  }

  // How often each address this run creates is in the account's list.
  std::map<std::string, int> made_addresses() {
    Done done = drive("address list", Key::Read, true, [](const std::optional<std::string>&) {
      return std::vector<std::string>{"--json", "address", "list"};
    });
    std::map<std::string, int> made;
    Json list = json_of(done.run.out);
    expect(!done.ok || list.is_array(), "address list: not a list", done.run);
    for (const Json& address : list.is_array() ? list : Json::array()) {
      std::string detail = address.value("detailAddress", "");
      if (detail.rfind(kAddressPrefix, 0) == 0) {
        ++made[detail];
      }
    }
    return made;
  }

  // ---- Other reads ---------------------------------------------------------------------------

  void catalogue_read(std::size_t roll) {
    static const std::vector<std::vector<std::string>> kReads = {
        {"--json", "goods", "search", "农夫山泉", "--page-size", "5"},
        {"--json", "goods", "detail", "300101"},
        {"--json", "goods", "batch", "100301", "A3001"},
        {"--json", "address", "regions", "--parent-id", "440300"},
        {"--json", "temp-order", "list"},
        {"--json", "auth", "permission"},
    };
    const std::vector<std::string>& args = kReads[roll % kReads.size()];
    drive(args[1] + " " + args[2], Key::Read, true,
          [&](const std::optional<std::string>&) { return args; });
  }

  // ---- The judgement -------------------------------------------------------------------------

  void judge() {
    check_cart();
    std::map<std::string, int> made = made_addresses();
    for (const auto& [detail, times] : made) {
      EXPECT_TRUE(addresses_.count(detail) > 0 && times == 1)
          << "address " << detail << " is there " << times << " times"
          << (addresses_.count(detail) > 0 ? "" : ", but the driver never saw it made");
    }
    for (const std::string& detail : addresses_) {
      EXPECT_EQ(made.count(detail), 1u) << "address " << detail << " reported as made is missing";
    }
    // Every order the sandbox holds, paged through by cursor.
    std::map<std::string, std::string> held;
    std::optional<std::string> cursor;
    for (int page = 0; page < 10000 && !broken_; ++page) {
      Done done = drive("order list", Key::Read, true, [&](const std::optional<std::string>&) {
        std::vector<std::string> args{"--json", "order", "list", "--page-size", "100"};
        if (cursor) {
          args.insert(args.end(), {"--cursor", *cursor});
        }
        return args;
      });
      if (!done.ok) {
        return;
      }
      Json data = json_of(done.run.out);
      for (const Json& order : data.value("items", Json::array())) {
        std::string number = order.value("upstreamOrderNo", "");
        expect(held.count(number) == 0, "order list: one number, two orders", done.run);
        held[number] = order.value("topOrderNumber", "");
      }
      if (!data.value("hasMore", false)) {
        break;
      }
      cursor = data.value("nextCursor", "");
    }
    for (const auto& [number, top_number] : held) {
      EXPECT_EQ(orders_.count(number), 1u)
          << "the sandbox holds an order the driver never saw made: " << number << " " << top_number
          << (never_made_.count(number) > 0 ? " (its failure was not uncertain)" : "");
    }
    for (const auto& [number, top_number] : orders_) {
      auto found = held.find(number);
      if (found == held.end()) {
        ADD_FAILURE() << "an order reported as made is missing: " << number;
      } else {
        EXPECT_EQ(found->second, top_number) << number;
      }
    }
  }

  E2eBench& bench_;
  FaultRunOptions options_;
  std::mt19937_64 random_;
  Stats stats_;
  bool broken_ = false;
  std::map<std::string, std::string> orders_;  // upstreamOrderNo -> topOrderNumber
  std::set<std::string> never_made_;           // numbers whose every attempt failed for certain
  std::map<CartLine, std::uint64_t> cart_;     // what the cart should hold
  std::set<std::string> addresses_;            // detail addresses of the addresses made
  std::uint64_t address_serial_ = 0;
  static constexpr const char* kAddressPrefix = "故障演练 ";
};

TEST(E2eFaultRun, UncertainWritesAreReportedWithTheirKeysAndRetriesNeverDuplicate) {
  FaultRunOptions options = FaultRunOptions::from_environment();
  SCOPED_TRACE("MIBU_FAULT_RUN_SEED=" + std::to_string(options.seed));
  E2eBench bench(faulty_sandbox());
  ASSERT_TRUE(bench.sandbox);
  FaultRun run(bench, options);
  run.run();
  // The faults were there to be survived.
  if (options.operations >= 100) {
    EXPECT_GT(run.stats().uncertain_orders, 0u);
    EXPECT_GT(run.stats().uncertain_cart_writes, 0u);
    EXPECT_GT(run.stats().rate_limited, 0u);
  }
}

}  // namespace
}  // namespace mibu::e2e

#endif  // MIBU_SANDBOX_BINARY_PATH
