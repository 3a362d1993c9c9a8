/*
 * Keeps the sandbox's state in one private directory and brings it back at the next start. open
 * prepares, checks and locks the directory before a store exists; load_or_seed then fills the
 * state from state.json or from seed data and ends with a save. Writing and reading hand the same
 * describe functions to StoredWriter and StoredReader, so one description of the fields serves
 * both directions. Reading failures rise as Damaged exceptions that collect their place in the
 * file, and load_or_seed turns them into an error result. save takes write_mutex_ first and the
 * state's lock only while rendering.
 */
#include "sandbox/state_store.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/file_io.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"
#include "sandbox/catalog.hpp"
#include "sandbox/files.hpp"
#include "sandbox/records.hpp"

namespace mibu::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr char kStateFileName[] = "state.json";
constexpr char kKeyFileName[] = "login-key.pem";
constexpr int kFormat = 1;

// ---- Writing -------------------------------------------------------------------------------

// Called with the state's lock held.
OrderedJson state_document(const State& state) {
  OrderedJson json = OrderedJson::object();
  json["format"] = kFormat;
  json["counters"] = StoredWriter::write(state, describe_counters);
  OrderedJson stock = OrderedJson::object();
  for (const auto& [gid, quantity] : state.stock) {
    stock[std::to_string(gid)] = quantity.to_string();
  }
  json["stock"] = std::move(stock);
  // Sorted by account, retired ones among the others, so that the file reads the same way
  // whichever accounts a start was given.
  std::map<std::string, OrderedJson> accounts = state.retired_accounts;
  for (const auto& [name, account] : state.accounts) {
    // read_state puts a name into either accounts or retired_accounts, not both, so nothing kept
    // is overwritten here. The map is a local copy, which is why its values can be moved out
    // below.
    accounts[name] = StoredWriter::write(account, describe_account);
  }
  OrderedJson all = OrderedJson::object();
  for (auto& [name, account] : accounts) {
    all[name] = std::move(account);
  }
  json["accounts"] = std::move(all);
  return json;
}

// ---- Reading -------------------------------------------------------------------------------

// A state file that does not hold what this program writes; the text says where.
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs `read`, prefixing the place to the message of a failure inside it.
template <class F>
auto within(const std::string& place, F read) -> decltype(read()) {
  // The place grows from the inside out: when good 7 has no stock, member throws "7：缺少该字段" and
  // this level makes it "stock.7：缺少该字段". Exceptions of other types pass through without a place.
  try {
    return read();
  } catch (const Damaged& damaged) {
    throw Damaged(place + "." + damaged.what());
  }
}

const OrderedJson& member(const OrderedJson& object, const char* key) {
  if (!object.is_object()) {
    throw Damaged(std::string(key) + "：所在位置不是 JSON 对象");
  }
  auto it = object.find(key);
  if (it == object.end()) {
    throw Damaged(std::string(key) + "：缺少该字段");
  }
  return *it;
}

[[noreturn]] void wrong(const char* key, const char* expected) {
  throw Damaged(std::string(key) + "：应为" + expected);
}

std::string text_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_string()) {
    wrong(key, "字符串");
  }
  return value.get<std::string>();
}

std::uint64_t u64_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  // The JSON parser stores a literal without sign, fraction or exponent as unsigned, so -1 and 1.0
  // are both refused here rather than converted.
  if (!value.is_number_unsigned()) {
    wrong(key, "非负整数");
  }
  return value.get<std::uint64_t>();
}

std::int64_t i64_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  // Unsigned values count as integers too, and converting one above INT64_MAX would change it:
  // 9223372036854775808 would come out negative. The extra test refuses it instead.
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() &&
       value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    wrong(key, "整数");
  }
  return value.get<std::int64_t>();
}

bool bool_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_boolean()) {
    wrong(key, "true 或 false");
  }
  return value.get<bool>();
}

Decimal decimal_at(const OrderedJson& object, const char* key) {
  auto value = Decimal::parse(text_at(object, key), 15, 8);
  if (!value) {
    wrong(key, "十进制数字字符串");
  }
  return *value;
}

const OrderedJson& array_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_array()) {
    wrong(key, "数组");
  }
  return value;
}

const OrderedJson& object_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_object()) {
    wrong(key, " JSON 对象");
  }
  return value;
}

