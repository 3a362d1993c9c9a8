// The record formats (--output ndjson|tsv|csv|table, --columns, --raw), the cells a character
// takes on a terminal, and the \uXXXX escaping of --ascii, on parsed documents.

#include "core/record_format.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/ascii_json.hpp"

namespace mibu {
namespace {

// Records with every value a cell has to carry: a comma, a quote, a line feed, a tab, a
// backslash, a Chinese name, an emoji, a missing member, a null, a number and a nested value.
constexpr char kRecords[] = R"({"items": [
  {"no": "A,1", "name": "张三", "note": "say \"hi\"", "amount": 12.5, "tags": ["x", {"k": 1}]},
  {"no": "B2", "name": "😀 emoji", "note": "line1\nline2", "amount": null},
  {"no": "C\t3", "name": "back\\slash", "note": "", "amount": 0, "tags": {"z": "中"}}
]})";

// The default columns that list_format hands over. Their order is neither that of kRecords nor
// sorted by accident: csv, tsv and table follow it, while the expected ndjson lines sort the
// members and leave out the tags that the second record lacks.
const std::vector<std::string> kColumns = {"no", "name", "note", "amount", "tags"};

// Status and text stay together so that a refusal can also be checked for having printed nothing.
struct Printed {
  Status status;
  std::string out;
};

// Parses text and writes its root through a fresh RecordWriter, so no header or column width
// carries over between cases. The parse check is an EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value.
Printed print(const std::string& text, RecordFormat format) {
  auto doc = JsonDocument::parse(text);
  EXPECT_TRUE(doc.ok());
  std::ostringstream out;
  RecordWriter writer(format, out);
  Status status = writer.write_result(*doc, doc->root());
  // The writer is still alive here, so the text holds what write_result itself put out, with
  // nothing left for a destructor to add.
  return {std::move(status), out.str()};
}

// With list set, the records are the elements of items in kRecords. Tests on a single object leave
// list false, and the root is then the one record.
RecordFormat list_format(OutputFormat format) {
  RecordFormat f;
  f.format = format;
  f.list = true;
  f.default_columns = kColumns;
  return f;
}

TEST(RecordFormat, EachFormatQuotesOrEscapesWhatWouldBreakItsLines) {
  struct Case {
    const char* name;
    OutputFormat format;
    // Matters for tsv, which prints its column line when this is true. The csv and table cases
    // print theirs with false as well.
    bool header;
    std::string expected;
  };
  // Null and missing members both give an empty cell. In the table, back\slash makes the name
  // column 10 cells wide, so 张三 with its 4 cells is followed by 6 of padding and the gap of 2.
  // Empty cells at the end of a row leave no trailing blanks, as the B2 row shows. Tsv doubles a
  // backslash, the table does not.
  const std::vector<Case> cases = {
      {"csv quotes commas, quotes and line feeds (RFC 4180, CRLF)", OutputFormat::Csv, false,
       "no,name,note,amount,tags\r\n"
       "\"A,1\",张三,\"say \"\"hi\"\"\",12.5,\"[\"\"x\"\",{\"\"k\"\":1}]\"\r\n"
       "B2,😀 emoji,\"line1\nline2\",,\r\n"
       "C\t3,back\\slash,,0,\"{\"\"z\"\":\"\"中\"\"}\"\r\n"},
      {"tsv escapes tab, line feed and backslash; no header", OutputFormat::Tsv, false,
       "A,1\t张三\tsay \"hi\"\t12.5\t[\"x\",{\"k\":1}]\n"
       "B2\t😀 emoji\tline1\\nline2\t\t\n"
       "C\\t3\tback\\\\slash\t\t0\t{\"z\":\"中\"}\n"},
      {"tsv with --header", OutputFormat::Tsv, true,
       "no\tname\tnote\tamount\ttags\n"
       "A,1\t张三\tsay \"hi\"\t12.5\t[\"x\",{\"k\":1}]\n"
       "B2\t😀 emoji\tline1\\nline2\t\t\n"
       "C\\t3\tback\\\\slash\t\t0\t{\"z\":\"中\"}\n"},
      {"table aligns by cells (wide characters count two) and escapes controls",
       OutputFormat::Table, false,
       "no    name        note          amount  tags\n"
       "A,1   张三        say \"hi\"      12.5    [\"x\",{\"k\":1}]\n"
       "B2    😀 emoji    line1\\nline2\n"
       "C\\t3  back\\slash                0       {\"z\":\"中\"}\n"},
      {"ndjson prints each whole record compact, members sorted", OutputFormat::Ndjson, false,
       "{\"amount\":12.5,\"name\":\"张三\",\"no\":\"A,1\",\"note\":\"say "
       "\\\"hi\\\"\",\"tags\":[\"x\","
       "{\"k\":1}]}\n"
       "{\"amount\":null,\"name\":\"😀 emoji\",\"no\":\"B2\",\"note\":\"line1\\nline2\"}\n"
       "{\"amount\":0,\"name\":\"back\\\\slash\",\"no\":\"C\\t3\",\"note\":\"\",\"tags\":{\"z\":"
       "\"中\"}}\n"},
  };
  for (const Case& c : cases) {
    RecordFormat format = list_format(c.format);
    format.header = c.header;
    Printed printed = print(kRecords, format);
    ASSERT_TRUE(printed.status.ok()) << c.name << ": " << printed.status.error();
    EXPECT_EQ(printed.out, c.expected) << c.name;
  }
}

