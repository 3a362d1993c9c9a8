// A batch of orders against the sandbox: every line once, in input order, again without
// duplicates, bad lines as error lines, and an interrupted run completed by running it again.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/text.hpp"
#include "support/e2e_support.hpp"

namespace mibu::e2e {
namespace {

std::string order_line(const std::string& number, int quantity = 1) {
  return R"({"items":[{"gId":200201,"quantity":")" + std::to_string(quantity) +
         R"("}],"receivingId":5000001,"upstreamOrderNo":")" + number + R"("})";
}

std::string numbered_lines(const std::string& prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += order_line(prefix + std::to_string(10000 + i)) + "\n";
  }
  return text;
}

using mibu::testing::lines_of;

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  for (const std::string& line : lines_of(text)) {
    lines.push_back(json_of(line));
  }
  return lines;
}

// The account's orders, counted through the list of every page.
std::size_t order_count(E2eBench& bench) {
  CliRun listed = bench.run({"order", "list", "--all", "--page-size", "100"});
  EXPECT_EQ(listed.exit_code, 0) << describe(listed);
  return json_lines(listed.out).size();
}

// The built binary with the bench's environment, its standard output and error into files,
// stopped with SIGINT once `lines` lines are out; its exit code (-1 when it did not exit).
int interrupted_run(E2eBench& bench, std::vector<std::string> words,
                    const std::filesystem::path& out, const std::filesystem::path& err,
                    std::size_t lines) {
  mibu::testing::starting_a_program();
  std::vector<std::string> strings = {"MIBU_PARTNER_PASSWORD=" + std::string(kPassword)};
  for (const auto& [name, value] : bench.env) {
    strings.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& text : strings) {
    envp.push_back(text.data());
  }
  envp.push_back(nullptr);
  words.insert(words.begin(), MIBU_BINARY_PATH);
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "cannot open " << out << " or " << err;
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_DFL);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(out_fd);
  ::close(err_fd);
  while (lines_of(mibu::testing::read_file(out)).size() < lines) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class BatchBench : public E2eBench {
 public:
  BatchBench(mibu::sandbox::SandboxSettings settings = mibu::sandbox::testing::default_settings(),
             bool real_time = false)
      : E2eBench(std::move(settings), real_time) {
    env["MIBU_PARTNER_PASSWORD"] = kPassword;
  }
};

TEST(E2eBatch, EveryLineOnceInInputOrderAndAgainWithoutAnyNewOrder) {
  BatchBench bench;
  const std::size_t before = order_count(bench);
  const int count = 64;
  const std::filesystem::path file =
      bench.dir.write("day.ndjson", numbered_lines("ERP-DAY-", count));

  CliRun first = bench.run({"order", "create", "--batch", file.string(), "--parallel", "8"});
  ASSERT_EQ(first.exit_code, 0) << describe(first);
  EXPECT_EQ(first.err, "");
  std::vector<Json> created = json_lines(first.out);
  ASSERT_EQ(created.size(), static_cast<std::size_t>(count)) << first.out;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(created[i].value("line", 0), i + 1);
    EXPECT_EQ(created[i].value("upstreamOrderNo", ""), "ERP-DAY-" + std::to_string(10001 + i));
    EXPECT_EQ(created[i].value("ok", false), true);
    EXPECT_FALSE(created[i].value("tradeOrderKey", "").empty());
  }
  EXPECT_EQ(order_count(bench), before + count);

  // The same file again: every line answered with the order it already made, none made twice.
  CliRun again = bench.run({"order", "create", "--batch", file.string(), "--parallel", "8"});
  ASSERT_EQ(again.exit_code, 0) << describe(again);
  std::vector<Json> existing = json_lines(again.out);
  ASSERT_EQ(existing.size(), created.size());
  for (std::size_t i = 0; i < created.size(); ++i) {
    EXPECT_EQ(existing[i], created[i]) << i;
  }
  EXPECT_EQ(order_count(bench), before + count);

  // --check-existing tells them apart: every line of the file was there, one line added is new,
  // and a line whose number is taken by a different order is still refused by the gateway.
  const std::filesystem::path more = bench.dir.write(
      "more.ndjson", numbered_lines("ERP-DAY-", count) + order_line("ERP-DAY-NEW-0001") + "\n" +
                         order_line("ERP-DAY-10001", 2) + "\n");
  CliRun checked = bench.run(
      {"order", "create", "--batch", more.string(), "--parallel", "8", "--check-existing"});
  EXPECT_EQ(checked.exit_code, 1) << describe(checked);
  std::vector<Json> told = json_lines(checked.out);
  ASSERT_EQ(told.size(), created.size() + 2);
  for (std::size_t i = 0; i < created.size(); ++i) {
    Json expected = created[i];
    expected["existing"] = true;
    EXPECT_EQ(told[i], expected) << i;
  }
  EXPECT_EQ(told[count].value("existing", true), false) << told[count].dump();
  EXPECT_EQ(told[count].value("ok", false), true);
  EXPECT_EQ(told[count + 1].value("ok", true), false) << told[count + 1].dump();
  EXPECT_FALSE(told[count + 1].contains("existing"));
  EXPECT_EQ(order_count(bench), before + count + 1);
}

