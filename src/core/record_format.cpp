/*
 * Turns a command's JSON result into JSON, NDJSON, TSV, CSV or table output. records_of splits the
 * result into records, settle fixes the columns, their paths and the table widths from the first
 * page and prints the header, and write_row prints one line per record. A cell is looked up by
 * find_path, made text by cell_text, then escaped for its format. Columns, paths and widths stay
 * in the RecordWriter between calls of write, so later pages follow what the first one settled.
 * Table widths count terminal cells, not bytes, using two sorted code point tables.
 */
#include "core/record_format.hpp"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

// Both ends are included. in_ranges bisects a table of these, so the entries must be sorted and
// must not overlap; a new range goes in its place, not at the end.
struct CodeRange {
  char32_t first;
  char32_t last;
};

// East_Asian_Width W and F: CJK, Hangul, kana, fullwidth forms and the emoji shown wide.
constexpr CodeRange kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Combining marks, variation selectors and the zero-width characters: no cell of their own.
constexpr CodeRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x1160, 0x11FF}, {0x200B, 0x200F}, {0x2060, 0x2064},   {0x20D0, 0x20FF},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  // upper_bound finds the first range that starts after c, so only the range before it can hold c.
  // For U+232B in kWide it finds the one at 0x23E9; the range before ends at 0x232A, so the answer
  // is no. The begin check covers a c below the whole table, such as an ASCII letter.
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                             [](char32_t value, const CodeRange& r) { return value < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

// The code point at `at` and its length in bytes; an invalid byte is itself, one byte long.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Covers ASCII, a stray continuation byte and a sequence cut off by the end of the text. A byte
  // returned as itself is at most 0xFF, below both width tables, so it counts one cell.
  if (length == 1 || at + length > text.size()) {
    return {lead, 1};
  }
  // Keeps the payload bits of the lead byte: five for length 2, four for 3, three for 4. For E4 B8
  // AD the lead gives 4, the next byte makes it 0x138 and the last 0x4E2D.
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      // One byte, not the full length, so that the caller goes on at the next byte and a valid
      // character after a broken lead is still read.
      return {lead, 1};
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  return {c, length};
}

// A value of a record as the text of a cell: strings as they are, numbers as written, nested
// values compact JSON; null and a missing member are empty.
std::string cell_text(const JsonDocument& doc, std::optional<JsonDocument::NodeId> node) {
  if (!node) {
    return {};
  }
  switch (doc.kind(*node)) {
    case JsonDocument::Kind::Null:
      return {};
    case JsonDocument::Kind::True:
      return "true";
    case JsonDocument::Kind::False:
      return "false";
    case JsonDocument::Kind::String:
      return std::string(doc.string(*node));
    case JsonDocument::Kind::Integer:
    case JsonDocument::Kind::Unsigned:
    case JsonDocument::Kind::Float:
      return std::string(doc.number_text(*node));
    // Objects and arrays end up here.
    default: {
      std::string text;
      doc.write(*node, JsonLayout::Compact, text);
      return text;
    }
  }
}

// Guards std::stoul in find_path, which would throw on text without a number and would accept a
// sign or leading spaces. all_of is true for empty text, hence the separate check.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value at `path` below `node`: object members by name, array elements by index.
std::optional<JsonDocument::NodeId> find_path(const JsonDocument& doc, JsonDocument::NodeId node,
                                              const std::vector<std::string>& path,
                                              std::size_t* depth = nullptr) {
  // With an empty path the loop does not run and the node itself is returned; this is how the
  // column "" stands for the whole record.
  std::optional<JsonDocument::NodeId> at = node;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Set before the step is tried, so after a failure it is the index of the failed step, which
    // equals the number of steps that worked. unknown_column relies on this.
    if (depth != nullptr) {
      *depth = i;
    }
    const std::string& step = path[i];
    // Digits are an index only in an array; in an object they are a member name. At most nine
    // digits are taken: 999999999 fits a 32-bit unsigned long, so std::stoul cannot overflow.
    if (doc.is_object(*at)) {
      at = doc.find(*at, step);
    } else if (doc.is_array(*at) && all_digits(step) && step.size() < 10 &&
               std::stoul(step) < doc.size(*at)) {
      // The first element is the node right after its array, and next moves on to the following
      // sibling. The bounds check above keeps both within the array; the walk takes as many steps
      // as the index.
      JsonDocument::NodeId element = *at + 1;
      for (unsigned long k = std::stoul(step); k > 0; --k) {
        element = doc.next(element);
      }
      at = element;
    } else {
      at.reset();
    }
    if (!at) {
      return std::nullopt;
    }
  }
  return at;
}

