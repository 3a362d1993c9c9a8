/*
 * Ends the process on a broken fuzz property and holds helpers the fuzz targets share.
 * check_error_prints renders one error as text and as JSON and compares both with its report; a
 * mismatch goes through FUZZ_CHECK to fail, which never returns.
 */
#include "support/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "core/text.hpp"

namespace mibu::fuzz {

void fail(const char* property, std::string_view detail) {
  // A view need not end in a null, so its length is passed as the precision.
  std::fprintf(stderr, "\n== property broken: %s\n== detail: %.*s\n", property,
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    std::size_t newline = text.find('\n');
    // Without a newline, npos makes substr take the rest: "a\n" gives "a" and "", and empty input
    // gives one empty piece.
    lines.emplace_back(text.substr(0, newline));
    if (newline == std::string_view::npos) {
      return lines;
    }
    text.remove_prefix(newline + 1);
  }
}

void check_error_prints(const CliError& error) {
  ErrorReport report = to_report(error);
  std::ostringstream text;
  print_error(error, false, text);
  // Text for a person shows the gateway's control characters escaped, line feeds too: never raw.
  FUZZ_CHECK(text.str().rfind("错误 [" + one_line_text(report.code) + "]：", 0) == 0, text.str());
  FUZZ_CHECK(text.str().find('\x1b') == std::string::npos, text.str());

  std::ostringstream json;
  print_error(error, true, json);
  // An absent optional counts as empty, hence valid, text.
  bool utf8 = is_valid_utf8(report.code) && is_valid_utf8(report.message) &&
              is_valid_utf8(report.upstream_order_no.value_or("")) &&
              is_valid_utf8(report.request_id.value_or("")) &&
              is_valid_utf8(report.hint.value_or("")) &&
              is_valid_utf8(report.trace_id.value_or(""));
  if (!utf8) {
    // The writer cannot put such a text into JSON; the text form is the fallback.
    FUZZ_CHECK(json.str() == text.str(), json.str());
    return;
  }
  auto read = read_json(json.str());
  FUZZ_CHECK(read.ok(), json.str());
  // The default is true so that a missing "ok" member fails the check.
  FUZZ_CHECK(read.value().is_object() && read.value().value("ok", true) == false, json.str());
  FUZZ_CHECK(read.value().value("error", std::string()) == report.code, json.str());
  FUZZ_CHECK(read.value().value("message", std::string()) == report.message, json.str());
}

bool reads_as_json(std::string_view text) {
  return read_json(text).ok();
}

}  // namespace mibu::fuzz