TEST(E2eBatch, BadLinesAreErrorLinesAndTheWorstLineDecidesTheExitCode) {
  BatchBench bench;
  // A number already used for another order: the gateway's conflict (exit code 1).
  CliRun taken = bench.run({"order", "create", "--item", "200201:7", "--receiving-id", "5000001",
                            "--upstream-order-no", "ERP-TAKEN-0001"});
  ASSERT_EQ(taken.exit_code, 0) << describe(taken);
  struct Case {
    const char* name;
    std::vector<std::string> lines;   // "" is a blank line, which is skipped
    std::vector<std::string> errors;  // per printed line: its error code, "" when ok
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"all good, blank lines skipped",
       {order_line("ERP-GOOD-0001"), "", order_line("ERP-GOOD-0002"), "  "},
       {"", ""},
       0},
      {"not JSON, no number, an invalid order",
       {order_line("ERP-MIX-0001"), "{not json", R"({"items":[{"gId":200201,"quantity":"1"}]})",
        R"({"items":[],"upstreamOrderNo":"ERP-MIX-0002"})", order_line("ERP-MIX-0003")},
       {"", "invalid_order_json", "missing_upstream_order_no", "missing_items", ""},
       2},
      {"a gateway refusal is worse than an invalid line",
       {"[1]", order_line("ERP-TAKEN-0001", 3), order_line("ERP-MIX-0004")},
       {"invalid_order_json", "IDEMPOTENCY_CONFLICT", ""},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& line : c.lines) {
      text += line + "\n";
    }
    CliRun run = bench.run({"--json", "order", "create", "--batch", "-", "--parallel", "3"}, text);
    EXPECT_EQ(run.exit_code, c.exit_code) << describe(run);
    std::vector<Json> printed = json_lines(run.out);
    ASSERT_EQ(printed.size(), c.errors.size()) << run.out;
    std::vector<int> line_numbers;
    for (std::size_t i = 0; i < printed.size(); ++i) {
      SCOPED_TRACE(i);
      line_numbers.push_back(printed[i].value("line", 0));
      EXPECT_EQ(printed[i].value("ok", true), c.errors[i].empty()) << printed[i].dump();
      if (!c.errors[i].empty()) {
        const Json& error = printed[i]["error"];
        EXPECT_EQ(error.value("error", ""), c.errors[i]);
        EXPECT_EQ(error.value("ok", true), false);
        EXPECT_TRUE(error.contains("exit_code") && error.contains("message")) << error.dump();
      }
    }
    EXPECT_TRUE(std::is_sorted(line_numbers.begin(), line_numbers.end()));
    if (c.exit_code == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(json_of(run.err).value("error", ""), "batch_lines_failed") << run.err;
      EXPECT_EQ(json_of(run.err).value("exit_code", 0), c.exit_code) << run.err;
    }
  }
  // The conflict line names its number, as the error of a single order create does.
  CliRun conflict =
      bench.run({"order", "create", "--batch", "-"}, order_line("ERP-TAKEN-0001", 3) + "\n");
  EXPECT_EQ(json_lines(conflict.out).at(0)["error"].value("upstreamOrderNo", ""), "ERP-TAKEN-0001");
}