// Gives the steps for find_path: "items.0.gId" becomes "items", "0", "gId". The empty column gives
// no steps rather than one empty step, which would look for a member with an empty name.
std::vector<std::string> split_path(std::string_view column) {
  std::vector<std::string> steps;
  if (column.empty()) {
    return steps;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = column.find('.', start);
    // For the last step dot is npos, and the huge count that results is cut by substr to the rest
    // of the text.
    steps.emplace_back(column.substr(start, dot - start));
    if (dot == std::string_view::npos) {
      return steps;
    }
    start = dot + 1;
  }
}

// Names come in byte order, not in document order, and a value that is not an object has none.
std::vector<std::string> sorted_member_names(const JsonDocument& doc, JsonDocument::NodeId node) {
  std::vector<std::string> names;
  if (doc.is_object(node)) {
    for (JsonDocument::NodeId name : doc.member_names(node)) {
      names.emplace_back(doc.string(name));
    }
    std::sort(names.begin(), names.end());
    // A JSON object may repeat a name. unique drops neighbours only, so the sort has to come
    // first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  return names;
}

// The error of a chosen path that no record has: what exists where the path stopped.
CliError unknown_column(const JsonDocument& doc, const std::vector<JsonDocument::NodeId>& records,
                        const std::string& column, const std::vector<std::string>& path) {
  // The record where the path goes deepest says the most about what exists.
  std::size_t depth = 0;
  // Needs at least one record; settle calls this only when there are some.
  JsonDocument::NodeId record = records.front();
  for (JsonDocument::NodeId candidate : records) {
    std::size_t reached = 0;
    find_path(doc, candidate, path, &reached);
    // On a tie the earlier record stays. For the path a.b.c, a record {"a":1} stops at depth 1 and
    // {"a":{"b":{"d":1}}} at depth 2, so the second is chosen and the hint names d as a member of
    // a.b.
    if (reached > depth) {
      depth = reached;
      record = candidate;
    }
  }
  // The steps before the failed one, which all resolve in the chosen record.
  std::vector<std::string> parent(path.begin(), path.begin() + static_cast<long>(depth));
  std::optional<JsonDocument::NodeId> at = find_path(doc, record, parent);
  std::string where = parent.empty() ? std::string("记录") : join(parent, ".") + " ";
  std::string members;
  if (at && doc.is_object(*at)) {
    members = join(sorted_member_names(doc, *at), ", ");
  }
  std::string hint =
      members.empty() ? where + "没有成员可选" : concat({where, "的成员有：", members});
  return CliError::usage(concat({"--columns 中的路径 '", column, "' 不存在"}), hint);
}

// Quotes only a field with a comma, a quote, CR or LF; inside, a quote is doubled, so a"b becomes
// "a""b" with the outer quotes. Line breaks stay in the field as they are.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') {
      quoted.push_back('"');
    }
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// Escapes the separators instead of quoting, so that a record stays one line. The backslash is
// escaped too, which keeps a real tab (\t) apart from a backslash followed by t (\\t).
std::string tsv_field(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

// A value in a table: tabs and line feeds shown as \t and \n, so that a row stays one line, and
// nothing left that acts on a terminal.
std::string table_cell(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown.push_back(c);
    }
  }
  // Tab, LF and CR are already spelled out here, so printable_text sees none of them. Unlike in
  // tsv_field a backslash stays single, so a table is for reading and not for parsing back.
  return printable_text(shown);
}

// The heading of the column "", which is the record itself and has no name of its own.
std::string shown_column(const std::string& column) {
  return column.empty() ? std::string("value") : column;
}

}  // namespace

// The order must match the enumerators of OutputFormat, because parse_output_format casts the
// index found here to the enum.
const std::vector<std::string_view>& output_format_names() {
  static const std::vector<std::string_view> names = {"json", "ndjson", "tsv", "csv", "table"};
  return names;
}

std::optional<OutputFormat> parse_output_format(std::string_view name) {
  const std::vector<std::string_view>& names = output_format_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      return static_cast<OutputFormat>(i);
    }
  }
  return std::nullopt;
}

