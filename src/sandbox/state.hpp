#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/host.hpp"
#include "core/json.hpp"
#include "sandbox/api.hpp"
#include "sandbox/decimal.hpp"
#include "sandbox/login_keys.hpp"
#include "sandbox/settings.hpp"

namespace mibu::sandbox {

// Everything the sandbox remembers while it runs. One mutex guards all of it: httplib serves
// requests on several threads, and no handler holds the lock while it waits.

struct Session {
  std::string account;
  std::int64_t token_version = 0;
  std::int64_t issued_ms = 0;
  std::int64_t absolute_expires_ms = 0;
  std::int64_t last_used_ms = 0;
  bool revoked = false;
};

struct Address {
  std::uint64_t receiving_id = 0;
  std::string receiving_area;  // the four names joined by ';'
  std::vector<std::string> region_ids;
  std::string detail_address;
  std::string consignee;
  std::string phone;
  std::optional<std::string> custom_name;
  bool is_default = false;
  bool usable = true;
  std::string type;  // DELIVERY, or PICKUP_POINT
};

struct OrderLine {
  std::uint64_t gid = 0;
  std::string name;
  std::string unit;
  std::string quantity;  // as submitted
  Decimal unit_price;
  Decimal amount;  // rounded to cents
  Decimal surcharge;
};

struct FulfillmentOrder {
  std::string order_number;  // xsd-...
  std::int64_t order_id = 0;
  std::string fulfillment_status;
  std::string warehouse_code;
  std::string warehouse_name;
  std::vector<OrderLine> lines;
  Decimal goods_amount;
  Decimal freight_amount;  // base freight plus surcharges
};

struct FreightBill {
  std::string bill_number;
  std::string order_number;
  Decimal base_freight;
  Decimal surcharge;
  Decimal amount;
};

struct Receiver {
  std::optional<std::uint64_t> receiving_id;
  std::string receiving_area;
  std::string detail_address;
  std::string consignee;
  std::string phone;
};

struct TradeOrderRecord {
  std::string trade_order_key;
  std::int64_t top_order_id = 0;
  std::string top_order_number;  // xszd-...
  std::string upstream_order_no;
  std::string content;  // the submission, as a repeat under the same number must match it
  std::string reconcile_status;
  std::int64_t submitted_ms = 0;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
  std::optional<std::string> remark;
  Receiver receiver;
  std::vector<FulfillmentOrder> fulfillment_orders;
  std::vector<FreightBill> freight_bills;
  Decimal goods_amount, discount_amount, freight_amount, return_goods_amount, return_freight_amount,
      net_payable_amount;
};

struct CartLine {
  std::string option_id;
  std::uint64_t count = 0;
};

struct CartItem {
  std::string item_id;
  std::uint64_t gid = 0;
  std::vector<CartLine> lines;  // one per purchase option, in the order added
};

// The answer to an idempotent cart write, and what a repeat under its requestId must match.
struct CartReceipt {
  std::string operation;  // ADD, BATCH_ADD, UPDATE, REMOVE
  std::string content;
  OrderedJson receipt;
};

struct TempOrderLine {
  std::uint64_t gid = 0;
  std::string name;
  Decimal quantity;
  Decimal unit_price;
  Decimal amount;
};

struct TempOrder {
  std::uint64_t id = 0;
  std::string number;  // lsd-...
  std::string type;    // ONLINE_UNPAID or OFFLINE_PENDING_AUDIT
  std::string status;  // ACTIVE or CLOSED
  std::int64_t created_ms = 0;
  std::int64_t expires_ms = 0;
  std::vector<TempOrderLine> lines;
  Decimal total;
};

struct AccountData {
  std::string account;
  std::string password;
  std::int64_t user_id = 0;
  std::int64_t token_version = 0;
  Decimal credit_limit;

  std::vector<Address> addresses;
  std::vector<TradeOrderRecord> orders;  // in creation order
  // upstreamOrderNo being processed, with the content of the submission.
  std::map<std::string, std::string> orders_in_progress;
  std::vector<CartItem> cart;
  std::map<std::string, CartReceipt> cart_receipts;  // by requestId
  std::vector<TempOrder> temp_orders;
};

struct State {
  std::mutex mutex;
  std::map<std::string, AccountData> accounts;
  // Accounts of a state directory that this run was not given: kept as read, written back.
  std::map<std::string, OrderedJson> retired_accounts;
  std::map<std::string, Session> sessions;  // by token
  std::map<std::uint64_t, Decimal> stock;   // by gId

  std::uint64_t next_receiving_id = 5'000'001;
  std::int64_t next_top_order_id = 880'000'001;
  std::int64_t next_order_id = 990'000'001;
  std::uint64_t next_cart_item = 1;
  std::uint64_t next_temp_order_id = 770'000'001;
  std::uint64_t next_freight_bill = 1;
};

// Lets waits inside handlers (processing time, latency) end at once when the sandbox stops.
class StopSignal {
 public:
  // Waits up to `ms` milliseconds; false when the sandbox is stopping.
  bool wait_for_ms(std::uint32_t ms);
  void trigger();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
};

class StateStore;

// What every handler can reach.
struct SandboxContext {
  const SandboxSettings& settings;
  const LoginKeyPair& keys;
  const Clock& clock;
  RandomSource& random;
  State& state;
  StopSignal& stop;
  std::mutex& random_mutex;     // RandomSource makes no thread-safety promise
  StateStore* store = nullptr;  // with --state-dir: where every write is kept
};

// The user id of the first account; later accounts count up from it.
inline constexpr std::int64_t kFirstUserId = 100001;

// The seeded state: accounts with their default addresses and temporary orders, and the stock.
void seed_state(State& state, const SandboxSettings& settings, std::int64_t now_ms);
// One account as seed_state makes it (addresses and temporary orders numbered from the state's
// counters).
AccountData seed_account(State& state, const PartnerAccount& partner, std::int64_t user_id,
                         const Decimal& credit_limit, std::int64_t now_ms);

// Net payable amount of the account's orders created in the Beijing calendar month of `now_ms`.
Decimal monthly_credit_used(const AccountData& account, std::int64_t now_ms);

// The account a token stands for, with the lock held. A valid token's idle clock restarts.
ApiResult<std::string> authenticate(State& state, const SandboxSettings& settings,
                                    std::optional<std::string_view> token, std::int64_t now_ms);

}  // namespace mibu::sandbox