// A path is split at its dots, and a number steps into an array counting from zero:
// fulfillmentOrders.1.orderNumber reaches the second order, xsd-2.
TEST(RecordFormat, ChosenColumnsFollowPathsIntoNestedValuesAndArrays) {
  constexpr char kOrder[] =
      R"({"upstreamOrderNo": "P-1", "summary": {"netPayableAmount": "125.00"},
          "fulfillmentOrders": [{"orderNumber": "xsd-1"}, {"orderNumber": "xsd-2"}],
          "receiver": {"consignee": "李四"}})";
  struct Case {
    OutputFormat format;
    std::vector<std::string> columns;
    std::string expected;
  };
  // A path that ends on an object prints it whole as compact JSON. In the JSON formats the full
  // path becomes the member name, and the last case proves that the chosen order is kept, since
  // sorting would put receiver.consignee first.
  const std::vector<Case> cases = {
      {OutputFormat::Csv,
       {"upstreamOrderNo", "summary.netPayableAmount", "fulfillmentOrders.1.orderNumber"},
       "upstreamOrderNo,summary.netPayableAmount,fulfillmentOrders.1.orderNumber\r\n"
       "P-1,125.00,xsd-2\r\n"},
      {OutputFormat::Tsv,
       {"receiver", "fulfillmentOrders.0"},
       "{\"consignee\":\"李四\"}\t{\"orderNumber\":\"xsd-1\"}\n"},
      {OutputFormat::Ndjson,
       {"summary.netPayableAmount", "upstreamOrderNo"},
       "{\"summary.netPayableAmount\":\"125.00\",\"upstreamOrderNo\":\"P-1\"}\n"},
      {OutputFormat::Json,
       {"upstreamOrderNo", "receiver.consignee"},
       "{\n  \"upstreamOrderNo\": \"P-1\",\n  \"receiver.consignee\": \"李四\"\n}\n"},
  };
  for (const Case& c : cases) {
    // Neither list nor default_columns is set: the order object is one record, and just the chosen
    // columns apply.
    RecordFormat format;
    format.format = c.format;
    format.columns = c.columns;
    Printed printed = print(kOrder, format);
    ASSERT_TRUE(printed.status.ok()) << printed.status.error();
    EXPECT_EQ(printed.out, c.expected);
  }
}

TEST(RecordFormat, AChosenPathNoRecordHasIsAUsageErrorNamingWhatExists) {
  struct Case {
    std::vector<std::string> columns;
    std::string message;
    std::string hint;
  };
  // The hint names the path up to the value where the step failed: tags.0 is the string x and
  // tags.z the string 中, and neither has members. For a wrong first step it lists the members of
  // the record in sorted order.
  const std::vector<Case> cases = {
      {{"no", "nmae"},
       "--columns 中的路径 'nmae' 不存在",
       "记录的成员有：amount, name, no, note, tags"},
      {{"tags.k"}, "--columns 中的路径 'tags.k' 不存在", "tags 没有成员可选"},
      {{"tags.0.x"}, "--columns 中的路径 'tags.0.x' 不存在", "tags.0 没有成员可选"},
      {{"tags.z.deeper"}, "--columns 中的路径 'tags.z.deeper' 不存在", "tags.z 没有成员可选"},
  };
  for (const Case& c : cases) {
    RecordFormat format = list_format(OutputFormat::Csv);
    format.columns = c.columns;
    Printed printed = print(kRecords, format);
    // The bad path comes last in each case, so back() names it if the check fails.
    ASSERT_FALSE(printed.status.ok()) << c.columns.back();
    EXPECT_EQ(printed.status.error().code(), "usage_error");
    EXPECT_EQ(printed.status.error().message(), c.message);
    // A missing hint turns into an empty text, which matches no case and so fails the comparison.
    EXPECT_EQ(printed.status.error().given_hint().value_or(""), c.hint);
    EXPECT_EQ(printed.out, "") << "nothing is printed before the columns are known";
  }
  // A member some records lack is no error: their cell is empty.
  RecordFormat format = list_format(OutputFormat::Csv);
  // The chosen columns win over the default_columns that list_format has set. In the first record
  // tags is an array without z, and the second has no tags, so two empty lines come before 中.
  format.columns = {"tags.z"};
  Printed printed = print(kRecords, format);
  ASSERT_TRUE(printed.status.ok());
  EXPECT_EQ(printed.out, "tags.z\r\n\r\n\r\n中\r\n");
}

