/*
 * Holds the table of global options and merges their values from the command line, the environment
 * and the settings file, in that order of precedence. merge_global_options first settles the
 * profile name and has read_profile_settings load and check the file, because the other options
 * may take values from it. It then fills the fields of GlobalOptions in passes by merge_rank and
 * checks the output options together at the end. Usage problems come back as one message, the
 * first found. A settings fault is kept in g.settings, for settings_status or the command itself
 * to judge.
 */
#include "cli/global_options.hpp"

#include "cli/switch_value.hpp"
#include "cli/usage_error.hpp"
#include "core/record_format.hpp"
#include "core/text.hpp"

namespace mibu::cli {

namespace {

constexpr char kVerboseEnv[] = "MIBU_PARTNER_VERBOSE";
constexpr char kProfileOption[] = "--profile";
constexpr char kDefaultProfile[] = "default";

// Problems are reported in this order of kinds, whatever the help order: values, flags,
// numbers, then the values that name their source (the extra CA bundle).
int merge_rank(const GlobalOption& option) {
  // Tested before the field type: by its type alone the CA file would be merged in the first pass
  // with the texts and paths.
  if (option.source != nullptr) {
    return 3;
  }
  // The catch-all puts texts and paths, and any field type added later, into rank 0. A new number
  // type needs its own arm here, since is_number_option relies on rank 2.
  return std::visit(Overloaded{[](bool GlobalOptions::*) { return 1; },
                               [](std::uint64_t GlobalOptions::*) { return 2; },
                               [](std::optional<std::uint64_t> GlobalOptions::*) { return 2; },
                               [](auto) { return 0; }},
                    option.field);
}

// The options of the result's format fit together: a known format, columns that parse, and the
// flags that belong to one format used with it.
std::optional<std::string> format_fault(GlobalOptions& g, bool output_given) {
  OutputFormat format = OutputFormat::Json;
  // Only an empty value that was not typed falls back to the default; an empty --output on the
  // command line goes on to the parser below.
  if (g.output && g.output->empty() && !output_given) {
    g.output.reset();  // set but empty: the default, as for the other variables
  }
  if (g.output) {
    std::optional<OutputFormat> parsed = parse_output_format(*g.output);
    if (!parsed) {
      std::string expected = " json、ndjson、tsv、csv、table 之一";
      return output_given ? value_error("--output", *g.output, expected)
                          : concat({"环境变量 MIBU_PARTNER_OUTPUT 的取值 '", *g.output,
                                    "' 无效：应为", expected});
    }
    format = *parsed;
  }
  std::size_t columns = 0;
  if (g.columns) {
    auto parsed = parse_columns(*g.columns);
    if (!parsed) {
      return parsed.error().message();
    }
    columns = parsed->size();
  }
  bool json = format == OutputFormat::Json || format == OutputFormat::Ndjson;
  // The column count matters only for bare values, so without --raw 0 is passed. --raw --columns
  // a,b passes 2, while --columns a,b alone passes 0.
  if (auto fault = raw_columns_fault(g.raw ? columns : 0)) {
    return *fault + "；去掉 --raw，或只保留一列";
  }
  if (g.ascii && g.raw) {
    return std::string("--ascii 不能与 --raw 同用：裸值不是 JSON");
  }
  // `format` leaves Json only when g.output holds a value, so the dereference in the message
  // always has one.
  if (g.ascii && !json) {
    return "--ascii 只用于 JSON 输出（json、ndjson），不能与 --output " + *g.output + " 同用";
  }
  // Bare values are not CSV, so --output csv --bom is accepted but adding --raw to it is a fault;
  // --header below follows the same rule for TSV.
  if (g.bom && (format != OutputFormat::Csv || g.raw)) {
    return std::string("--bom 只用于 --output csv");
  }
  if (g.header && (format != OutputFormat::Tsv || g.raw)) {
    return std::string("--header 只用于 --output tsv（csv 与 table 总有列名行）");
  }
  return std::nullopt;
}

}  // namespace

const std::vector<GlobalOption>& global_option_table() {
  using G = GlobalOptions;
  // An option's position is its identity: given_at and g.origins use the same index. The static
  // vector also keeps element addresses fixed, which option_of_profile_key and origin_of rely on.
  // A null profile key keeps an option out of the settings file, and the variables of one option
  // are tried in the order listed.
  static const std::vector<GlobalOption> table = {
      {"--base-url",
       "BASE_URL",
       std::string("商城 API 网关地址（默认生产 ") + build_config::kDefaultBaseUrl + "）",
       {"MIBU_PARTNER_BASE_URL"},
       "base_url",
       &G::base_url},
      {"--account",
       "ACCOUNT",
       "合作方登录账号（手机号）",
       {"MIBU_PARTNER_ACCOUNT"},
       "account",
       &G::account},
      {"--password",
       "PASSWORD",
       "合作方登录密码（建议通过环境变量 MIBU_PARTNER_PASSWORD 传入，勿留在命令历史中）",
       {"MIBU_PARTNER_PASSWORD"},
       nullptr,
       &G::password},
      {"--token",
       "TOKEN",
       "直接指定已有商城 Token（可选；设置后跳过自动登录）",
       {"MIBU_PARTNER_TOKEN"},
       nullptr,
       &G::token},
      {"--public-key-file",
       "PUBLIC_KEY_FILE",
       "覆盖内置 2048 位 RSA 登录公钥的 PEM 文件路径（可选，供测试环境或密钥切换使用）",
       {"MIBU_PARTNER_PUBLIC_KEY_FILE"},
       "public_key_file",
       &G::public_key_file},
      {"--session-file",
       "SESSION_FILE",
       "自定义会话缓存文件路径（仅存 Token 元数据，绝不存密码）",
       {"MIBU_PARTNER_SESSION_FILE"},
       "session_file",
       &G::session_file},
      {"--no-persist",
       nullptr,
       "无状态模式：不读写本地会话缓存文件（适合多租户服务端直接按单次调用）",
       {},
       nullptr,
       &G::no_persist},
      {"--timeout", "TIMEOUT", "单次 HTTP 请求超时秒数", {}, "timeout", &G::timeout, "45"},
      {"--retry",
       "N",
       "暂时性失败（连接失败或中断、HTTP 5xx、429 限流、ORDER_IN_PROGRESS）最多重试 N 次，"
       "按指数退避等待并遵守 Retry-After；写操作只以原幂等键（upstreamOrderNo、requestId）"
       "原样重发，新增地址从不重试",
       {"MIBU_PARTNER_RETRY"},
       "retry",
       &G::retry,
       "0"},
      {"--retry-max-time",
       "SECONDS",
       "重试的总时长上限秒数：下一次等待将超过它时不再重试，返回最后一次的错误（默认不限）",
       {"MIBU_PARTNER_RETRY_MAX_TIME"},
       "retry_max_time",
       &G::retry_max_time},
      {"--ca-file",
       "CA_FILE",
       "额外信任的 CA 证书 PEM 文件（在系统证书库之外，供企业 TLS 代理或测试网关使用；"
       "未设置时读取 SSL_CERT_FILE）",
       {"MIBU_PARTNER_CA_FILE", "SSL_CERT_FILE"},
       "ca_file",
       &G::ca_file,
       nullptr,
       &G::ca_file_source},
      {"--json",
       nullptr,
       "以结构化 JSON 输出（推荐 ERP / Python / Java / Node 集成使用）",
       {},
       nullptr,
       &G::json},
      {"--output",
       "FORMAT",
       "结果的输出格式：json（默认）、ndjson（每条记录一行紧凑 JSON）、tsv、csv、table"
       "（对齐的表格）；错误输出不受影响",
       {"MIBU_PARTNER_OUTPUT"},
       "output",
       &G::output,
       nullptr,
       nullptr,
       nullptr,
       {"json", "ndjson", "tsv", "csv", "table"}},
      {"--columns",
       "COLUMNS",
       "逗号分隔的列：成员名或以点分隔的路径（如 upstreamOrderNo,summary.netPayableAmount）；"
       "默认为命令帮助中列出的默认列",
       {},
       nullptr,
       &G::columns},
      {"--raw",
       nullptr,
       "裸值输出：结果为单个字符串或数字时不带引号输出；与单列 --columns 同用时每条记录输出一个值",
       {},
       nullptr,
       &G::raw,
       nullptr,
       nullptr,
       "-r"},
      {"--ascii",
       nullptr,
       "JSON 中的非 ASCII 字符一律写成 \\uXXXX，输出在任何代码页下都不会乱码",
       {},
       nullptr,
       &G::ascii},
      {"--bom",
       nullptr,
       "CSV 输出前加 UTF-8 字节顺序标记（供中文 Windows 上的 Excel 识别）",
       {},
       nullptr,
       &G::bom},
      {"--header", nullptr, "TSV 输出首行为列名", {}, nullptr, &G::header},
      {"--verbose",
       nullptr,
       "在标准错误上输出每个请求的方法、地址、请求头（Token 与密码已隐去）、"
       "状态、X-Request-Id、耗时与所选会话，供排查问题",
       {kVerboseEnv},
       nullptr,
       &G::verbose},
      {"--log-file",
       "LOG_FILE",
       "审计日志文件：每个请求追加一行 JSON（时间、命令、方法、路径、状态、X-Request-Id、"
       "尝试次数、耗时、写操作的幂等键；不含 Token、密码与请求/响应体），可供多个进程同时追加",
       {"MIBU_PARTNER_LOG_FILE"},
       "log_file",
       &G::log_file},
      {kProfileOption,
       "PROFILE",
       "使用配置文件（config path 显示其位置）中的命名配置档案；未指定时使用 [default] "
       "档案（若存在）",
       {"MIBU_PARTNER_PROFILE"},
       nullptr,
       &G::profile},
  };
  return table;
}

std::optional<std::string> read_env_flag(const char* name, const std::string& value, bool& field) {
  // `field` changes only when the text parses, so after an empty or invalid value it keeps what
  // the caller put there.
  if (value.empty()) {
    return std::nullopt;  // set but empty: off
  }
  std::optional<bool> on = parse_switch_value(value);
  if (!on) {
    return switch_value_error(name, value);
  }
  field = *on;
  return std::nullopt;
}

const SettingsProfile* ProfileSettings::in_use() const {
  // The pointer leads into `file`, so it is valid only while this object lives and its file is not
  // replaced. It is null when there is no file or no profile was selected.
  return file && profile ? file->find(*profile) : nullptr;
}

bool is_builtin_placeholder(std::string_view base_url) {
  auto bare = [](std::string_view url) {
    url = trim(url);
    while (!url.empty() && url.back() == '/') {
      url.remove_suffix(1);
    }
    return url;
  };
  const std::string_view builtin = bare(build_config::kDefaultBaseUrl);
  // .example is a top-level domain reserved for documentation. If the build has an address that
  // does not end in it, the answer is false for any URL.
  return builtin.ends_with(".example") && bare(base_url) == builtin;
}

std::vector<std::string> profile_keys() {
  // The keys keep table order, which is the order in which error messages list them and the config
  // commands offer them.
  std::vector<std::string> keys;
  for (const GlobalOption& option : global_option_table()) {
    if (option.profile_key != nullptr) {
      keys.emplace_back(option.profile_key);
    }
  }
  return keys;
}

const GlobalOption* option_of_profile_key(std::string_view key) {
  // Returns the table's own element, so callers may compare addresses or work out its index; an
  // unknown key gives null.
  for (const GlobalOption& option : global_option_table()) {
    if (option.profile_key != nullptr && key == option.profile_key) {
      return &option;
    }
  }
  return nullptr;
}

namespace {

// Whether the option's value is a decimal number.
bool is_number_option(const GlobalOption& option) {
  return merge_rank(option) == 2;
}

// Why a profile's value cannot be the option's, naming the file, the line and the key.
std::optional<CliError> profile_value_fault(const std::filesystem::path& path,
                                            const SettingsProfile& profile,
                                            const SettingsValue& value) {
  // Built up front because each message below starts with it; the line is that of the value, not
  // of the profile's heading.
  const std::string where = concat({"配置文件 ", path_to_utf8(path), " 第 ",
                                    std::to_string(value.line), " 行：档案 ", profile.name, " 的"});
  const GlobalOption* option = option_of_profile_key(value.key);
  if (option == nullptr) {
    return CliError::invalid("settings_unknown_key",
                             concat({where, "未知设置 ", value.key, "（可用的设置：",
                                     join(profile_keys(), "、"), "）"}));
  }
  const bool number = is_number_option(*option);
  // Both the form and the text must fit: timeout = 30 passes, but timeout = "30" is refused
  // because a quoted value is not marked as a number.
  if (number && !(value.number && parse_u64(value.text))) {
    return CliError::invalid("settings_invalid_value",
                             concat({where, "设置 ", value.key, " 的取值 ", value.text,
                                     " 无效：应为", kU64Expected, "（不加引号）"}));
  }
  // The reverse case: base_url = 8080 is refused although its characters would make a text.
  if (!number && (value.number || !is_valid_utf8(value.text))) {
    return CliError::invalid(
        "settings_invalid_value",
        concat({where, "设置 ", value.key, " 的取值 ", value.text, " 无效：应为加引号的文本"}));
  }
  return std::nullopt;
}

}  // namespace

ProfileSettings read_profile_settings(const EnvLookup& env,
                                      const std::optional<std::string>& name) {
  ProfileSettings settings;
  // `named` is kept even if the lookup fails below, because config set uses it to create the
  // missing profile.
  settings.named = name;
  settings.path = settings_file_path(env);
  // Dereferences `name`, so it may be called only where a name was given, as both calls check.
  auto not_found = [&] {
    return CliError::invalid(
        "profile_not_found",
        settings.path ? concat({"配置文件 ", path_to_utf8(*settings.path), " 中没有配置档案 ",
                                *name, "（config list 列出当前设置，config set 可创建档案）"})
                      : concat({"无法确定当前用户配置目录，找不到配置档案 ", *name}));
  };
  // Without a configuration directory the program can still run on options, variables and
  // defaults, so this is a fault only when a profile was asked for.
  if (!settings.path) {
    if (name) {
      settings.fault = not_found();
    }
    return settings;
  }
  Result<std::optional<SettingsFile>> read = read_settings_file(*settings.path);
  if (!read.ok()) {
    settings.fault = std::move(read).error();
    return settings;
  }
  // The read can succeed and still hold no file, which means none exists; `file` then stays empty
  // without a fault.
  settings.file = std::move(read).value();
  if (settings.file) {
    // Every profile is checked, not just the one in use, so a bad value in sandbox is also
    // reported when another profile is selected.
    for (const SettingsProfile& profile : settings.file->profiles) {
      for (const SettingsValue& value : profile.values) {
        if (auto fault = profile_value_fault(*settings.path, profile, value)) {
          settings.fault = std::move(fault);
          // Dropping the file makes in_use() return null, so no value of a faulty file gets
          // merged. It also destroys the profiles that these loops walk, so the return must follow
          // at once.
          settings.file.reset();
          return settings;
        }
      }
    }
  }
  if (name) {
    // A named profile must exist, even if the name is default. With no name given, a missing
    // default profile is no fault and simply supplies nothing.
    if (!settings.file || !settings.file->find(*name)) {
      settings.fault = not_found();
      return settings;
    }
    settings.profile = name;
  } else if (settings.file && settings.file->find(kDefaultProfile)) {
    settings.profile = kDefaultProfile;
  }
  return settings;
}

Status settings_status(const GlobalOptions& g) {
  // The merge does not report this fault itself, so a command that depends on profile values has
  // to call this first.
  if (g.settings->fault) {
    return *g.settings->fault;
  }
  return {};
}

std::optional<std::string> merge_global_options(
    const std::function<GivenOption(std::size_t index)>& given_at, const EnvLookup& env,
    GlobalOptions& g) {
  std::optional<std::string> problem;
  // Only the first problem is kept and merging goes on after it, so the order of the steps below
  // decides which message the user sees.
  auto note = [&problem](std::optional<std::string> found) {
    if (found && !problem) {
      problem = std::move(found);
    }
  };
  const std::vector<GlobalOption>& table = global_option_table();
  // Sized once before any reference to an element is taken; resizing it later would leave those
  // references dangling.
  g.origins.assign(table.size(), SettingOrigin{});
  using Kind = SettingOrigin::Kind;

  // A value: the deepest level where the option was given, else the first variable set, else
  // the profile in use.
  const SettingsProfile* profile = nullptr;
  // Captures `profile` by reference: it is null while the profile name itself is looked up, and
  // later calls see the profile that was loaded.
  auto value_of = [&](const GlobalOption& option, const GivenOption& given, std::string& source,
                      SettingOrigin& origin) -> std::optional<std::string> {
    if (given.value) {
      source = option.name;
      origin = {Kind::Option, option.name, 0};
      return given.value;
    }
    for (const char* name : option.env) {
      // The first variable that is set ends the search, even if its text is empty or not valid
      // UTF-8.
      if (std::optional<std::string> from_env = env(name)) {
        if (!is_valid_utf8(*from_env)) {
          note(std::string("环境变量 ") + name + " 的取值不是有效的 UTF-8");
        }
        source = name;
        origin = {Kind::Environment, name, 0};
        return from_env;
      }
    }
    if (profile != nullptr && option.profile_key != nullptr) {
      if (const SettingsValue* value = profile->find(option.profile_key)) {
        source = "配置档案 " + profile->name;
        // Records the line in the settings file, so that config list can point to where the value
        // is written.
        origin = {Kind::Profile, profile->name, value->line};
        return value->text;
      }
    }
    return std::nullopt;
  };

  // The profile first: it supplies the values of the others.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (std::string_view(table[i].name) == kProfileOption) {
      std::string source;
      std::optional<std::string> name = value_of(table[i], given_at(i), source, g.origins[i]);
      if (name && name->empty()) {
        name.reset();  // set but empty: none
      }
      // Stored even without a profile name or a file, since commands dereference g.settings
      // unchecked. The shared object also owns the profile that `profile` points to for the rest
      // of the merge.
      g.settings = std::make_shared<const ProfileSettings>(read_profile_settings(env, name));
      profile = g.settings->in_use();
    }
  }

  // A decimal number: the deepest level, else the first variable set and not empty, else the
  // profile's (checked when the file was read); a value that is not one is a usage error (and
  // reads as 0).
  auto number_of = [&](const GlobalOption& option, const GivenOption& given,
                       SettingOrigin& origin) -> std::optional<std::uint64_t> {
    std::string source;
    std::optional<std::string> text = value_of(option, given, source, origin);
    // value_of has already recorded an origin, so an empty variable has to set it back to the
    // default. An empty text typed on the command line is not let off and fails to parse below.
    if (!text || (!given.value && text->empty())) {
      origin = {};
      return std::nullopt;
    }
    std::optional<std::uint64_t> value = parse_u64(*text);
    if (!value) {
      note(given.value
               ? value_error(option.name, *text, kU64Expected)
               : concat({"环境变量 ", source, " 的取值 '", *text, "' 无效：应为", kU64Expected}));
      // The problem is already noted; the 0 only lets the merge go on.
      return std::uint64_t{0};
    }
    return value;
  };

  // Repeated walks over the table give the order of reports. If MIBU_PARTNER_OUTPUT is not valid
  // UTF-8 and MIBU_PARTNER_RETRY is x, the first is reported, although --retry stands earlier in
  // the table.
  for (int rank = 0; rank <= 3; ++rank) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      const GlobalOption& option = table[i];
      if (merge_rank(option) != rank) {
        continue;
      }
      const GivenOption given = given_at(i);
      SettingOrigin& origin = g.origins[i];
      std::string source;
      std::visit(Overloaded{
                     [&](bool GlobalOptions::*field) {
                       note(given.fault);
                       // Written before the variables are tried, so an absent flag starts as off
                       // and a variable may turn it on. Flags do not look at the profile here, so
                       // giving one a profile key would offer it in config set without any effect
                       // on the merge.
                       g.*field = given.given;
                       if (given.given) {
                         origin = {Kind::Option, option.name, 0};
                         return;
                       }
                       for (const char* name : option.env) {
                         if (std::optional<std::string> value = env(name)) {
                           // The first variable that is set decides, even when it is empty and the
                           // flag stays off.
                           note(read_env_flag(name, *value, g.*field));
                           origin = {Kind::Environment, name, 0};
                           break;
                         }
                       }
                     },
                     [&](std::uint64_t GlobalOptions::*field) {
                       // Assigned only when a value was found, so the field otherwise keeps the
                       // default it already had; the plain text field below works the same way.
                       if (std::optional<std::uint64_t> value = number_of(option, given, origin)) {
                         g.*field = *value;
                       }
                     },
                     [&](std::optional<std::uint64_t> GlobalOptions::*field) {
                       g.*field = number_of(option, given, origin);
                     },
                     [&](std::string GlobalOptions::*field) {
                       if (auto value = value_of(option, given, source, origin)) {
                         g.*field = std::move(*value);
                       }
                     },
                     [&](std::optional<std::string> GlobalOptions::*field) {
                       g.*field = value_of(option, given, source, origin);
                     },
                     [&](std::optional<std::filesystem::path> GlobalOptions::*field) {
                       std::optional<std::string> value = value_of(option, given, source, origin);
                       // For the option that names its source, an empty path means no file,
                       // wherever it came from. Other paths keep the empty text.
                       if (option.source != nullptr && value && value->empty()) {
                         value.reset();
                       }
                       // A value that is not UTF-8 is the usage error already, not a path
                       // (converting it would fail on Windows).
                       if (value && is_valid_utf8(*value)) {
                         g.*field = path_from_utf8(*value);
                       }
                       if (option.source != nullptr) {
                         // Holds the name that supplied the path, such as --ca-file or
                         // SSL_CERT_FILE, and is cleared when there is none.
                         g.*option.source = value ? source : std::string();
                       }
                     },
                 },
                 option.field);
    }
  }
  // Has to follow all the passes, because it compares --output with --columns, --raw, --ascii,
  // --bom and --header after each has its final value.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (std::string_view(table[i].name) == "--output") {
      note(format_fault(g, given_at(i).value.has_value()));
    }
  }
  return problem;
}

}  // namespace mibu::cli