int code_point_cells(char32_t c) {
  if (in_ranges(kZeroWidth, c)) {
    return 0;
  }
  return in_ranges(kWide, c) ? 2 : 1;
}

// Sums code points one by one, so a sequence that a terminal joins into one emoji counts as its
// parts.
std::size_t text_cells(std::string_view text) {
  std::size_t cells = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = next_code_point(text, at);
    cells += static_cast<std::size_t>(code_point_cells(c));
    at += length;
  }
  return cells;
}

std::string cut_to_cells(std::string_view text, std::size_t cells) {
  if (text_cells(text) <= cells) {
    return std::string(text);
  }
  constexpr std::string_view kEllipsis = "\u2026";
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto [c, length] = next_code_point(text, at);
    std::size_t width = static_cast<std::size_t>(code_point_cells(c));
    // The 1 keeps a cell free for the ellipsis. Cutting "中文字" (6 cells) to 4: the first character
    // needs 2 + 1 and fits, the second would need 4 + 1, so the result is "中…", 3 cells wide. A
    // combining mark has width 0 and so stays with its base character.
    if (used + width + 1 > cells) {
      break;
    }
    used += width;
    at += length;
  }
  return std::string(text.substr(0, at)) + std::string(kEllipsis);
}

// settle passes 0 when --raw is off, which is never a fault.
std::optional<std::string> raw_columns_fault(std::size_t columns) {
  if (columns <= 1) {
    return std::nullopt;
  }
  return "--raw 只能输出一列，而 --columns 选择了 " + std::to_string(columns) + " 列";
}

Result<std::vector<std::string>> parse_columns(std::string_view text) {
  std::vector<std::string> columns;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string column = trim_copy(std::string(text.substr(start, comma - start)));
    // Refuses a path with an empty step, so "a,,b", "a," and an empty value are errors. This also
    // keeps "" free for its internal meaning, the record itself.
    bool empty_step = column.empty() || column.front() == '.' || column.back() == '.' ||
                      column.find("..") != std::string::npos;
    if (empty_step) {
      return CliError::usage(concat({"--columns 的取值 '", std::string(text),
                                     "' 无效：每一列应为成员名或以点分隔的路径"}),
                             "例如 --columns upstreamOrderNo,summary.netPayableAmount");
    }
    columns.push_back(std::move(column));
    if (comma == std::string_view::npos) {
      return columns;
    }
    start = comma + 1;
  }
}

std::vector<JsonDocument::NodeId> RecordWriter::records_of(const JsonDocument& doc,
                                                           JsonDocument::NodeId data, bool list,
                                                           std::string_view list_member) {
  JsonDocument::NodeId array = data;
  // When the list member is missing or is not an array, data itself is used instead: its elements
  // if it is an array, else data as the single record.
  if (list && doc.is_object(data)) {
    if (auto items = doc.find(data, list_member); items && doc.is_array(*items)) {
      array = *items;
    }
  }
  // An empty array passes this check and gives no records, which settle has to cope with.
  if (!doc.is_array(array)) {
    return {data};
  }
  std::vector<JsonDocument::NodeId> records;
  records.reserve(doc.size(array));
  JsonDocument::NodeId element = array + 1;
  for (std::uint32_t i = 0; i < doc.size(array); ++i) {
    records.push_back(element);
    element = doc.next(element);
  }
  return records;
}

