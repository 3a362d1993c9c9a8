#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/global_options.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "support/cli_harness.hpp"
#include "support/login_test_support.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

namespace fs = std::filesystem;
using cli::global_option_table;
using cli::GlobalOption;
using cli::GlobalOptions;

// A settings file in a temporary directory, named by MIBU_PARTNER_CONFIG_FILE, and the program.
struct ConfigWorld {
  TempDir dir;
  TestHost host;

  ConfigWorld() { host.env["MIBU_PARTNER_CONFIG_FILE"] = path_to_utf8(file()); }
  fs::path file() const { return dir / "config" / "config.toml"; }
  void write(const std::string& text) const { dir.write("config/config.toml", text); }

  // config list --show-origin --json: the row of `key`.
  Json listed(std::vector<std::string> args, const std::string& key) {
    args.insert(args.end(), {"--json", "config", "list", "--show-origin"});
    CliRun run = host.run(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The listing as one document, or (--output ndjson) one line per setting.
    Json rows = Json::array();
    if (run.out.rfind("{\n", 0) == 0) {
      rows = Json::parse(run.out)["settings"];
    } else {
      std::istringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) {
        rows.push_back(Json::parse(line));
      }
    }
    for (const Json& row : rows) {
      if (row["key"] == key) {
        return row;
      }
    }
    ADD_FAILURE() << key << " not listed: " << run.out;
    return Json();
  }
};

// A TOML basic string: JSON's escaping is TOML's.
std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(text, out);
  return out;
}

bool is_number(const GlobalOption& option) {
  return std::holds_alternative<std::uint64_t GlobalOptions::*>(option.field) ||
         std::holds_alternative<std::optional<std::uint64_t> GlobalOptions::*>(option.field);
}

// Every setting a profile may hold, at each level: the option beats the environment, which
// beats the profile, which beats the default; each value is listed with where it came from.
TEST(ConfigPrecedence, OptionThenEnvironmentThenProfileThenDefaultForEverySetting) {
  std::size_t settings = 0;
  for (const GlobalOption& option : global_option_table()) {
    if (option.profile_key == nullptr) {
      continue;
    }
    ++settings;
    const std::string key = option.profile_key;
    SCOPED_TRACE(key);
    const bool number = is_number(option);
    // A setting whose values are a fixed set takes one of them at each level (the origin tells
    // the levels apart); the output format prints the listing itself, so it stays JSON.
    const std::map<std::string, std::map<std::string, std::string>> fixed = {
        {"output", {{"option", "ndjson"}, {"env", "json"}, {"profile", "ndjson"}}}};
    auto value = [&](const char* text, int n) {
      if (auto it = fixed.find(key); it != fixed.end()) {
        return Json(it->second.at(text));
      }
      return number ? Json(n) : Json(std::string(text) + "-" + key);
    };
    auto arg = [&](const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); };
    ConfigWorld w;
    // The profile's value on line 3, below a comment.
    w.write("[sandbox]\n# " + key + "\n" + key + " = " + value("profile", 13).dump() + "\n");
    const std::vector<std::string> given = {option.name, arg(value("option", 11)), "--profile",
                                            "sandbox"};
    struct Level {
      const char* name;
      bool option;
      bool env;
      bool profile;
      Json value;
      Json origin;
    };
    std::vector<Level> levels = {
        {"option", true, true, true, value("option", 11),
         Json{{"kind", "option"}, {"name", option.name}}},
        {"profile", false, false, true, value("profile", 13),
         Json{{"kind", "profile"}, {"name", "sandbox"}, {"line", 3}}},
    };
    if (!option.env.empty()) {
      levels.push_back({"environment", false, true, true, value("env", 12),
                        Json{{"kind", "environment"}, {"name", option.env.front()}}});
    }
    for (const Level& level : levels) {
      SCOPED_TRACE(level.name);
      w.host.env.erase(option.env.empty() ? "" : option.env.front());
      if (level.env && !option.env.empty()) {
        w.host.env[option.env.front()] = arg(value("env", 12));
      }
      std::vector<std::string> args = {"--profile", "sandbox"};
      if (level.option) {
        args = given;
      }
      Json row = w.listed(args, key);
      EXPECT_EQ(row["value"], level.value);
      EXPECT_EQ(row["origin"], level.origin);
    }
    // No profile chosen and no [default]: the built-in default.
    for (const char* name : option.env) {
      w.host.env.erase(name);
    }
    w.host.env.erase("SSL_CERT_FILE");
    Json row = w.listed({}, key);
    EXPECT_EQ(row["origin"], (Json{{"kind", "default"}}));
  }
  EXPECT_GE(settings, 9u);
}