void read_value(const OrderedJson& object, const char* key, std::string& out) {
  out = text_at(object, key);
}
void read_value(const OrderedJson& object, const char* key, std::uint64_t& out) {
  out = u64_at(object, key);
}
void read_value(const OrderedJson& object, const char* key, std::int64_t& out) {
  out = i64_at(object, key);
}
void read_value(const OrderedJson& object, const char* key, bool& out) {
  out = bool_at(object, key);
}
void read_value(const OrderedJson& object, const char* key, Decimal& out) {
  out = decimal_at(object, key);
}
void read_value(const OrderedJson& object, const char* key, OrderedJson& out) {
  out = object_at(object, key);
}
void read_value(const OrderedJson& object, const char* key, std::vector<std::string>& out) {
  // Appends, so `out` must come in empty, as it does in the new records made by each and map.
  for (const OrderedJson& text : array_at(object, key)) {
    if (!text.is_string()) {
      wrong(key, "字符串数组");
    }
    out.push_back(text.get<std::string>());
  }
}
// Null is absent; any other value is read as the type.
template <class T>
void read_value(const OrderedJson& object, const char* key, std::optional<T>& out) {
  // Only an explicit null gives an empty value; a key that is not there at all still throws in
  // member.
  if (member(object, key).is_null()) {
    out.reset();
    return;
  }
  T value{};
  read_value(object, key, value);
  out = std::move(value);
}

// Reads a record as its description says, with the names of the state file; a failure names
// the place (array elements with their index).
class StoredReader {
 public:
  explicit StoredReader(const OrderedJson& json) : json_(json) {}

  template <class T>
  void field(FieldNames names, T& value) {
    read_value(json_, names.stored, value);
  }
  template <class R, class Describe>
  void object(FieldNames names, R& record, Describe describe) {
    within(names.stored, [&] {
      StoredReader inner(object_at(json_, names.stored));
      describe(inner, record);
    });
  }
  template <class R, class Describe>
  void each(FieldNames names, std::vector<R>& records, Describe describe) {
    const OrderedJson& array = array_at(json_, names.stored);
    for (std::size_t i = 0; i < array.size(); ++i) {
      within(std::string(names.stored) + "[" + std::to_string(i) + "]", [&] {
        StoredReader inner(array[i]);
        R record;
        describe(inner, record);
        // Added only once it is completely read, so a failure in one element leaves no half-filled
        // record in the list.
        records.push_back(std::move(record));
      });
    }
  }
  template <class R, class Describe>
  void items(FieldNames names, std::vector<R>& records, Describe describe) {
    each(names, records, describe);
  }
  template <class R, class Describe>
  void map(FieldNames names, std::map<std::string, R>& records, Describe describe) {
    within(names.stored, [&] {
      const OrderedJson& object = object_at(json_, names.stored);
      for (auto it = object.begin(); it != object.end(); ++it) {
        within(it.key(), [&] {
          StoredReader inner(object_at(object, it.key().c_str()));
          R record;
          describe(inner, record);
          records[it.key()] = std::move(record);
        });
      }
    });
  }
  template <class Holds>
  void require(const char* key, const char* expected, Holds&& holds) {
    // Evaluated at this moment, so a description has to read the fields a condition looks at
    // before it asks for the condition.
    if (!holds()) {
      wrong(key, expected);
    }
  }

 private:
  const OrderedJson& json_;
};

// Expects an empty state. An exception leaves it partly filled, so the caller has to give it up,
// as load_or_seed does by returning an error.
void read_state(const OrderedJson& document, State& state, const SandboxSettings& settings,
                std::int64_t now_ms) {
  if (!document.is_object()) {
    throw Damaged("文件内容不是 JSON 对象");
  }
  if (i64_at(document, "format") != kFormat) {
    throw Damaged("format：不认识的格式版本");
  }
  StoredReader(document).object("counters", state, describe_counters);
  within("stock", [&] {
    const OrderedJson& stock = object_at(document, "stock");
    // Every good of the catalogue has its stock, which orders and answers look up.
    for (const Goods& goods : goods_catalogue()) {
      // A good without an entry makes the whole file unusable. An entry for a gid outside the
      // catalogue is not taken over, and so is not in the next file written.
      state.stock[goods.gid] = decimal_at(stock, std::to_string(goods.gid).c_str());
    }
  });

  // Starts one below the first id because new accounts use the incremented value: with no stored
  // accounts the first gets 100001. With stored ids 100001 and 100003 the next new account gets
  // 100004.
  std::int64_t last_user_id = kFirstUserId - 1;
  within("accounts", [&] {
    const OrderedJson& accounts = object_at(document, "accounts");
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
      AccountData account;
      within(it.key(), [&] {
        StoredReader reader(it.value());
        describe_account(reader, account);
      });
      // Taken before the account is sorted into given or retired, so the id of a retired account
      // is not handed to a new one either.
      last_user_id = std::max(last_user_id, account.user_id);
      auto given = std::find_if(settings.accounts.begin(), settings.accounts.end(),
                                [&](const PartnerAccount& p) { return p.account == it.key(); });
      if (given == settings.accounts.end()) {
        state.retired_accounts[it.key()] = it.value();
        continue;
      }
      account.account = given->account;
      account.password = given->password;
      account.credit_limit = settings.credit_limit_of(given->account);
      state.accounts.emplace(it.key(), std::move(account));
    }
  });
  // Runs after the loop over the file has seen the highest stored id; seeding inside that loop
  // could give out an id that a later entry already has.
  for (const PartnerAccount& partner : settings.accounts) {
    if (state.accounts.count(partner.account) == 0) {
      state.accounts.emplace(partner.account,
                             seed_account(state, partner, ++last_user_id,
                                          settings.credit_limit_of(partner.account), now_ms));
    }
  }
}

