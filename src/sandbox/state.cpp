/*
 * Builds the data the sandbox starts with, works out an account's credit use and the account
 * behind a token, and gives handlers a wait that shutdown can cut short. seed_state fills the
 * stock, then creates the configured accounts through seed_account. New ids come from the counters
 * in State, so the order of the seeding calls decides which record gets which id. Nothing here
 * locks State's mutex; that is left to the callers.
 */
#include "sandbox/state.hpp"

#include <chrono>
#include <cstdio>

#include "sandbox/beijing_time.hpp"
#include "sandbox/catalog.hpp"

namespace mibu::sandbox {

// The predicate is tested before sleeping and after each wake-up, so a wait begun after trigger()
// returns false at once and a spurious wake-up does not end it early. With 0 ms it just reports
// whether the sandbox is stopping.
bool StopSignal::wait_for_ms(std::uint32_t ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
  return !stopping_;
}

void StopSignal::trigger() {
  {
    // The flag changes under the mutex; otherwise a waiter that had just read it as false could
    // miss the notification and sleep out its full time.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

namespace {

Address seeded_address(State& state, const std::string& area, std::string detail,
                       std::string consignee, std::string phone, std::string custom_name,
                       bool is_default, bool usable, std::string type) {
  Address address;
  address.receiving_id = state.next_receiving_id++;
  address.receiving_area = area;
  auto path = resolve_receiving_area(area);
  // A saved address is refused on reading unless it has exactly four region ids, so a seeded area
  // has to name all four levels.
  for (const Region* region : *path) {
    address.region_ids.push_back(region->id);
  }
  address.detail_address = std::move(detail);
  address.consignee = std::move(consignee);
  address.phone = std::move(phone);
  address.custom_name = std::move(custom_name);
  address.is_default = is_default;
  address.usable = usable;
  address.type = std::move(type);
  return address;
}

TempOrder seeded_temp_order(State& state, std::string type, std::string status,
                            std::int64_t created_ms,
                            std::vector<std::pair<std::uint64_t, std::string>> items) {
  TempOrder order;
  order.id = state.next_temp_order_id++;
  char number[48];
  // The number ends in the last four digits of the id: 770000001 gives 0001.
  std::snprintf(number, sizeof number, "lsd-%s-%04llu", beijing_compact_date(created_ms).c_str(),
                static_cast<unsigned long long>(order.id % 10000));
  order.number = number;
  order.type = std::move(type);
  order.status = std::move(status);
  order.created_ms = created_ms;
  order.expires_ms = created_ms + 3 * kMillisPerDay;
  for (const auto& [gid, quantity] : items) {
    const Goods* goods = find_goods(gid);
    TempOrderLine line;
    line.gid = gid;
    line.name = goods->name;
    line.quantity = *Decimal::parse(quantity);
    line.unit_price = *Decimal::parse(goods->price);
    // Each line is rounded to cents before it is added, so the total equals the sum of the amounts
    // shown.
    line.amount = (line.quantity * line.unit_price).rounded(2);
    order.total += line.amount;
    order.lines.push_back(std::move(line));
  }
  return order;
}

}  // namespace

AccountData seed_account(State& state, const PartnerAccount& partner, std::int64_t user_id,
                         const Decimal& credit_limit, std::int64_t now_ms) {
  AccountData data;
  data.account = partner.account;
  data.password = partner.password;
  data.user_id = user_id;
  data.credit_limit = credit_limit;
  data.addresses.push_back(seeded_address(state, "广东省;深圳市;南山区;粤海街道",
                                          "高新南七道 1 号 101 室", "张三", "13800000000", "公司",
                                          true, true, "DELIVERY"));
  data.addresses.push_back(
      seeded_address(state, "北京市;北京市;朝阳区;建外街道", "建国门外大街 1 号（已停用自提点）",
                     "李四", "13900000000", "建外自提点", false, false, "PICKUP_POINT"));
  data.addresses.push_back(seeded_address(state, "浙江省;杭州市;西湖区;西溪街道", "文二西路 100 号",
                                          "王五", "13700000000", "仓库", false, true, "DELIVERY"));
  // Oldest first, so that ids grow with creation time like the gateway's.
  constexpr std::int64_t kHour = 3'600'000;
  // The ages fit the three-day expiry: orders 10 and 5 days old are past it and CLOSED, while
  // those of 2 days, 26 hours and 3 hours have 24, 46 and 69 hours left and are ACTIVE.
  data.temp_orders.push_back(seeded_temp_order(state, "OFFLINE_PENDING_AUDIT", "CLOSED",
                                               now_ms - 10 * kMillisPerDay, {{200201, "3"}}));
  data.temp_orders.push_back(seeded_temp_order(state, "ONLINE_UNPAID", "CLOSED",
                                               now_ms - 5 * kMillisPerDay, {{100101, "2"}}));
  data.temp_orders.push_back(seeded_temp_order(state, "OFFLINE_PENDING_AUDIT", "ACTIVE",
                                               now_ms - 2 * kMillisPerDay,
                                               {{300201, "5"}, {300101, "120.5"}}));
  data.temp_orders.push_back(seeded_temp_order(
      state, "ONLINE_UNPAID", "ACTIVE", now_ms - 26 * kHour, {{100301, "24"}, {200101, "10"}}));
  data.temp_orders.push_back(
      seeded_temp_order(state, "ONLINE_UNPAID", "ACTIVE", now_ms - 3 * kHour, {{100201, "2.5"}}));
  return data;
}

void seed_state(State& state, const SandboxSettings& settings, std::int64_t now_ms) {
  for (const Goods& goods : goods_catalogue()) {
    state.stock[goods.gid] = *Decimal::parse(goods.initial_stock);
  }
  std::int64_t user_id = kFirstUserId;
  for (const PartnerAccount& partner : settings.accounts) {
    // Each call uses up three address ids and five temporary order ids, so with the default
    // counters the second account starts at 5000004 and 770000006.
    state.accounts.emplace(
        partner.account,
        seed_account(state, partner, user_id++, settings.credit_limit_of(partner.account), now_ms));
  }
}

Decimal monthly_credit_used(const AccountData& account, std::int64_t now_ms) {
  std::string month = beijing_month(now_ms);
  Decimal used;
  for (const TradeOrderRecord& order : account.orders) {
    if (beijing_month(order.created_ms) == month) {
      used += order.net_payable_amount;
    }
  }
  return used;
}

ApiResult<std::string> authenticate(State& state, const SandboxSettings& settings,
                                    std::optional<std::string_view> token, std::int64_t now_ms) {
  if (!token || token->empty()) {
    return auth_failed("缺少登录凭据，请在 Authorization 请求头中携带登录 Token");
  }
  auto it = state.sessions.find(std::string(*token));
  if (it == state.sessions.end()) {
    return auth_failed("登录凭据无效，请重新登录");
  }
  Session& session = it->second;
  if (session.revoked) {
    return auth_failed("登录凭据已注销，请重新登录");
  }
  if (now_ms >= session.absolute_expires_ms) {
    return auth_failed("登录凭据已过期，请重新登录");
  }
  // With the default 1800 seconds, a token last used 1,799,999 ms ago still passes and one at
  // 1,800,000 ms is refused. Refusals return before last_used_ms is set, so a failed attempt does
  // not prolong a token.
  if (settings.idle_timeout_seconds > 0 &&
      now_ms - session.last_used_ms >= settings.idle_timeout_seconds * 1000) {
    return auth_failed("登录凭据因长时间未使用已失效，请重新登录");
  }
  session.last_used_ms = now_ms;
  return session.account;
}

}  // namespace mibu::sandbox