// The profile comes from --profile, else MIBU_PARTNER_PROFILE, else [default] when there is one;
// a profile that is not in the file is an error of every command that reads settings.
TEST(ConfigPrecedence, TheProfileInUse) {
  ConfigWorld w;
  w.write("[default]\nretry = 1\n\n[a]\nretry = 2\n\n[b]\nretry = 3\n");
  struct Case {
    std::vector<std::string> args;
    const char* env;
    Json retry;
  };
  const std::vector<Case> cases = {
      {{}, nullptr, 1},
      {{}, "a", 2},
      {{"--profile", "b"}, "a", 3},
      {{"--profile", "a"}, nullptr, 2},
      {{}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env == nullptr ? "-" : c.env);
    w.host.env.erase("MIBU_PARTNER_PROFILE");
    if (c.env != nullptr) {
      w.host.env["MIBU_PARTNER_PROFILE"] = c.env;
    }
    EXPECT_EQ(w.listed(c.args, "retry")["value"], c.retry);
  }
  w.host.env.erase("MIBU_PARTNER_PROFILE");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"config", "list"}, {"auth", "status"}, {"version"}}) {
    std::vector<std::string> args = {"--profile", "missing"};
    args.insert(args.end(), command.begin(), command.end());
    CliRun run = w.host.run(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "错误 [profile_not_found]：配置文件 " + path_to_utf8(w.file()) +
                           " 中没有配置档案 missing（config list 列出当前设置，config set "
                           "可创建档案）\n");
  }
}

// A command without options takes the gateway, the account and the session file from the
// profile; a switch recorded for that gateway then decides the account.
TEST(ConfigProfile, ACommandUsesTheProfilesGatewayAndSessionFile) {
  ConfigWorld w;
  TestGateway gw;
  const fs::path sessions = w.dir / "sessions.json";
  w.write("[sandbox]\nbase_url = " + json_string(gw.base_url()) +
          "\nsession_file = " + json_string(path_to_utf8(sessions)) + "\n");
  w.host.env["MIBU_PARTNER_PROFILE"] = "sandbox";
  for (const char* account : {"A", "B"}) {
    gw.on("POST", "/login").reply(200, login_ok(std::string("tok-") + account));
    CliRun login = w.host.run({"--account", account, "--password", "pw", "auth", "login"});
    ASSERT_EQ(login.exit_code, 0) << login.err;
  }
  ASSERT_EQ(w.host.run({"--account", "A", "auth", "switch"}).exit_code, 0);
  gw.on("GET", "/login/permission").reply(200, mall_ok(Json{{"absoluteExpiresAt", 1}}));
  CliRun permission = w.host.run({"auth", "permission"});
  ASSERT_EQ(permission.exit_code, 0) << permission.err;
  EXPECT_EQ(gw.last().header("Authorization"), "tok-A");
  EXPECT_TRUE(fs::exists(sessions));
}