// Runs once, on the first page. All checks that can fail come before the first output, so a usage
// error leaves the output untouched. On success the byte-order mark, if any, and the header are
// written.
Status RecordWriter::settle(const JsonDocument& doc,
                            const std::vector<JsonDocument::NodeId>& records) {
  settled_ = true;
  // Chosen columns come first, then the command's own, then the members of the first record. In
  // that last case a member that only later records have gets no column.
  bool chosen = !format_.columns.empty();
  if (chosen) {
    columns_ = format_.columns;
  } else if (!format_.default_columns.empty()) {
    columns_ = format_.default_columns;
  } else if (!records.empty() && doc.is_object(records.front())) {
    columns_ = sorted_member_names(doc, records.front());
  } else {
    // With no records, or with records that are not objects, there are no names to use and the
    // whole value is one column.
    columns_ = {""};
  }
  if (format_.raw && !chosen) {
    // Null merely fills in when there is not exactly one record; the size test below decides that
    // case.
    JsonDocument::Kind kind =
        records.size() == 1 ? doc.kind(records.front()) : JsonDocument::Kind::Null;
    // Without chosen columns --raw needs one plain value. A list is refused even when it holds a
    // single string, so the outcome does not depend on how many records came back.
    bool bare = records.size() == 1 && !format_.list &&
                (kind == JsonDocument::Kind::String || kind == JsonDocument::Kind::Integer ||
                 kind == JsonDocument::Kind::Unsigned || kind == JsonDocument::Kind::Float);
    if (!bare) {
      std::string what = "一个记录列表";
      if (!format_.list && records.size() == 1) {
        what = kind == JsonDocument::Kind::Object  ? "一个对象"
               : kind == JsonDocument::Kind::Array ? "一个数组"
                                                   : "布尔值或 null";
      }
      return CliError::usage(concat({"--raw 只能输出单个字符串或数字，而结果是", what}), kRawHint);
    }
    // Replaces any default columns, so that the bare value itself is printed.
    columns_ = {""};
  }
  if (auto fault = raw_columns_fault(format_.raw ? columns_.size() : 0)) {
    return CliError::usage(*fault, "去掉 --raw，或只保留一列");
  }
  for (const std::string& column : columns_) {
    paths_.push_back(split_path(column));
  }
  // Only paths the user chose are checked; a default column that is missing just gives empty
  // cells. An empty page says nothing about which paths exist, so it passes.
  if (chosen && !records.empty()) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      // One record with the path is enough, since optional members may be absent from the others.
      bool found = std::any_of(records.begin(), records.end(), [&](JsonDocument::NodeId r) {
        return find_path(doc, r, paths_[i]).has_value();
      });
      if (!found) {
        return unknown_column(doc, records, columns_[i], paths_[i]);
      }
    }
  }
  if (format_.format == OutputFormat::Table && !format_.raw) {
    for (const std::string& column : columns_) {
      // Starts from the heading, so a column is never narrower than its name before the terminal
      // limit applies.
      widths_.push_back(text_cells(shown_column(column)));
    }
    for (JsonDocument::NodeId record : records) {
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        // Measures the same text that write_row prints. Only this page is measured, so a later
        // page may hold wider cells.
        std::string text = table_cell(cell_text(doc, find_path(doc, record, paths_[i])));
        widths_[i] = std::max(widths_[i], text_cells(text));
      }
    }
    // The same limit write_row cuts cells to; elsewhere, such as in a pipe, values stay whole.
    if (format_.terminal) {
      for (std::size_t& width : widths_) {
        width = std::min(width, kTableCellLimit);
      }
    }
  }
  if (format_.bom && format_.format == OutputFormat::Csv) {
    out_ << "\xEF\xBB\xBF";
  }
  write_header();
  return {};
}

// CSV and tables always get a header, TSV only with --header, JSON lines and --raw none.
void RecordWriter::write_header() {
  if (format_.raw) {
    return;
  }
  switch (format_.format) {
    case OutputFormat::Csv:
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        out_ << (i == 0 ? "" : ",") << csv_field(shown_column(columns_[i]));
      }
      out_ << "\r\n";
      break;
    case OutputFormat::Tsv:
      if (format_.header) {
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          out_ << (i == 0 ? "" : "\t") << tsv_field(shown_column(columns_[i]));
        }
        out_ << '\n';
      }
      break;
    case OutputFormat::Table: {
      std::vector<std::string> names;
      for (const std::string& column : columns_) {
        names.push_back(shown_column(column));
      }
      std::string line;
      for (std::size_t i = 0; i < names.size(); ++i) {
        std::string cell = format_.terminal ? cut_to_cells(names[i], widths_[i]) : names[i];
        line += cell;
        // Pads to the column width plus two spaces of gap: a 2-cell name in a 6-cell column gets 6
        // spaces. The last column gets none, so the line has no trailing padding.
        if (i + 1 < names.size()) {
          line.append(widths_[i] - std::min(widths_[i], text_cells(cell)) + 2, ' ');
        }
      }
      out_ << line << '\n';
      break;
    }
    default:
      break;
  }
}