TEST(E2eBatch, PrepareFillsOnlyTheMissingNumbersAndKeepsEveryOtherLine) {
  BatchBench bench;
  const std::string kept = R"({ "items": [{"gId": 200201, "quantity": "2"}], )"
                           R"("upstreamOrderNo": "ERP-KEPT-0001" })";
  const std::string missing = R"({"items":[{"gId":300101,"quantity":"1.5"}],"remark":"r"})";
  const std::string blank_number = R"({"items":[{"gId":200201,"quantity":"1"}],)"
                                   R"("upstreamOrderNo":"  "})";
  const std::filesystem::path file =
      bench.dir.write("raw.ndjson", kept + "\n" + missing + "\n\n" + blank_number + "\n");

  CliRun prepared = bench.run({"order", "prepare", "--batch", file.string()});
  ASSERT_EQ(prepared.exit_code, 0) << describe(prepared);
  std::vector<std::string> lines = lines_of(prepared.out);
  ASSERT_EQ(lines.size(), 4u) << prepared.out;
  EXPECT_EQ(lines[0], kept);
  EXPECT_EQ(lines[2], "");
  Json filled = json_of(lines[1]);
  EXPECT_EQ(filled["items"], json_of(missing)["items"]);
  EXPECT_EQ(filled.value("remark", ""), "r");
  EXPECT_EQ(filled.value("upstreamOrderNo", "").rfind("PARTNER-", 0), 0u) << lines[1];
  std::string generated = json_of(lines[3]).value("upstreamOrderNo", "");
  EXPECT_EQ(generated.size(), filled.value("upstreamOrderNo", "").size()) << lines[3];
  EXPECT_NE(generated, filled.value("upstreamOrderNo", ""));

  // What prepare printed is a batch that order create takes as it is.
  CliRun created = bench.run({"order", "create", "--batch", "-"}, prepared.out);
  ASSERT_EQ(created.exit_code, 0) << describe(created);
  std::vector<Json> results = json_lines(created.out);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].value("upstreamOrderNo", ""), filled.value("upstreamOrderNo", ""));
  EXPECT_EQ(results[2].value("line", 0), 4);

  // An invalid line is passed through where it was, and the run names it.
  CliRun bad = bench.run({"order", "prepare", "--batch", "-"}, missing + "\nnot json\n" + kept);
  EXPECT_EQ(bad.exit_code, 2) << describe(bad);
  lines = lines_of(bad.out);
  ASSERT_EQ(lines.size(), 3u) << bad.out;
  EXPECT_EQ(lines[1], "not json");
  EXPECT_EQ(lines[2], kept);
  EXPECT_NE(bad.err.find("[invalid_order_json]：第 2 行："), std::string::npos) << bad.err;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(E2eBatch, TheWorkersLogInOnceAndReLogInOnceAfterTheTokenIsRevoked) {
  BatchBench bench;
  const std::filesystem::path file =
      bench.dir.write("day.ndjson", numbered_lines("ERP-LOGIN-", 24));
  // No session yet: one worker logs in, the seven others wait for its session.
  CliRun first =
      bench.run({"--verbose", "order", "create", "--batch", file.string(), "--parallel", "8"});
  ASSERT_EQ(first.exit_code, 0) << describe(first);
  EXPECT_EQ(occurrences(first.err, "会话：没有可用的缓存会话，以账号"), 1u) << first.err;
  EXPECT_EQ(occurrences(first.err, "/open/v1/orders\n"), 24u) << first.err;

  // The cached token revoked behind the program's back (a logout from a copy of the session
  // file): every worker is refused, one logs in again, the others take its session.
  const std::filesystem::path copy = bench.dir / "copy.json";
  std::filesystem::copy_file(bench.session_file, copy);
  CliRun logout = bench.run({"--session-file", copy.string(), "auth", "logout"});
  ASSERT_EQ(logout.exit_code, 0) << describe(logout);
  CliRun again =
      bench.run({"--verbose", "order", "create", "--batch", file.string(), "--parallel", "8"});
  ASSERT_EQ(again.exit_code, 0) << describe(again);
  EXPECT_EQ(occurrences(again.err, "，重新登录后重试一次，以账号"), 1u) << again.err;
  EXPECT_EQ(occurrences(again.err, "已由并行的请求重新登录替换"),
            occurrences(again.err, "网关拒绝") - 1)
      << again.err;
  EXPECT_EQ(json_lines(again.out), json_lines(first.out));
}

