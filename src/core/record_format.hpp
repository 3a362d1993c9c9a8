#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_document.hpp"
#include "core/result.hpp"

namespace mibu {

// The shapes a command's result can be printed in (--output). Json is the program's own layout
// and the default; the others turn the result into records, one line each.
enum class OutputFormat { Json, Ndjson, Tsv, Csv, Table };

// "json", "ndjson", "tsv", "csv", "table", in this order; the names --output accepts.
const std::vector<std::string_view>& output_format_names();
std::optional<OutputFormat> parse_output_format(std::string_view name);

// How the result of a command is printed, from the global options and the command.
struct RecordFormat {
  OutputFormat format = OutputFormat::Json;
  // --columns: each a member name or a path of member names and array indexes joined by dots
  // (receiver.receivingArea, items.0.gId). Empty: the command's defaults.
  std::vector<std::string> columns;
  // The command's own columns, used when none are chosen; empty: the first record's members.
  std::vector<std::string> default_columns;
  // A list command: its records are the array under this member of data (items for the gateway's
  // lists).
  bool list = false;
  std::string_view list_member = "items";
  bool raw = false;     // --raw: bare values
  bool ascii = false;   // --ascii: JSON with every non-ASCII character written as \uXXXX
  bool bom = false;     // --bom: the UTF-8 byte-order mark before CSV
  bool header = false;  // --header: the header line of TSV
  // Standard output is a terminal: table cells longer than kTableCellLimit cells are cut.
  bool terminal = false;

  // Whether the result is turned into records (anything but today's JSON layout).
  bool records() const { return format != OutputFormat::Json || !columns.empty() || raw; }
};

// A table cell holds at most this many cells on a terminal; a longer value ends in an ellipsis.
inline constexpr std::size_t kTableCellLimit = 40;

// The cells a code point takes on a terminal: 2 for East Asian wide and fullwidth characters
// (East_Asian_Width W and F), 0 for combining marks and zero-width characters, 1 otherwise.
int code_point_cells(char32_t c);
// The cells of a UTF-8 text (invalid bytes count one each).
std::size_t text_cells(std::string_view text);
// The text cut to at most `cells` cells, ending in "…" when it was cut.
std::string cut_to_cells(std::string_view text, std::size_t cells);

// What the error of --raw on records suggests.
inline constexpr char kRawHint[] =
    "用 --columns 选择一列，每条记录输出一个裸值（如 --columns upstreamOrderNo -r）";

// Why --raw cannot print `columns` chosen columns (more than one); empty when it can.
std::optional<std::string> raw_columns_fault(std::size_t columns);

// The column paths of a --columns value, or the usage error's message for an empty one.
Result<std::vector<std::string>> parse_columns(std::string_view text);

// Prints records in one format, page after page: the columns are settled by the first page
// (chosen paths that no record of it has are a usage error, before anything is printed) and
// kept for the rest, so memory stays flat in the number of pages. The header comes once.
class RecordWriter {
 public:
  RecordWriter(const RecordFormat& format, std::ostream& out) : format_(format), out_(out) {}

  // The records of a result: data.items (or data's `list_member`) for a list, the elements of an
  // array, else the value.
  static std::vector<JsonDocument::NodeId> records_of(const JsonDocument& doc,
                                                      JsonDocument::NodeId data, bool list,
                                                      std::string_view list_member = "items");

  // Writes one page of records. Errors: the usage errors of --columns and --raw.
  Status write(const JsonDocument& doc, const std::vector<JsonDocument::NodeId>& records);

  // A whole result printed on its own (not a page of --all): with json and chosen columns, a
  // list becomes one array of the chosen members.
  Status write_result(const JsonDocument& doc, JsonDocument::NodeId data);

 private:
  Status settle(const JsonDocument& doc, const std::vector<JsonDocument::NodeId>& records);
  void write_header();
  Status write_row(const JsonDocument& doc, JsonDocument::NodeId record);

  RecordFormat format_;
  std::ostream& out_;
  bool settled_ = false;
  std::vector<std::string> columns_;  // "" is the record itself
  std::vector<std::vector<std::string>> paths_;
  std::vector<std::size_t> widths_;  // table
};

}  // namespace mibu
