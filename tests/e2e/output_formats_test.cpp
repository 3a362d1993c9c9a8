// The result formats against the sandbox: every format streamed with --all across pages and with
// a batch, the commands' default columns, bare values, the usage errors of the format options
// before anything is sent, and a round trip of CSV and --ascii JSON through Python's readers.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_support.hpp"

namespace mibu::e2e {
namespace {

// Runs the command-line program against a sandbox gateway and compares its exit code, standard
// output and standard error with expected text. The bench holds the environment, a scratch
// directory and the session file that successive commands share, so orders must be created before
// a test lists or gets them. The streaming test takes its reference from a run with no format
// option and holds the other formats to it, while the round trip hands output files to a Python
// script and compares what comes back with the JSON. The refusal cases take a new bench each,
// because they also check that no session file appeared.
class FormatBench : public E2eBench {
 public:
  FormatBench() { env["MIBU_PARTNER_PASSWORD"] = kPassword; }

  // `count` orders, numbered ERP-FMT-1..count, with a receiver whose name needs quoting.
  void create_orders(int count) {
    // The lines go through one batch run, so a single command makes all the orders. The raw string
    // keeps the backslashes as JSON escapes: the stored address is 科技园 1 号, "A" 座, with both a
    // comma and quotes, which a CSV writer has to quote and double.
    std::string lines;
    for (int i = 1; i <= count; ++i) {
      lines +=
          R"({"items":[{"gId":200201,"quantity":"1"}],"receivingArea":"广东省;深圳市;南山区;粤海街道",)"
          R"("detailAddress":"科技园 1 号, \"A\" 座","consignee":"张三😀","phone":"13800000000",)"
          R"("upstreamOrderNo":"ERP-FMT-)" +
          std::to_string(i) + "\"}\n";
    }
    std::filesystem::path file = dir.write("orders.ndjson", lines);
    CliRun created = run({"order", "create", "--batch", file.string()});
    // A fatal assertion needs a function that returns void, and it leaves only this helper: the
    // calling test runs on after a failure here.
    ASSERT_EQ(created.exit_code, 0) << describe(created);
  }
};

using mibu::testing::lines_of;

TEST(E2eOutputFormats, EveryFormatStreamsAllPagesWithOneHeader) {
  FormatBench bench;
  bench.create_orders(5);
  // Five orders at two a page make pages of 2, 2 and 1, so a format that starts afresh on each
  // page shows up.
  const std::vector<std::string> paging = {"order", "list", "--all", "--page-size", "2"};
  CliRun json = bench.run(paging);
  ASSERT_EQ(json.exit_code, 0) << describe(json);
  // With --all and no format option the output is one JSON record per line, unlike the plain list
  // in the round-trip test, which is parsed as a single document.
  std::vector<std::string> records = lines_of(json.out);
  ASSERT_EQ(records.size(), 5u);
  // The numbers are kept in the order the list gave them, so the rows below are compared by
  // position without assuming how the gateway sorts.
  std::vector<std::string> numbers;
  for (const std::string& record : records) {
    numbers.push_back(json_of(record)["upstreamOrderNo"].get<std::string>());
  }

  struct Case {
    std::vector<std::string> options;
    std::string header;  // empty: none
    // CSV rows end in CRLF and the other formats in a bare newline; splitting at the exact ending
    // also checks it.
    std::string row_end;
    std::string first_cell_of_row;  // what precedes each number in its row
  };
  const std::vector<Case> cases = {
      {{"--output", "csv"},
       "upstreamOrderNo,topOrderNumber,reconcileStatus,summary.netPayableAmount,updatedAt",
       "\r\n",
       ""},
      {{"--output", "tsv"}, "", "\n", ""},
      {{"--output", "tsv", "--header", "--columns", "receiver.consignee,upstreamOrderNo"},
       "receiver.consignee\tupstreamOrderNo",
       "\n",
       "张三😀\t"},
      {{"--output", "table", "--columns", "upstreamOrderNo"}, "upstreamOrderNo", "\n", ""},
      {{"--columns", "upstreamOrderNo", "-r"}, "", "\n", ""},
      {{"--output", "ndjson", "--columns", "upstreamOrderNo"}, "", "\n", "{\"upstreamOrderNo\":\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = paging;
    args.insert(args.end(), c.options.begin(), c.options.end());
    CliRun run = bench.run(args);
    ASSERT_EQ(run.exit_code, 0) << describe(run);
    std::vector<std::string> rows = lines_of(run.out, c.row_end);
    if (!c.header.empty()) {
      ASSERT_FALSE(rows.empty());
      // The failure message reads the second option, so a case with a header needs at least two
      // entries in its options.
      EXPECT_EQ(rows.front(), c.header) << c.options[1];
      rows.erase(rows.begin());
    }
    // Only one header was taken off. If it were repeated on each of the three pages, seven rows
    // would be left here instead of five.
    ASSERT_EQ(rows.size(), numbers.size()) << run.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // A search backwards from position 0 can match only at the start, so this tests a prefix and
      // leaves the later cells unchecked. For ndjson the prefix is {"upstreamOrderNo":" followed
      // by the number. With five orders no number is the beginning of another; from ten on,
      // ERP-FMT-1 would also match ERP-FMT-10.
      EXPECT_EQ(rows[i].rfind(c.first_cell_of_row + numbers[i], 0), 0u) << rows[i];
    }
  }
}