TEST(E2eBatch, BatchOptionsThatDoNotFitAreUsageErrors) {
  BatchBench bench;
  const std::vector<std::vector<std::string>> refused = {
      {"order", "create", "--batch", "-", "--parallel", "0"},
      {"order", "create", "--batch", "-", "--parallel", "33"},
      {"order", "create", "--parallel", "4", "--item", "200201:1"},
      {"order", "create", "--batch", "-", "--item", "200201:1"},
      {"order", "create", "--batch", "-", "--upstream-order-no", "ERP-0000-0001"},
      // The workers' lines would not pass through the write road's dry run.
      {"order", "create", "--batch", "-", "--dry-run"},
      {"order", "create", "--check-existing", "--item", "200201:1", "--receiving-id", "5000001"},
      {"order", "prepare", "--batch", "-", "--file", "order.json"},
      {"order", "prepare", "--batch", "-", "--parallel", "2"},
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args.back());
    CliRun run = bench.run(args, order_line("ERP-NEVER-0001") + "\n");
    EXPECT_EQ(run.exit_code, 2) << describe(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("错误 [usage_error]", 0), 0u) << run.err;
  }
  CliRun missing = bench.run({"order", "create", "--batch", (bench.dir / "none.ndjson").string()});
  EXPECT_EQ(missing.exit_code, 2) << describe(missing);
  EXPECT_NE(missing.err.find("[batch_file_read_failed]"), std::string::npos) << missing.err;
}

// The built program, interrupted half-way through its batch: the lines it printed are a prefix
// of the input in order, and the same file run again leaves exactly one order per line.
TEST(E2eBatchProcess, AnInterruptedBatchRunAgainMakesEveryOrderExactlyOnce) {
  mibu::sandbox::SandboxSettings settings = mibu::sandbox::testing::default_settings();
  settings.latency_ms = 30;
  BatchBench bench(std::move(settings));
  const std::size_t before = order_count(bench);
  const int count = 80;
  const std::filesystem::path file =
      bench.dir.write("day.ndjson", numbered_lines("ERP-CUT-", count));
  const std::filesystem::path out = bench.dir / "first.ndjson";
  const std::filesystem::path err = bench.dir / "first.err";

  // Half-way: once ten lines are out (the run takes a good second with the sandbox's latency).
  const int exit_code = interrupted_run(
      bench, {"order", "create", "--batch", file.string(), "--parallel", "4"}, out, err, 10);
  EXPECT_EQ(exit_code, 5);
  EXPECT_NE(mibu::testing::read_file(err).find("batch_interrupted"), std::string::npos)
      << mibu::testing::read_file(err);
  std::vector<Json> printed = json_lines(mibu::testing::read_file(out));
  ASSERT_GE(printed.size(), 10u);
  ASSERT_LT(printed.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < printed.size(); ++i) {
    EXPECT_EQ(printed[i].value("line", 0u), i + 1);
    if (!printed[i].value("ok", false)) {
      // Only a request cut short in flight fails, and it says so with its key.
      EXPECT_EQ(printed[i]["error"].value("uncertain", false), true) << printed[i].dump();
      EXPECT_EQ(printed[i]["error"].value("upstreamOrderNo", ""),
                printed[i].value("upstreamOrderNo", "?"));
    }
  }
  EXPECT_LT(order_count(bench), before + count);

  CliRun again =
      bench.run_process({"order", "create", "--batch", file.string(), "--parallel", "4"});
  ASSERT_EQ(again.exit_code, 0) << describe(again);
  std::vector<Json> all = json_lines(again.out);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i].value("ok", false)) {
      EXPECT_EQ(all[i], printed[i]) << i;
    }
  }
  EXPECT_EQ(order_count(bench), before + count);
}

// Standard output that takes nothing (/dev/full): the run stops with the write's error, and the
// same file run again still makes one order per line.
TEST(E2eBatchProcess, AnOutputThatFailsStopsTheRunAndRunningItAgainCompletesIt) {
  BatchBench bench;
  const std::size_t before = order_count(bench);
  const int count = 40;
  const std::filesystem::path file =
      bench.dir.write("day.ndjson", numbered_lines("ERP-FULL-", count));
  std::map<std::string, std::string> env = bench.env;
  env["PATH"] = "/usr/bin:/bin";
  mibu::testing::starting_a_program();
  CliRun full = mibu::testing::run_executable(
      "/bin/sh",
      {"-c", "exec \"" + std::string(MIBU_BINARY_PATH) + "\" order create --batch " +
                 shell_quoted(file.string()) + " --parallel 4 > /dev/full"},
      env);
  EXPECT_EQ(full.exit_code, 5) << describe(full);
  EXPECT_NE(full.err.find("[stdout_write_failed]"), std::string::npos) << describe(full);
  EXPECT_LT(order_count(bench), before + count);

  CliRun again = bench.run_process({"order", "create", "--batch", file.string()});
  ASSERT_EQ(again.exit_code, 0) << describe(again);
  EXPECT_EQ(json_lines(again.out).size(), static_cast<std::size_t>(count));
  EXPECT_EQ(order_count(bench), before + count);
}