TEST(RecordFormat, RawPrintsBareValuesAndRefusesWhatIsNotOne) {
  struct Case {
    std::string document;
    bool list;
    std::vector<std::string> columns;
    std::string expected;  // empty: refused
    // Left out by the cases that succeed.
    std::string message = {};
  };
  // Raw output is neither quoted nor escaped: the tab in C\t3 comes out as a tab, and 125.50 keeps
  // its last zero. A list is accepted once exactly one column is chosen. A record without that
  // member still prints an empty line, so lines and records stay in step.
  const std::vector<Case> cases = {
      {R"("PARTNER-20270105-1")", false, {}, "PARTNER-20270105-1\n"},
      {"125.50", false, {}, "125.50\n"},
      {R"("张三 \"x\"")", false, {}, "张三 \"x\"\n"},
      {kRecords, true, {"no"}, "A,1\nB2\nC\t3\n"},
      {kRecords, true, {"tags"}, "[\"x\",{\"k\":1}]\n\n{\"z\":\"中\"}\n"},
      {R"({"a": 1})", false, {}, "", "--raw 只能输出单个字符串或数字，而结果是一个对象"},
      {"[1, 2]", false, {}, "", "--raw 只能输出单个字符串或数字，而结果是一个记录列表"},
      {"true", false, {}, "", "--raw 只能输出单个字符串或数字，而结果是布尔值或 null"},
      {kRecords, true, {}, "", "--raw 只能输出单个字符串或数字，而结果是一个记录列表"},
      {kRecords, true, {"no", "name"}, "", "--raw 只能输出一列，而 --columns 选择了 2 列"},
  };
  for (const Case& c : cases) {
    RecordFormat format;
    format.raw = true;
    format.list = c.list;
    format.columns = c.columns;
    Printed printed = print(c.document, format);
    // Empty can stand for a refusal because even an empty raw value would print its line feed.
    if (c.expected.empty()) {
      ASSERT_FALSE(printed.status.ok()) << c.document;
      EXPECT_EQ(printed.status.error().code(), "usage_error");
      EXPECT_EQ(printed.status.error().message(), c.message);
      EXPECT_EQ(printed.out, "");
    } else {
      ASSERT_TRUE(printed.status.ok()) << c.document << ": " << printed.status.error();
      EXPECT_EQ(printed.out, c.expected);
    }
  }
}

TEST(RecordFormat, EastAsianWideCharactersTakeTwoCells) {
  struct Case {
    std::string text;
    std::size_t cells;
  };
  // The mixed text adds up as 蓝月亮 6, space 1, 洗衣液 6, space 1 and 1kg 3, which makes 17.
  const std::vector<Case> cases = {
      {"abc", 3},
      {"张三", 4},
      {"蓝月亮 洗衣液 1kg", 17},
      {"😀", 2},                 // U+1F600, beyond the basic plane
      {"🚀x", 3},                // U+1F680
      {"ｱ", 1},                 // U+FF71 halfwidth katakana
      {"Ａ", 2},                // U+FF21 fullwidth Latin
      {"한글", 4},              // Hangul syllables
      {"\u3000", 2},            // ideographic space
      {"e\u0301", 1},           // a combining accent takes no cell
      {"\u2026", 1},            // the ellipsis itself
      {"\xF0\xA0\x80\x80", 2},  // U+20000, CJK extension B
      {"\xFF", 1},              // not UTF-8: one cell per byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_cells(c.text), c.cells) << c.text;
  }
  EXPECT_EQ(code_point_cells(U'\u303F'), 1);  // the half-fill space after the wide block
  // The edges of wide ranges: U+9FFF ends the block of CJK ideographs and is still wide, U+A4D0
  // follows the Yi radicals and is narrow again.
  EXPECT_EQ(code_point_cells(U'\u9FFF'), 2);
  EXPECT_EQ(code_point_cells(U'\uA4D0'), 1);
}