TEST(E2eOutputFormats, ABatchPrintsOneRowPerLineAndAGetItsDefaultColumns) {
  FormatBench bench;
  std::filesystem::path file = bench.dir.write(
      "two.ndjson",
      R"({"items":[{"gId":200201,"quantity":"2"}],"receivingId":5000001,"upstreamOrderNo":"ERP-BATCH-1"})"
      "\n"
      R"({"items":[{"gId":200201,"quantity":"1"}],"receivingId":5000001,"upstreamOrderNo":"ERP-BATCH-2"})"
      "\n");
  CliRun batch = bench.run({"order", "create", "--batch", file.string(), "--output", "csv",
                            "--columns", "upstreamOrderNo,ok"});
  ASSERT_EQ(batch.exit_code, 0) << describe(batch);
  // Comparing the whole text pins the column order as given in --columns, the single header and
  // the CRLF after the last row too.
  EXPECT_EQ(batch.out, "upstreamOrderNo,ok\r\nERP-BATCH-1,true\r\nERP-BATCH-2,true\r\n");

  CliRun got = bench.run(
      {"order", "get", "--upstream-order-no", "ERP-BATCH-1", "--output", "tsv", "--header"});
  ASSERT_EQ(got.exit_code, 0) << describe(got);
  std::vector<std::string> rows = lines_of(got.out);
  ASSERT_EQ(rows.size(), 2u) << got.out;
  EXPECT_EQ(rows[0],
            "upstreamOrderNo\ttopOrderNumber\treconcileStatus\tsummary.netPayableAmount\t"
            "updatedAt");
  EXPECT_EQ(rows[1].rfind("ERP-BATCH-1\t", 0), 0u) << rows[1];
  // The amount is the fourth of five columns, so it has a tab on both sides; including them makes
  // 31.00 the whole cell, where 131.00 would not match.
  EXPECT_NE(rows[1].find("\t31.00\t"), std::string::npos) << rows[1];

  // A single string printed bare: the number order prepare settles.
  CliRun prepared = bench.run({"order", "prepare", "--item", "200201:1", "--receiving-id",
                               "5000001", "--upstream-order-no", "ERP-PREPARED-1", "-r"});
  EXPECT_EQ(prepared.exit_code, 0) << describe(prepared);
  // The number is given on the command line, so the exact output is known in advance: no quotes,
  // and one newline.
  EXPECT_EQ(prepared.out, "ERP-PREPARED-1\n");
}