// A gateway that drops every fifth connection, fails every seventh request and allows twenty
// requests a second: with --retry every line of a batch of 500 is made exactly once, a second run
// makes nothing new, and a run cut short by SIGINT is completed by running the file again.
mibu::sandbox::SandboxSettings faulty_settings() {
  mibu::sandbox::SandboxSettings settings = mibu::sandbox::testing::default_settings();
  settings.drop_every = 5;
  settings.fail_every = 7;
  settings.rate_limit = 20;
  return settings;
}

constexpr int kFaultyLines = 500;

// The account's orders through the faulty gateway (its pages retried too), by the built program.
std::size_t faulty_order_count(E2eBench& bench) {
  CliRun listed =
      bench.run_process({"--retry", "8", "order", "list", "--all", "--page-size", "100"});
  EXPECT_EQ(listed.exit_code, 0) << describe(listed);
  return json_lines(listed.out).size();
}

// Every line printed once, in input order, and every one made: line number to (number, order).
std::map<std::string, std::string> check_every_line_once(const std::string& out) {
  std::vector<Json> printed = json_lines(out);
  EXPECT_EQ(printed.size(), static_cast<std::size_t>(kFaultyLines));
  std::map<std::string, std::string> orders;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(printed[i].value("line", 0u), i + 1);
    EXPECT_EQ(printed[i].value("ok", false), true) << printed[i].dump();
    orders[printed[i].value("upstreamOrderNo", "")] = printed[i].value("tradeOrderKey", "");
  }
  EXPECT_EQ(orders.size(), printed.size());
  return orders;
}

TEST(E2eBatchFaultsProcess, EveryLineMadeOnceThroughDropsFailuresAndTheRateLimitAndAgainNothing) {
  BatchBench bench(faulty_settings(), true);
  const std::size_t before = faulty_order_count(bench);
  const std::filesystem::path file =
      bench.dir.write("day.ndjson", numbered_lines("ERP-FLT-", kFaultyLines));
  // --verbose too: the workers' notes must not disturb the lines on standard output.
  const std::vector<std::string> args = {"--retry", "8",           "--verbose",  "order", "create",
                                         "--batch", file.string(), "--parallel", "8"};
  CliRun first = bench.run_process(args);
  ASSERT_EQ(first.exit_code, 0) << first.err.substr(
      first.err.size() > 2000 ? first.err.size() - 2000 : 0);
  EXPECT_NE(first.err.find("重试："), std::string::npos);  // the faults were there
  std::map<std::string, std::string> made = check_every_line_once(first.out);
  EXPECT_EQ(faulty_order_count(bench), before + kFaultyLines);

  // Again, asking which lines were there: all of them, each with the order it made.
  std::vector<std::string> checked = args;
  checked.push_back("--check-existing");
  CliRun again = bench.run_process(checked);
  ASSERT_EQ(again.exit_code, 0);
  EXPECT_EQ(check_every_line_once(again.out), made);  // the same order for every line
  for (const Json& line : json_lines(again.out)) {
    EXPECT_EQ(line.value("existing", false), true) << line.dump();
  }
  EXPECT_EQ(faulty_order_count(bench), before + kFaultyLines);
}

TEST(E2eBatchFaultsInterruptedProcess, ARunCutShortAndRunAgainMakesEveryOrderExactlyOnce) {
  BatchBench bench(faulty_settings(), true);
  const std::size_t before = faulty_order_count(bench);
  const std::filesystem::path file =
      bench.dir.write("day.ndjson", numbered_lines("ERP-FLI-", kFaultyLines));
  const std::vector<std::string> args = {"--retry", "8",           "order",      "create",
                                         "--batch", file.string(), "--parallel", "8"};
  const int cut = interrupted_run(bench, args, bench.dir / "first.ndjson", bench.dir / "first.err",
                                  kFaultyLines / 2);
  EXPECT_EQ(cut, 5) << mibu::testing::read_file(bench.dir / "first.err");
  EXPECT_LT(faulty_order_count(bench), before + kFaultyLines);

  CliRun again = bench.run_process(args);
  ASSERT_EQ(again.exit_code, 0) << describe(again);
  check_every_line_once(again.out);
  EXPECT_EQ(faulty_order_count(bench), before + kFaultyLines);
}

}  // namespace
}  // namespace mibu::e2e

#endif  // MIBU_SANDBOX_BINARY_PATH
