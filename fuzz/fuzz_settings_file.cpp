// The settings file's reader (config.toml). Properties:
// - any text is read or refused, never more: a refusal is one of the reader's Invalid errors and
//   names the file;
// - an accepted file holds no key that names a secret, its profiles and values come in line
//   order, and a whole number is kept as its decimal text.
#include <string>

#include "core/settings_file.hpp"
#include "core/text.hpp"
#include "support/fuzz_support.hpp"

namespace {

bool names_a_secret(const std::string& key) {
  const std::string lower = mibu::to_lower_ascii(key);
  for (const char* word : {"password", "passwd", "token", "secret"}) {
    if (lower.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(mibu::fuzz::as_text(data, size));
  if (!mibu::is_valid_utf8(text)) {
    return 0;  // the file reader refuses such a text before parsing it
  }
  auto read = mibu::parse_settings_text("config.toml", text);
  if (!read.ok()) {
    const mibu::CliError& error = read.error();
    FUZZ_CHECK(error.kind() == mibu::ErrorKind::Invalid, error.code());
    FUZZ_CHECK(error.code() == "settings_file_invalid" || error.code() == "settings_secret_refused",
               error.code());
    FUZZ_CHECK(error.message().find("配置文件 config.toml 第 ") == 0, error.message());
    return 0;
  }
  std::int64_t previous_profile = 0;
  for (const mibu::SettingsProfile& profile : read->profiles) {
    FUZZ_CHECK(!names_a_secret(profile.name), profile.name);
    FUZZ_CHECK(profile.line >= previous_profile, profile.name);
    previous_profile = profile.line;
    std::int64_t previous_value = 0;
    for (const mibu::SettingsValue& value : profile.values) {
      FUZZ_CHECK(!names_a_secret(value.key), value.key);
      FUZZ_CHECK(value.line >= previous_value, value.key);
      previous_value = value.line;
      if (value.number) {
        FUZZ_CHECK(mibu::parse_i64(value.text).has_value(), value.text);
      }
    }
  }
  return 0;
}
