/*
 * Binds and runs the config commands. The runners need GlobalOptions as merge_global_options
 * leaves it: they follow g.settings without a null check, and origins are found by position in the
 * option table. For a reading command, value_of takes the merged value out of g and origin_of
 * tells which level supplied it. list and get stop at any settings fault, whereas set, unset and
 * profiles let a missing profile pass. A runner that succeeds prints JSON when
 * output.structured(), else plain text.
 */
#include "cli/config_commands.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "cli/usage_error.hpp"
#include "core/text.hpp"

namespace mibu::cli {

namespace {

// The profile written to when none is named. The option merge falls back to a constant of the same
// text, and the two must stay equal, or config set would write into a profile that later runs do
// not pick up.
constexpr char kDefaultProfile[] = "default";

// The merged value of one option: a text, a number, or null when it has none.
Json value_of(const GlobalOption& option, const GlobalOptions& g) {
  // Each type of member pointer has its own arm and there is no catch-all, so a new field type in
  // GlobalOption does not compile until it gets an arm here.
  return std::visit(Overloaded{
                        [&](std::string GlobalOptions::*field) { return Json(g.*field); },
                        [&](std::optional<std::string> GlobalOptions::*field) {
                          return g.*field ? Json(*(g.*field)) : Json(nullptr);
                        },
                        [&](std::optional<std::filesystem::path> GlobalOptions::*field) {
                          return g.*field ? Json(path_to_utf8(*(g.*field))) : Json(nullptr);
                        },
                        [&](bool GlobalOptions::*field) { return Json(g.*field); },
                        [&](std::uint64_t GlobalOptions::*field) { return Json(g.*field); },
                        [&](std::optional<std::uint64_t> GlobalOptions::*field) {
                          return g.*field ? Json(*(g.*field)) : Json(nullptr);
                        },
                    },
                    option.field);
}

std::string value_text(const Json& value) {
  // An unset value prints as nothing. A string is taken out as it stands because dump() would add
  // quotes, while the number 30 becomes the text 30.
  if (value.is_null()) {
    return "";
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

const SettingOrigin& origin_of(const GlobalOption& option, const GlobalOptions& g) {
  static const SettingOrigin kDefault;
  // The position comes from pointer arithmetic, so `option` must be the table's own element and
  // not a copy of it. Before the merge has sized g.origins the index is out of range, and the
  // shared default origin is returned instead.
  const std::size_t index = static_cast<std::size_t>(&option - global_option_table().data());
  return index < g.origins.size() ? g.origins[index] : kDefault;
}

const char* origin_kind(SettingOrigin::Kind kind) {
  // The words returned here go into the JSON output as origin.kind, so a script may depend on
  // them; origin_text has the wording for people.
  switch (kind) {
    case SettingOrigin::Kind::Option:
      return "option";
    case SettingOrigin::Kind::Environment:
      return "environment";
    case SettingOrigin::Kind::Profile:
      return "profile";
    case SettingOrigin::Kind::Default:
      break;
  }
  return "default";
}

std::string origin_text(const SettingOrigin& origin) {
  switch (origin.kind) {
    case SettingOrigin::Kind::Option:
      return "命令行 " + origin.name;
    case SettingOrigin::Kind::Environment:
      return "环境变量 " + origin.name;
    case SettingOrigin::Kind::Profile:
      return concat({"配置档案 ", origin.name, "（第 ", std::to_string(origin.line), " 行）"});
    case SettingOrigin::Kind::Default:
      break;
  }
  return "默认值";
}

Json origin_json(const SettingOrigin& origin) {
  Json json{{"kind", origin_kind(origin.kind)}};
  if (origin.kind != SettingOrigin::Kind::Default) {
    json["name"] = origin.name;
  }
  if (origin.kind == SettingOrigin::Kind::Profile) {
    json["line"] = origin.line;
  }
  return json;
}

// What a newcomer must know about a value: the address of a build made without a deployment
// address answers nothing.
std::string value_note(const GlobalOption& option, const Json& value) {
  // Comparing addresses works because both pointers lead into the one static option table.
  if (&option == option_of_profile_key("base_url") && value.is_string() &&
      is_builtin_placeholder(value.get<std::string>())) {
    return kPlaceholderNote;
  }
  return "";
}

Result<std::filesystem::path> settings_path(const GlobalOptions& g) {
  // The path is known even when no file exists there yet, so only an undeterminable configuration
  // directory is an error.
  if (!g.settings->path) {
    return CliError::invalid("config_directory_unknown",
                             "无法确定当前用户配置目录，找不到配置文件");
  }
  return *g.settings->path;
}

// The settings of a command that changes the file: a profile it names may not exist yet.
Status writable_settings(const GlobalOptions& g) {
  // Any other fault still stops the command, so a file that could not be read or that holds a bad
  // value is not written over.
  if (g.settings->fault && g.settings->fault->code() != "profile_not_found") {
    return *g.settings->fault;
  }
  return {};
}

std::string target_profile(const GlobalOptions& g) {
  // Uses `named` and not `profile`, because `profile` stays empty when the named one is not in the
  // file. With --profile sandbox and no such profile, set can still create sandbox.
  return g.settings->named.value_or(kDefaultProfile);
}

}  // namespace

void bind_config_list(OptionSink& options, ConfigListArgs& args) {
  options.flag("--show-origin", "同时给出每项取值的来源", args.show_origin);
}

void bind_config_key(OptionSink& options, ConfigKeyArgs& args) {
  options.required_choice("KEY", "设置名", profile_keys(), args.key);
}

void bind_config_set(OptionSink& options, ConfigSetArgs& args) {
  options.required_choice("KEY", "设置名", profile_keys(), args.key);
  options.required_text("VALUE", "VALUE", "取值", args.value);
}

Status run_config_list(const ConfigListArgs& args, const GlobalOptions& g, Output& output) {
  MIBU_TRY_STATUS(settings_status(g));
  const ProfileSettings& settings = *g.settings;
  Json rows = Json::array();
  std::string text;
  if (args.show_origin) {
    text += "配置文件：" +
            (settings.path
                 ? one_line_text(path_to_utf8(*settings.path)) + (settings.file ? "" : "（不存在）")
                 : std::string("（无法确定）")) +
            "\n配置档案：" + (settings.profile ? one_line_text(*settings.profile) : "（无）") +
            "\n";
  }
  for (const GlobalOption& option : global_option_table()) {
    // Options without a profile key, such as --password and --token, are left out, which also
    // keeps their values off the screen.
    if (option.profile_key == nullptr) {
      continue;
    }
    const Json value = value_of(option, g);
    const SettingOrigin& origin = origin_of(option, g);
    const std::string note = value_note(option, value);
    Json row{{"key", option.profile_key}, {"value", value}};
    // With MIBU_PARTNER_RETRY=3 and --show-origin, the finished line is: retry = 3  # 环境变量
    // MIBU_PARTNER_RETRY. An unset value leaves nothing after the equals sign.
    text += concat({option.profile_key, " = ", one_line_text(value_text(value)), note});
    if (!note.empty()) {
      row["placeholder"] = true;
    }
    if (args.show_origin) {
      row["origin"] = origin_json(origin);
      text += "  # " + one_line_text(origin_text(origin));
    }
    text += "\n";
    rows.push_back(std::move(row));
  }
  if (!output.structured()) {
    return print_text(text, output);
  }
  Json doc{{"settings", std::move(rows)}};
  if (args.show_origin) {
    doc["file"] = settings.path ? Json(path_to_utf8(*settings.path)) : Json(nullptr);
    doc["profile"] = or_null<Json>(settings.profile);
  }
  return print_json(doc, output);
}

Status run_config_get(const ConfigKeyArgs& args, const GlobalOptions& g, Output& output) {
  MIBU_TRY_STATUS(settings_status(g));
  // The pointer is used unchecked below: the binder offers the keys of profile_keys(), which come
  // from the same table that this lookup searches.
  const GlobalOption* option = option_of_profile_key(args.key);
  const Json value = value_of(*option, g);
  // Only the optional fields can be null. A variable that is set but empty gives an empty text,
  // which is not null and prints as a blank line.
  if (value.is_null()) {
    return CliError::invalid("setting_not_set", "设置 " + args.key + " 未设置");
  }
  if (!output.structured()) {
    return print_text(value_text(value) + "\n", output);
  }
  return print_json(
      Json{{"key", args.key}, {"origin", origin_json(origin_of(*option, g))}, {"value", value}},
      output);
}

Status run_config_set(const ConfigSetArgs& args, const GlobalOptions& g, Output& output) {
  MIBU_TRY_STATUS(writable_settings(g));
  MIBU_TRY(std::filesystem::path path, settings_path(g));
  const GlobalOption* option = option_of_profile_key(args.key);
  SettingsValue value{args.key, args.value, false, 0};
  // The value is checked before anything is written. The number mark must agree with what
  // profile_value_fault demands on reading: a number key stored as text would make the whole file
  // a fault in the next run.
  if (std::holds_alternative<std::uint64_t GlobalOptions::*>(option->field) ||
      std::holds_alternative<std::optional<std::uint64_t> GlobalOptions::*>(option->field)) {
    if (!parse_u64(args.value)) {
      return CliError::invalid(
          "settings_invalid_value",
          concat({"设置 ", args.key, " 的取值 ", args.value, " 无效：应为", kU64Expected}));
    }
    value.number = true;
  }
  const std::string profile = target_profile(g);
  MIBU_TRY(bool changed, write_setting(path, profile, args.key, value));
  if (!output.structured()) {
    return print_text(
        concat({"已设置 ", args.key, " = ", one_line_text(args.value), "（配置档案 ",
                one_line_text(profile), "，", one_line_text(path_to_utf8(path)), "）\n"}),
        output);
  }
  // parse_u64 can be dereferenced here because value.number is true only after the same text has
  // parsed above.
  return print_json(Json{{"changed", changed},
                         {"file", path_to_utf8(path)},
                         {"key", args.key},
                         {"ok", true},
                         {"profile", profile},
                         {"value", value.number ? Json(*parse_u64(args.value)) : Json(args.value)}},
                    output);
}

Status run_config_unset(const ConfigKeyArgs& args, const GlobalOptions& g, Output& output) {
  MIBU_TRY_STATUS(writable_settings(g));
  MIBU_TRY(std::filesystem::path path, settings_path(g));
  const std::string profile = target_profile(g);
  bool removed = false;
  // A missing file or profile has nothing to remove, so the write is skipped, `removed` stays
  // false and the command still reports ok.
  if (g.settings->file && g.settings->file->find(profile)) {
    MIBU_TRY(removed, write_setting(path, profile, args.key, std::nullopt));
  }
  if (!output.structured()) {
    return print_text(
        concat({removed ? "已删除 " : "配置档案中没有 ", args.key, "（配置档案 ",
                one_line_text(profile), "，", one_line_text(path_to_utf8(path)), "）\n"}),
        output);
  }
  return print_json(Json{{"file", path_to_utf8(path)},
                         {"key", args.key},
                         {"ok", true},
                         {"profile", profile},
                         {"removed", removed}},
                    output);
}

Status run_config_path(const ConfigPathArgs&, const GlobalOptions& g, Output& output) {
  // Does not look at the settings fault, so the path of a file with a bad value can still be
  // printed.
  MIBU_TRY(std::filesystem::path path, settings_path(g));
  std::error_code ec;
  // With the error_code overload a failed lookup does not throw; it counts as not existing.
  const bool exists = std::filesystem::exists(path, ec);
  if (!output.structured()) {
    return print_text(path_to_utf8(path) + "\n", output);
  }
  return print_json(Json{{"exists", exists}, {"file", path_to_utf8(path)}}, output);
}

Status run_config_profiles(const ConfigProfilesArgs&, const GlobalOptions& g, Output& output) {
  // A profile name that is not in the file must not stop this command, as the list is what shows
  // which names there are.
  MIBU_TRY_STATUS(writable_settings(g));
  Json names = Json::array();
  std::string text;
  if (g.settings->file) {
    for (const SettingsProfile& profile : g.settings->file->profiles) {
      names.push_back(profile.name);
      text += one_line_text(profile.name) + "\n";
    }
  }
  if (!output.structured()) {
    return print_text(text, output);
  }
  return print_json(names, output);
}

}  // namespace mibu::cli
