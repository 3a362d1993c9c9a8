// The table of error kinds in docs/ARCHITECTURE.md against the code: every kind the code has is
// in the table, with the exit code that exit_code_of gives it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "core/cli_error.hpp"

namespace mibu {
namespace {

// The rows "| `Kind` | ... | exit code |" of the table that follows "The kinds" in the document.
std::map<std::string, std::string> documented_exit_codes(const std::string& document) {
  std::map<std::string, std::string> rows;
  std::istringstream lines(document.substr(document.find("The kinds")));
  std::string line;
  bool in_table = false;
  while (std::getline(lines, line)) {
    std::size_t start = line.find_first_not_of(' ');
    bool is_row = start != std::string::npos && line.compare(start, 3, "| `") == 0;
    if (!is_row) {
      if (in_table) {
        break;
      }
      continue;
    }
    in_table = true;
    std::size_t name_end = line.find('`', start + 3);
    std::string name = line.substr(start + 3, name_end - start - 3);
    std::size_t last_bar = line.rfind('|');
    std::size_t before = line.rfind('|', last_bar - 1);
    std::string code = line.substr(before + 1, last_bar - before - 1);
    code = code.substr(code.find_first_not_of(' '));
    code = code.substr(0, code.find_last_not_of(' ') + 1);
    rows[name] = code;
  }
  return rows;
}

// Every kind by its name in the table; a kind added to the code without a case here does not
// compile (-Wswitch), so it cannot be left out of the table.
std::string kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Traced:
      return "Traced";
    case ErrorKind::Gateway:
      return "Gateway";
    case ErrorKind::Invalid:
      return "Invalid";
    case ErrorKind::Auth:
      return "Auth";
    case ErrorKind::Forbidden:
      return "Forbidden";
    case ErrorKind::Transport:
      return "Transport";
    case ErrorKind::Storage:
      return "Storage";
    case ErrorKind::Timeout:
      return "Timeout";
  }
  return "";
}

TEST(ErrorKindTable, TheDesignDocumentGivesEachKindTheExitCodeOfTheCode) {
  std::ifstream file(std::string(MIBU_SOURCE_DIR) + "/docs/ARCHITECTURE.md", std::ios::binary);
#ifndef MIBU_POSIX_TESTS
  if (!file) {
    GTEST_SKIP() << "the source tree is not reachable from this test run";
  }
#endif
  ASSERT_TRUE(file) << "docs/ARCHITECTURE.md not found below " << MIBU_SOURCE_DIR;
  std::stringstream text;
  text << file.rdbuf();
  ASSERT_NE(text.str().find("The kinds"), std::string::npos);
  std::map<std::string, std::string> documented = documented_exit_codes(text.str());

  const CliError inner = CliError::auth("AUTH_FAILED", "x");
  const CliError made[] = {
      CliError::gateway("CODE", "x"),         CliError::storage("x"),
      CliError::invalid("code", "x"),         inner,
      CliError::forbidden("FORBIDDEN", "x"),  CliError::transport("code", "x", std::nullopt, false),
      CliError::timeout("wait_timeout", "x"),
  };
  for (const CliError& error : made) {
    std::string name = kind_name(error.kind());
    ASSERT_TRUE(documented.count(name)) << "kind " << name << " is missing from the table";
    EXPECT_EQ(documented[name], std::to_string(exit_code_of(error))) << name;
  }
  ASSERT_TRUE(documented.count("Traced"));
  EXPECT_EQ(documented["Traced"], "the inner error's");
  EXPECT_EQ(exit_code_of(CliError::traced("trace-1", inner)), exit_code_of(inner));
  // One row for each kind, and no row for a kind the code does not have.
  EXPECT_EQ(documented.size(), std::size(made) + 1);
}

}  // namespace
}  // namespace mibu
