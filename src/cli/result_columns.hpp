#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mibu::cli {

// What a list or get command's records are and which of their members the record formats
// (--output tsv|csv|table) show when --columns does not choose: one row per command, the one
// place these names live. The help, the manual page and the completions show them.
struct ResultColumns {
  std::string_view command;  // "order list"
  bool list;                 // the records are data.items (else the result is one record)
  std::vector<std::string> columns;
  std::string_view list_member = "items";  // where a list's records are in data
};

// The row of a command; null for a command whose records show all their members.
const ResultColumns* result_columns(std::string_view command);

// "默认列：a,b,c" for the help and the manual page; empty for a command without a row.
std::string default_columns_line(std::string_view command);

}  // namespace mibu::cli