TEST(RecordFormat, CutsToCellsWithAnEllipsisWithoutSplittingACharacter) {
  struct Case {
    std::string text;
    std::size_t cells;
    std::string expected;
  };
  // The ellipsis takes one of the cells. With 7 cells, 6 remain and hold three wide characters.
  // With 6 cells, 5 remain, a third wide character would need 6, and the result is just 5 cells
  // wide.
  const std::vector<Case> cases = {
      {"abcdef", 6, "abcdef"},      {"abcdefg", 6, "abcde…"}, {"张三李四王五", 7, "张三李…"},
      {"张三李四王五", 6, "张三…"}, {"a😀b😀c", 5, "a😀b…"},
  };
  for (const Case& c : cases) {
    std::string cut = cut_to_cells(c.text, c.cells);
    EXPECT_EQ(cut, c.expected) << c.text;
    // At most, not equal: a wide character that does not fit leaves one cell unused.
    EXPECT_LE(text_cells(cut), c.cells);
  }
}

TEST(RecordFormat, ATableOnATerminalCutsLongCellsAndKeepsItsWidthsOverPages) {
  std::string long_name(60, 'n');
  RecordFormat format;
  format.format = OutputFormat::Table;
  format.terminal = true;
  format.columns = {"id", "name"};
  std::ostringstream out;
  // One writer takes both pages, because it carries the header state and the column widths from
  // one write to the next.
  RecordWriter writer(format, out);
  auto first = JsonDocument::parse(R"([{"id": 1, "name": ")" + long_name + R"("}])");
  auto second = JsonDocument::parse(R"([{"id": 22222, "name": "短"}])");
  ASSERT_TRUE(writer.write(*first, RecordWriter::records_of(*first, first->root(), false)).ok());
  ASSERT_TRUE(writer.write(*second, RecordWriter::records_of(*second, second->root(), false)).ok());
  // The 60 letters are cut to 40 cells, 39 and the ellipsis. The first page sets the id column to
  // 2 cells, so 22222 on the second page overflows it and pushes its name to the right, still
  // after a gap of two. The header is not repeated.
  EXPECT_EQ(out.str(), "id  name\n1   " + std::string(39, 'n') + "…\n22222  短\n");

  // Off a terminal nothing is cut.
  format.terminal = false;
  std::ostringstream whole;
  // A second writer is needed, since the first has already printed its header.
  RecordWriter off(format, whole);
  ASSERT_TRUE(off.write(*first, RecordWriter::records_of(*first, first->root(), false)).ok());
  EXPECT_EQ(whole.str(), "id  name\n1   " + long_name + "\n");
}

TEST(RecordFormat, ColumnsAndFormatNamesAreRead) {
  EXPECT_EQ(parse_columns(" a , b.c ,d.0.e").value(),
            (std::vector<std::string>{"a", "b.c", "d.0.e"}));
  // Covers empty names and empty steps within a path. The last text holds two names that are empty
  // once the blanks around them are trimmed.
  for (const char* bad : {"", "a,,b", "a.", ".a", "a..b", " , "}) {
    auto parsed = parse_columns(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().code(), "usage_error");
  }
  // Each name offered to the user has to be readable by the parser, so a name added to one side
  // alone fails here.
  for (std::string_view name : output_format_names()) {
    EXPECT_TRUE(parse_output_format(name).has_value()) << name;
  }
  EXPECT_FALSE(parse_output_format("JSON").has_value());
  EXPECT_FALSE(parse_output_format("text").has_value());
}

TEST(AsciiJson, EscapesEveryNonAsciiCharacterEvenWhenWrittenInPieces) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Characters beyond U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
  // ten bits 0x3D give d83d and lower ten 0x200 give de00. Escapes already in the JSON pass
  // unchanged.
  const std::vector<Case> cases = {
      {R"({"name":"张三"})", R"({"name":"\u5f20\u4e09"})"},
      {R"("😀")", R"("\ud83d\ude00")"},
      {R"("é ß ¥")", R"("\u00e9 \u00df \u00a5")"},
      {R"({"k":"a\"b\\c"})", R"({"k":"a\"b\\c"})"},
      {"\"\xF0\xA0\x80\x80\"", R"("\ud840\udc00")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_escaped(c.text), c.expected) << c.text;
    // Byte by byte through the stream buffer: a character cut across writes is kept whole.
    std::ostringstream target;
    AsciiEscapingBuf buffer(target.rdbuf());
    std::ostream out(&buffer);
    for (char byte : c.text) {
      out.write(&byte, 1);
    }
    // Flushed before target is read, so that nothing the stream or the buffer may hold back is
    // missing from the comparison.
    out.flush();
    EXPECT_EQ(target.str(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace mibu