// A file that holds a secret, an unknown key or a bad value is refused as a whole, naming the
// file, the line and the key, before anything is sent.
TEST(ConfigFile, RefusedFilesNameTheLineAndTheKey) {
  struct Case {
    std::string text;
    std::string code;
    std::string message;  // after "配置文件 {path} "
  };
  const std::vector<Case> cases = {
      {"[sandbox]\naccount = \"a\"\npassword = \"hunter2\"\n", "settings_secret_refused",
       "第 3 行的键 sandbox.password 像是密码、Token 或其他密钥"},
      {"[prod]\n[prod.extra]\nApi_Token = \"t\"\n", "settings_secret_refused",
       "第 3 行的键 prod.extra.Api_Token 像是密码"},
      {"client_secret = \"s\"\n", "settings_secret_refused", "第 1 行的键 client_secret 像是"},
      {"[sandbox]\n\nbase_urll = \"x\"\n", "settings_unknown_key",
       "第 3 行：档案 sandbox 的未知设置 base_urll（可用的设置：base_url、account、"},
      {"[sandbox]\ntimeout = \"30\"\n", "settings_invalid_value",
       "第 2 行：档案 sandbox 的设置 timeout 的取值 30 无效：应为无符号 64 "
       "位十进制整数（不加引号）"},
      {"[sandbox]\nretry = -1\n", "settings_invalid_value",
       "第 2 行：档案 sandbox 的设置 retry 的取值 -1 无效"},
      {"[sandbox]\naccount = 13800000000\n", "settings_invalid_value",
       "第 2 行：档案 sandbox 的设置 account 的取值 13800000000 无效：应为加引号的文本"},
      {"[sandbox]\nretry = true\n", "settings_file_invalid",
       "第 2 行：档案 sandbox 的键 retry 的取值应为文本（加引号）或整数"},
      {"base_url = \"x\"\n", "settings_file_invalid", "第 1 行：顶层的键 base_url 不是配置档案"},
      {"[sandbox\n", "settings_file_invalid", "第 1 行：不是有效的 TOML"},
      {"[sandbox]\n# 注释\né = 1\n", "settings_file_invalid",
       "第 3 行：不是有效的 TOML（引号与注释之外只能使用 ASCII 字符）"},
      // Junk before a quote: the parser stops at the junk, whatever follows.
      {"[sandbox]\nretry = 1K[\"é\n", "settings_file_invalid",
       "第 2 行：不是有效的 TOML（第 10 列："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ConfigWorld w;
    TestGateway gw;
    w.write(c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--base-url", gw.base_url(), "--token", "t", "goods",
                                   "categories"},
          {"config", "list"},
          {"--profile", "sandbox", "config", "set", "retry", "1"}}) {
      CliRun run = w.host.run(args);
      EXPECT_EQ(run.exit_code, 2);
      const std::string prefix = "错误 [" + c.code + "]：配置文件 " + path_to_utf8(w.file()) + " ";
      EXPECT_EQ(run.err.substr(0, prefix.size() + c.message.size()), prefix + c.message) << run.err;
      EXPECT_EQ(run.err.find("hunter2"), std::string::npos);
    }
    EXPECT_EQ(read_file(w.file()), c.text);  // config set left it alone
    EXPECT_EQ(gw.count(), 0u);
  }
}