TEST(E2eOutputFormats, BadFormatOptionsAreUsageErrorsThatSayWhy) {
  FormatBench bench;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Only the first line of standard error; a suggestion may follow it, as in the unknown-path
    // check further down.
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"order", "list", "--output", "xml"},
       {},
       "错误 [usage_error]：选项 --output 的取值 'xml' 无效：应为 json、ndjson、tsv、csv、table "
       "之一"},
      {{"order", "list"},
       {{"MIBU_PARTNER_OUTPUT", "yaml"}},
       "错误 [usage_error]：环境变量 MIBU_PARTNER_OUTPUT 的取值 'yaml' 无效：应为 "
       "json、ndjson、tsv、"
       "csv、table 之一"},
      {{"order", "list", "--output", ""},
       {},
       "错误 [usage_error]：选项 --output 的取值 '' 无效：应为 json、ndjson、tsv、csv、table 之一"},
      {{"order", "list", "--columns", "a,,b"},
       {},
       "错误 [usage_error]：--columns 的取值 'a,,b' 无效：每一列应为成员名或以点分隔的路径"},
      {{"order", "list", "-r", "--columns", "a,b"},
       {},
       "错误 [usage_error]：--raw 只能输出一列，而 --columns 选择了 2 列；去掉 "
       "--raw，或只保留一列"},
      {{"order", "list", "--output", "csv", "--ascii"},
       {},
       "错误 [usage_error]：--ascii 只用于 JSON 输出（json、ndjson），不能与 --output csv 同用"},
      {{"order", "list", "--bom"}, {}, "错误 [usage_error]：--bom 只用于 --output csv"},
      {{"order", "create", "--item", "200201:1", "--receiving-id", "5000001", "-r"},
       {},
       "错误 [usage_error]：--raw 只能输出单个字符串或数字，而 order create 的结果是记录"},
      {{"order", "list", "--output", "csv", "--header"},
       {},
       "错误 [usage_error]：--header 只用于 --output tsv（csv 与 table 总有列名行）"},
  };
  for (const Case& c : cases) {
    // A bench per case keeps one case's variables out of the next, and gives the session file
    // check a meaning: an earlier login would have left the file there.
    FormatBench fresh;
    for (const auto& [name, value] : c.env) {
      fresh.env[name] = value;
    }
    CliRun run = fresh.run(c.args);
    EXPECT_EQ(run.exit_code, 2) << describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(lines_of(run.err).front(), c.err);
    // Refused before anything was sent: no session was made.
    EXPECT_FALSE(std::filesystem::exists(fresh.session_file)) << c.err;
  }

  // A path no record has is known only from the answer; it names what the records do have.
  bench.create_orders(1);
  // The path is well formed, so it passes the option check that refuses 'a,,b'; at least one
  // record must exist for the lookup to fail. Standard output stays empty, so the header is not
  // printed ahead of that check.
  CliRun unknown = bench.run({"order", "list", "--output", "csv", "--columns", "receiver.name"});
  EXPECT_EQ(unknown.exit_code, 2) << describe(unknown);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(
      unknown.err,
      "错误 [usage_error]：--columns 中的路径 'receiver.name' 不存在\n"
      "建议：receiver 的成员有：consignee, detailAddress, phone, receivingArea, receivingId\n");
  // The variable set but empty is the default.
  bench.env["MIBU_PARTNER_OUTPUT"] = "";
  CliRun plain = bench.run({"order", "get", "--upstream-order-no", "ERP-FMT-1"});
  EXPECT_EQ(plain.exit_code, 0) << describe(plain);
  EXPECT_EQ(json_of(plain.out)["upstreamOrderNo"], "ERP-FMT-1");
  CliRun raw_object =
      bench.run({"order", "get", "--upstream-order-no", "ERP-FMT-1", "-r", "--json"});
  EXPECT_EQ(raw_object.exit_code, 2) << describe(raw_object);
  // With --json the error on standard error is itself a JSON object, so the message is read from
  // its member rather than from a text line.
  EXPECT_EQ(json_of(raw_object.err)["message"],
            "--raw 只能输出单个字符串或数字，而 order get 的结果是记录");
}