Status RecordWriter::write_row(const JsonDocument& doc, JsonDocument::NodeId record) {
  if (format_.raw) {
    // paths_ holds exactly one path here: settle sets "" when nothing was chosen and refuses more
    // than one column. The value is not escaped, so a string with line feeds spans several lines.
    out_ << cell_text(doc, find_path(doc, record, paths_.front())) << '\n';
    return {};
  }
  switch (format_.format) {
    case OutputFormat::Json:
    case OutputFormat::Ndjson:
      // Tests the user's choice, not columns_: default columns shape CSV, TSV and tables, while
      // JSON lines keep the full record.
      if (format_.columns.empty()) {
        doc.write(record, JsonLayout::Compact, out_);
      } else {
        OrderedJson chosen = OrderedJson::object();
        for (std::size_t i = 0; i < columns_.size(); ++i) {
          auto node = find_path(doc, record, paths_[i]);
          // A path this record lacks becomes null instead of being left out, so the lines share
          // the same members.
          chosen[columns_[i]] = node ? OrderedJson(doc.to_json(*node)) : OrderedJson(nullptr);
        }
        // Returns on failure before anything of this row is written.
        MIBU_TRY(std::string text, dump_json(chosen, JsonLayout::Compact));
        out_ << text;
      }
      out_ << '\n';
      break;
    case OutputFormat::Csv:
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        out_ << (i == 0 ? "" : ",") << csv_field(cell_text(doc, find_path(doc, record, paths_[i])));
      }
      out_ << "\r\n";
      break;
    case OutputFormat::Tsv:
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        out_ << (i == 0 ? "" : "\t")
             << tsv_field(cell_text(doc, find_path(doc, record, paths_[i])));
      }
      out_ << '\n';
      break;
    case OutputFormat::Table: {
      std::string line;
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        std::string cell = table_cell(cell_text(doc, find_path(doc, record, paths_[i])));
        if (format_.terminal) {
          cell = cut_to_cells(cell, kTableCellLimit);
        }
        if (i + 1 < paths_.size()) {
          std::size_t cells = text_cells(cell);
          // min keeps the unsigned subtraction from wrapping when a cell of a later page is wider
          // than the settled width; such a cell still gets its two spaces.
          cell.append(widths_[i] - std::min(widths_[i], cells) + 2, ' ');
        } else {
          while (!cell.empty() && cell.back() == ' ') {
            cell.pop_back();
          }
        }
        line += cell;
      }
      // When the last cell is empty, the padding of the cell before it ends the line; this removes
      // it.
      while (!line.empty() && line.back() == ' ') {
        line.pop_back();
      }
      out_ << line << '\n';
      break;
    }
  }
  return {};
}

Status RecordWriter::write(const JsonDocument& doc,
                           const std::vector<JsonDocument::NodeId>& records) {
  // Later pages skip this, so their paths are not checked again and a missing value gives an empty
  // cell, or null in JSON.
  if (!settled_) {
    MIBU_TRY_STATUS(settle(doc, records));
  }
  for (JsonDocument::NodeId record : records) {
    MIBU_TRY_STATUS(write_row(doc, record));
  }
  return {};
}

Status RecordWriter::write_result(const JsonDocument& doc, JsonDocument::NodeId data) {
  std::vector<JsonDocument::NodeId> records =
      records_of(doc, data, format_.list, format_.list_member);
  // Also sends --raw with json through write, since bare values have no JSON layout.
  if (format_.format != OutputFormat::Json || format_.raw) {
    return write(doc, records);
  }
  // json with chosen columns: the chosen members of the record, or an array of them for a list
  // (the layout of the rest of the program's JSON).
  MIBU_TRY_STATUS(settle(doc, records));
  auto chosen_of = [&](JsonDocument::NodeId record) {
    OrderedJson chosen = OrderedJson::object();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      auto node = find_path(doc, record, paths_[i]);
      chosen[columns_[i]] = node ? OrderedJson(doc.to_json(*node)) : OrderedJson(nullptr);
    }
    return chosen;
  };
  // A list stays an array even with one record or none. Otherwise there is exactly one record, so
  // front() below has an element to return.
  bool many = records.size() != 1 || format_.list || doc.is_array(data);
  OrderedJson value = OrderedJson::array();
  for (JsonDocument::NodeId record : records) {
    value.push_back(chosen_of(record));
  }
  MIBU_TRY(std::string text, dump_json(many ? value : value.front(), JsonLayout::Pretty));
  out_ << text << '\n';
  return {};
}

}  // namespace mibu