#ifdef MIBU_POSIX_TESTS
TEST(ConfigFile, AFileOthersCouldWriteIsNotTrusted) {
  for (fs::perms mode : {fs::perms(0620), fs::perms(0602)}) {
    ConfigWorld w;
    TestGateway gw;
    w.write("[default]\nbase_url = " + json_string(gw.base_url()) + "\n");
    fs::permissions(w.file(), mode);
    CliRun run = w.host.run({"--token", "t", "goods", "categories"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.rfind("错误 [settings_file_untrusted]：配置文件 " + path_to_utf8(w.file()) +
                                " 不可信，未读取：",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(gw.count(), 0u);
  }
}
#endif

// config set writes the profile it is given (else [default]) into a private file, and
// config get, unset and profiles read it back.
TEST(ConfigCommands, SetGetUnsetAndProfilesWorkOnTheFile) {
  ConfigWorld w;
  auto ok = [&w](std::vector<std::string> args) {
    CliRun run = w.host.run(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  };
  EXPECT_EQ(ok({"config", "path"}), path_to_utf8(w.file()) + "\n");
  EXPECT_EQ(
      ok({"--profile", "sandbox", "config", "set", "base_url", "http://127.0.0.1:1"}),
      "已设置 base_url = http://127.0.0.1:1（配置档案 sandbox，" + path_to_utf8(w.file()) + "）\n");
  ok({"--profile", "sandbox", "config", "set", "timeout", "30"});
  ok({"config", "set", "account", "13800000000"});
#ifdef MIBU_POSIX_TESTS
  EXPECT_EQ(fs::status(w.file()).permissions() & fs::perms::all, fs::perms(0600));
#endif
  EXPECT_EQ(ok({"config", "profiles"}), "default\nsandbox\n");
  EXPECT_EQ(ok({"--profile", "sandbox", "config", "get", "timeout"}), "30\n");
  EXPECT_EQ(ok({"config", "get", "account"}), "13800000000\n");
  EXPECT_EQ(ok({"--profile", "sandbox", "--json", "config", "get", "base_url"}),
            "{\n  \"key\": \"base_url\",\n  \"origin\": {\n    \"kind\": \"profile\",\n    "
            "\"line\": 5,\n    \"name\": \"sandbox\"\n  },\n  \"value\": "
            "\"http://127.0.0.1:1\"\n}\n");

  CliRun bad = w.host.run({"config", "set", "timeout", "soon"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("[settings_invalid_value]"), std::string::npos) << bad.err;
  CliRun unknown = w.host.run({"config", "set", "password", "x"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(read_file(w.file()).find("password"), std::string::npos);

  EXPECT_EQ(ok({"config", "unset", "account"}),
            "已删除 account（配置档案 default，" + path_to_utf8(w.file()) + "）\n");
  EXPECT_EQ(ok({"config", "profiles"}), "sandbox\n");  // the emptied profile is gone
  CliRun unset = w.host.run({"config", "get", "account"});
  EXPECT_EQ(unset.exit_code, 2);
  EXPECT_EQ(unset.err, "错误 [setting_not_set]：设置 account 未设置\n");
}

// Texts beyond ASCII keep their value in every kind of TOML string; comments may hold them too.
TEST(ConfigCommands, TextsBeyondAsciiInEveryKindOfString) {
  ConfigWorld w;
  w.write(R"toml(# 沙箱 ✓
[default]
account = "张三\"\u00e9"  # 注释
session_file = 'C:\Users\张三\s.json'
log_file = '''
日志"'''
public_key_file = """\
   钥匙"""
)toml");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"account", "张三\"é"},
      {"session_file", "C:\\Users\\张三\\s.json"},
      {"log_file", "日志\""},
      {"public_key_file", "钥匙"},
  };
  for (const auto& [key, value] : expected) {
    SCOPED_TRACE(key);
    CliRun run = w.host.run({"config", "get", key});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, value + "\n");
  }
}

// A profile left at the built-in address of a build without a deployment address says so.
TEST(ConfigCommands, ListNamesTheBuiltInPlaceholderAddress) {
  ConfigWorld w;
  w.write(std::string("[default]\nbase_url = \"") + build_config::kDefaultBaseUrl + "\"\n");
  CliRun run = w.host.run({"config", "list", "--show-origin"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string line = std::string("base_url = ") + build_config::kDefaultBaseUrl;
  if (cli::is_builtin_placeholder(build_config::kDefaultBaseUrl)) {
    EXPECT_NE(run.out.find(line + cli::kPlaceholderNote + "  # 配置档案 default（第 2 行）\n"),
              std::string::npos)
        << run.out;
  } else {
    EXPECT_NE(run.out.find(line + "  # 配置档案 default（第 2 行）\n"), std::string::npos)
        << run.out;
  }
  EXPECT_EQ(run.out.rfind("配置文件：" + path_to_utf8(w.file()) + "\n配置档案：default\n", 0), 0u)
      << run.out;
}

// The record formats take the settings as the records of config list: one row per setting.
TEST(ConfigCommands, ListInARecordFormatHasARowPerSetting) {
  ConfigWorld w;
  w.write("[default]\nretry = 4\n");
  w.host.env.erase("SSL_CERT_FILE");
  CliRun csv = w.host.run({"--output", "csv", "config", "list", "--show-origin"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out.rfind("key,value,origin\r\n", 0), 0u) << csv.out;
  EXPECT_NE(csv.out.find("\r\nretry,4,\"{\"\"kind\"\":\"\"profile\"\",\"\"line\"\":2,\"\"name\"\":"
                         "\"\"default\"\"}\"\r\n"),
            std::string::npos)
      << csv.out;
  CliRun raw = w.host.run({"-r", "--columns", "key", "config", "list"});
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  std::vector<std::string> keys;
  for (const GlobalOption& option : global_option_table()) {
    if (option.profile_key != nullptr) {
      keys.push_back(option.profile_key);
    }
  }
  EXPECT_EQ(raw.out, join(keys, "\n") + "\n");
}

}  // namespace
}  // namespace mibu::testing