// CSV read back by Python's csv module and --ascii JSON read back by its json module give the
// values of the JSON output.
TEST(E2eOutputRoundTrip, CsvAndAsciiJsonReadBackByPythonEqualTheJson) {
  FormatBench bench;
  bench.create_orders(3);
  const std::vector<std::string> columns = {"upstreamOrderNo", "receiver.consignee",
                                            "receiver.detailAddress", "summary.netPayableAmount",
                                            "fulfillmentOrders"};
  std::string joined;
  for (const std::string& column : columns) {
    joined += (joined.empty() ? "" : ",") + column;
  }
  // The four runs read the same three orders, so nothing may create or change an order between
  // them.
  CliRun json = bench.run({"order", "list", "--columns", joined});
  CliRun csv = bench.run({"order", "list", "--output", "csv", "--bom", "--columns", joined});
  CliRun ascii = bench.run({"order", "list", "--ascii"});
  CliRun plain = bench.run({"order", "list"});
  for (const CliRun* run : {&json, &csv, &ascii, &plain}) {
    ASSERT_EQ(run->exit_code, 0) << describe(*run);
  }
  // The unsigned type matters: where plain char is signed, a byte such as 0xE5 would be negative
  // and pass the comparison.
  for (unsigned char c : ascii.out) {
    ASSERT_LT(c, 0x80) << "--ascii printed a byte beyond ASCII";
  }
  std::filesystem::path csv_file = bench.dir.write("orders.csv", csv.out);
  std::filesystem::path ascii_file = bench.dir.write("orders.json", ascii.out);
  // The utf-8-sig encoding drops the mark that --bom writes; read as plain utf-8, it would stick
  // to the first column's name and the lookup of upstreamOrderNo would fail. An empty newline
  // argument leaves line endings to the csv module.
  std::filesystem::path script = bench.dir.write("read_back.py", R"(import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8-sig") as f:
    rows = list(csv.DictReader(f))
with open(sys.argv[2], encoding="ascii") as f:
    document = json.load(f)
json.dump({"csv": rows, "ascii": document}, sys.stdout, ensure_ascii=False, sort_keys=True)
)");
  mibu::testing::starting_a_program();
  CliRun python = mibu::testing::run_executable(
      "/usr/bin/python3", {script.string(), csv_file.string(), ascii_file.string()}, {});
  ASSERT_EQ(python.exit_code, 0) << describe(python);
  Json read_back = json_of(python.out);

  // --ascii: the same document as the JSON output.
  EXPECT_EQ(read_back["ascii"], json_of(plain.out));

  // CSV: every cell is the JSON value's text (strings as they are, nested values compact JSON).
  Json chosen = json_of(json.out);
  ASSERT_EQ(chosen.size(), 3u);
  ASSERT_EQ(read_back["csv"].size(), chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    for (const std::string& column : columns) {
      // With --columns a record is flat: the dotted path, such as receiver.consignee, is itself
      // the member name, as it is in the CSV header.
      const Json& value = chosen[i][column];
      // The CSV reader returns text for each cell, so the JSON side is turned into text too.
      // Dumping a string would add quotes and escapes, hence the separate branch.
      std::string expected = value.is_string() ? value.get<std::string>() : value.dump();
      EXPECT_EQ(read_back["csv"][i][column], expected) << column;
    }
  }
  // The loop compares two outputs of the same program, which could agree on a wrong value; this
  // ties one cell to the address that was sent.
  EXPECT_EQ(read_back["csv"][0]["receiver.detailAddress"], "科技园 1 号, \"A\" 座");
}

}  // namespace
}  // namespace mibu::e2e

#endif