CliError state_error(const fs::path& file, const std::string& detail) {
  return CliError::invalid("sandbox_state_damaged",
                           "状态文件 " + path_to_utf8(file) + " 无法使用（" + detail +
                               "）；请修复，或移走该文件后重新启动（将从种子数据开始）");
}

// Whether something (a symbolic link itself included) is at `path`; `ec` is set when that could
// not be told (anything but the path's absence).
bool exists_unfollowed(const fs::path& path, std::error_code& ec) {
  // The link itself is examined, so a dangling symbolic link counts as present and is not taken
  // for a first start. After a false result the caller must look at `ec` to tell absence from an
  // unanswered question.
  fs::file_status status = fs::symlink_status(path, ec);
  if (status.type() == fs::file_type::not_found) {
    ec.clear();
    return false;
  }
  return !ec;
}

}  // namespace

// state_file_ is built from the member dir_, since the parameter has been moved from by then; this
// relies on dir_ being declared first in the class.
StateStore::StateStore(fs::path dir, PrivateFileLock lock)
    : dir_(std::move(dir)), state_file_(dir_ / kStateFileName), lock_(std::move(lock)) {}

Result<std::unique_ptr<StateStore>> StateStore::open(const fs::path& dir) {
  MIBU_TRY_STATUS(ensure_private_directory(dir));
  // The private login key is kept here: only where nobody else can have put or replaced a file,
  // as the client keeps its sessions. Checked before anything is written into it.
  if (std::optional<std::string> reason = untrusted_directory(dir)) {
    return CliError::invalid("sandbox_state_untrusted",
                             "状态目录 " + path_to_utf8(dir) + " 不可信：" + *reason);
  }
  MIBU_TRY(PrivateFileLock lock, lock_directory(dir));
  // The constructor is private, so std::make_unique cannot call it. The lock moves into the store
  // and stays with it.
  return std::unique_ptr<StateStore>(new StateStore(dir, std::move(lock)));
}

Result<LoginKeyPair> StateStore::login_key() const {
  fs::path file = dir_ / kKeyFileName;
  std::error_code ec;
  if (exists_unfollowed(file, ec)) {
    return LoginKeyPair::load(file);
  }
  // When it is unknown whether a key exists, none is generated, as writing a new one could replace
  // the key that clients already use.
  if (ec) {
    return CliError::invalid("sandbox_state_damaged", "无法读取登录私钥文件 " + path_to_utf8(file) +
                                                          "：" + system_error_text(ec));
  }
  auto key = LoginKeyPair::generate();
  if (!key.ok()) {
    return key;
  }
  MIBU_TRY(auto pem, key->private_key_pem());
  // The key is handed out only after it is on disk; otherwise this run could use a key that the
  // next start does not know.
  MIBU_TRY_STATUS(replace_file(file, pem, FileReaders::Owner));
  return key;
}

Status StateStore::load_or_seed(State& state, const SandboxSettings& settings,
                                std::int64_t now_ms) {
  std::error_code ec;
  if (!exists_unfollowed(state_file_, ec)) {
    if (ec) {
      return state_error(state_file_, system_error_text(ec));
    }
    seed_state(state, settings, now_ms);
    return save(state);
  }
  Result<std::string, ReadError> file = read_text_file(state_file_);
  if (!file.ok()) {
    return state_error(state_file_, file.error().reason);
  }
  try {
    read_state(OrderedJson::parse(*file), state, settings, now_ms);
  } catch (const Damaged& damaged) {
    return state_error(state_file_, damaged.what());
  } catch (const nlohmann::json::exception& error) {
    return state_error(state_file_, error.what());
  }
  // Puts accounts seeded during this start into the file at once, before any request changes
  // something.
  return save(state);
}

Status StateStore::save(State& state) {
  // Held from rendering to renaming: otherwise one thread could render, a second write a newer
  // state, and the first then put its older text over it. The caller must not hold state.mutex,
  // which render locks and which is not recursive. That lock is released before the file is
  // written, so requests do not wait for the disk.
  std::lock_guard write(write_mutex_);
  auto render = [&] {
    std::lock_guard lock(state.mutex);
    return dump_json(state_document(state), JsonLayout::Pretty);
  };
  MIBU_TRY(std::string text, render());
  if (text == last_written_) {
    return {};
  }
  MIBU_TRY_STATUS(replace_file(state_file_, text, FileReaders::Owner));
  // Remembered only after the replacement succeeded, so after a failed write the next save tries
  // again even if the state has not changed.
  last_written_ = std::move(text);
  return {};
}

}  // namespace mibu::sandbox
