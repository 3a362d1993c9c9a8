#include "orders/order_batch.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <mutex>
#include <new>
#include <ostream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "auth/token_resolution.hpp"
#include "core/interrupt.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gateway/gateway_call.hpp"
#include "orders/trade_order.hpp"

namespace mibu {

namespace {

// Lines read ahead of the first line not yet printed, per worker: enough to keep every worker
// busy while a slow line holds the output back, and a bound on memory however long the file.
constexpr std::size_t kWindowPerWorker = 4;

// The lines of the batch file, or of standard input for "-".
class BatchLines {
 public:
  static Result<std::unique_ptr<BatchLines>> open(const std::filesystem::path& path,
                                                  std::istream& standard_input) {
    auto lines = std::make_unique<BatchLines>();
    if (path == "-") {
      lines->in_ = &standard_input;
      return lines;
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
      return read_failed(path, "这是一个目录");
    }
    lines->file_.open(path, std::ios::binary);
    if (!lines->file_) {
      return read_failed(path, "无法打开文件");
    }
    lines->path_ = path;
    lines->in_ = &lines->file_;
    return lines;
  }

  // The next line without its line end; false at the end of the input.
  bool next(std::string& line) {
    if (!std::getline(*in_, line)) {
      return false;
    }
    ++number_;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    return true;
  }

  std::uint64_t number() const { return number_; }

  // A read that failed before the end (not the end itself).
  Status finished() const {
    if (in_->bad()) {
      return read_failed(path_, "读取第 " + std::to_string(number_ + 1) + " 行时出错");
    }
    return {};
  }

 private:
  static CliError read_failed(const std::optional<std::filesystem::path>& path,
                              const std::string& reason) {
    if (!path) {
      return CliError::invalid("stdin_read_failed", "读取标准输入失败：" + reason);
    }
    return CliError::invalid("batch_file_read_failed",
                             concat({"读取批量下单文件 ", path_to_utf8(*path), " 失败：", reason}));
  }

  std::ifstream file_;
  std::istream* in_ = nullptr;
  std::optional<std::filesystem::path> path_;
  std::uint64_t number_ = 0;
};

bool is_blank(std::string_view line) {
  return trim(line).empty();
}

CliError missing_number() {
  return CliError::invalid(
      "missing_upstream_order_no",
      "批量下单的每一行都必须带 upstreamOrderNo，重复运行同一文件才不会重复下单"
      "（可先用 order prepare --batch 补齐）");
}

// The order of one line, validated and with its number settled; whether the line carried the
// number itself.
struct LineOrder {
  CreateOrderRequest request;
  bool had_number = false;
};

Result<LineOrder> line_order(std::string text, Host& host, bool number_required) {
  MIBU_TRY(CreateOrderRequest request, parse_order_document(std::move(text)));
  bool had_number = request.upstreamOrderNo && !is_blank(*request.upstreamOrderNo);
  if (number_required && !had_number) {
    return missing_number();
  }
  MIBU_TRY_STATUS(validate_order_request(request, host.clock, host.random));
  return LineOrder{std::move(request), had_number};
}

OrderedJson line_head(std::uint64_t line, const std::optional<std::string>& number) {
  OrderedJson doc = OrderedJson::object();
  doc["line"] = line;
  doc["upstreamOrderNo"] = or_null(number);
  return doc;
}

OrderedJson created_line(std::uint64_t line, const std::string& number, const TradeOrder& order,
                         std::optional<bool> existing) {
  OrderedJson doc = line_head(line, number);
  doc["ok"] = true;
  if (existing) {
    doc["existing"] = *existing;
  }
  OrderedJson identity = trade_order_identity(order);
  for (auto& member : identity.items()) {
    if (member.key() != "upstreamOrderNo") {  // the line's own, given first
      doc[member.key()] = std::move(member.value());
    }
  }
  return doc;
}

OrderedJson failed_line(std::uint64_t line, const std::optional<std::string>& number,
                        const CliError& error) {
  OrderedJson doc = line_head(line, number);
  doc["ok"] = false;
  doc["error"] = error_json(error);
  return doc;
}

// What became of one line: the JSON line to print, and its error when it failed.
struct LineResult {
  std::uint64_t line = 0;
  bool started = true;  // false: an interrupt came before the line was taken up
  OrderedJson printed;
  std::optional<CliError> error;
  std::string notes;  // the worker's --verbose notes of this line, printed with it
};

// --check-existing: whether the gateway has an order under the number already (one being
// processed counts), looked up just before the line is sent. Any other failure of the look-up
// fails the line; nothing has been written then.
Result<bool> order_exists(GatewayContext& ctx, const std::string& number) {
  Result<JsonValue> found = call_authenticated(
      ctx, {HttpMethod::Get,
            "/open/v1/orders/detail?upstreamOrderNo=" + encode_query_value(number) +
                "&includeItems=false",
            std::nullopt, false});
  if (found) {
    return !found->is_null();
  }
  const CliError& error = found.error().innermost();
  if (error.kind() == ErrorKind::Gateway &&
      (error.code() == "NOT_FOUND" || error.code() == "ORDER_IN_PROGRESS")) {
    return error.code() == "ORDER_IN_PROGRESS";
  }
  return std::move(found).error();
}

LineResult create_line(GatewayContext& ctx, std::uint64_t line, std::string text,
                       bool check_existing) {
  auto order = line_order(std::move(text), ctx.host, true);
  if (!order) {
    return {line, true, failed_line(line, std::nullopt, order.error()), order.error(), {}};
  }
  const std::string number = *order->request.upstreamOrderNo;
  std::optional<bool> existing;
  if (check_existing) {
    Result<bool> exists = order_exists(ctx, number);
    if (!exists) {
      return {line, true, failed_line(line, number, exists.error()), exists.error(), {}};
    }
    existing = *exists;
  }
  // An order that is there already is sent all the same: the gateway answers with it when the
  // line is the same order, and refuses a different order under a number already taken.
  std::optional<OrderedJson> created;
  Status written = write_authenticated_as(
      ctx, {HttpMethod::Post, "/open/v1/orders", order_wire_body(order->request), true},
      {WriteKey::Name::UpstreamOrderNo, number}, trade_order_reader(),
      [&](const TradeOrder& trade_order) -> Status {
        created = created_line(line, number, trade_order, existing);
        return {};
      });
  if (!written) {
    return {line, true, failed_line(line, number, written.error()), written.error(), {}};
  }
  return {line, true, std::move(*created), std::nullopt, {}};
}

// The lines between the reader, which also prints, and the workers: work taken in input order,
// results handed back in input order, at most `window` lines between the first not yet printed
// and the last read. Every line handed out comes back, as not started when it was taken after
// stop() or an interrupt.
class BatchQueue {
 public:
  explicit BatchQueue(std::size_t window) : window_(window) {}

  struct Work {
    std::uint64_t seq = 0;
    std::uint64_t line = 0;
    std::string text;
    bool start = true;
  };

  bool has_room() {
    std::lock_guard lock(mutex_);
    return next_seq_ - next_print_ < window_;
  }

  void push(std::uint64_t line, std::string text) {
    std::lock_guard lock(mutex_);
    work_.push_back({next_seq_++, line, std::move(text), true});
    work_ready_.notify_one();
  }

  // No more lines come.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    work_ready_.notify_all();
  }

  // No line starts from now on; the lines in flight finish.
  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // A worker: the next line, or nothing once the queue is closed and empty.
  std::optional<Work> take() {
    std::unique_lock lock(mutex_);
    work_ready_.wait(lock, [&] { return closed_ || !work_.empty(); });
    if (work_.empty()) {
      return std::nullopt;
    }
    stopping_ = stopping_ || interrupt_requested();
    Work work = std::move(work_.front());
    work_.pop_front();
    work.start = !stopping_;
    return work;
  }

  void finish(std::uint64_t seq, LineResult result) {
    std::lock_guard lock(mutex_);
    done_.emplace(seq, std::move(result));
    result_ready_.notify_all();
  }

  // The next result in input order: waiting for it when `wait` is set (and a line is out),
  // otherwise only when it is there already.
  std::optional<LineResult> next(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) {
      result_ready_.wait(lock,
                         [&] { return next_print_ == next_seq_ || done_.count(next_print_) > 0; });
    }
    auto found = done_.find(next_print_);
    if (found == done_.end()) {
      return std::nullopt;
    }
    LineResult result = std::move(found->second);
    done_.erase(found);
    ++next_print_;
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable result_ready_;
  std::deque<Work> work_;
  std::map<std::uint64_t, LineResult> done_;
  std::size_t window_;
  std::uint64_t next_seq_ = 0;
  std::uint64_t next_print_ = 0;
  bool closed_ = false;
  bool stopping_ = false;
};

// The exit code of the run: the worst line's kind, or an interrupt's.
Status batch_outcome(std::optional<CliError> worst, std::uint64_t failed,
                     std::optional<std::uint64_t> unstarted_from) {
  if (unstarted_from) {
    return CliError::transport(
        "batch_interrupted",
        "批量下单被中断：从第 " + std::to_string(*unstarted_from) +
            " 行起未提交；用同一文件重新运行即可补齐其余订单（已创建的订单不会重复创建）",
        std::nullopt, false);
  }
  if (!worst) {
    return {};
  }
  std::string message = "批量下单有 " + std::to_string(failed) +
                        " 行失败（见标准输出中 ok 为 false 的行）；修正后用同一文件重新运行，"
                        "已成功的行不会重复下单";
  const std::string code = "batch_lines_failed";
  switch (worst->innermost().kind()) {
    case ErrorKind::Auth:
      return CliError::auth(code, message);
    case ErrorKind::Forbidden:
      return CliError::forbidden(code, message);
    case ErrorKind::Gateway:
    case ErrorKind::Storage:
      return CliError::gateway(code, message);
    case ErrorKind::Invalid:
      return CliError::invalid(code, message);
    default:
      return CliError::transport(code, message, std::nullopt, false);
  }
}

// The progress line at a terminal: rewritten in place, at most five times a second, and once
// more at the end.
class Progress {
 public:
  Progress(bool shown, std::ostream& err, std::mutex& err_mutex, const Clock& clock)
      : shown_(shown), err_(err), err_mutex_(err_mutex), clock_(clock) {}

  void line_done(bool ok) {
    ++(ok ? succeeded_ : failed_);
    std::int64_t now = clock_.now_unix_ms();
    if (shown_ && now - shown_at_ >= 200) {
      shown_at_ = now;
      show("");
    }
  }

  void end() {
    if (shown_ && succeeded_ + failed_ > 0) {
      show("\n");
    }
  }

 private:
  void show(const char* end) {
    std::lock_guard lock(err_mutex_);
    err_ << "\r批量下单：已完成 " << succeeded_ + failed_ << " 行（成功 " << succeeded_ << "，失败 "
         << failed_ << "）" << end << std::flush;
  }

  bool shown_;
  std::ostream& err_;
  std::mutex& err_mutex_;
  const Clock& clock_;
  std::uint64_t succeeded_ = 0;
  std::uint64_t failed_ = 0;
  std::int64_t shown_at_ = 0;
};

// One worker: its own context and connection, and its --verbose notes kept until its line is
// done, then handed over with the line's result. Only the calling thread writes to the two
// streams: a write to standard error from a worker would also flush standard output, which the
// calling thread is writing at the same time (the streams are tied).
struct Worker {
  std::unique_ptr<GatewayContext> ctx;
  std::ostringstream notes;
  std::thread thread;
};

}  // namespace

std::optional<std::string> batch_options_fault(const CreateOrderArgs& a) {
  if (a.batch && a.dry_run) {
    // The lines would go out from the workers, past the dry run of the write road.
    return "--dry-run 不能与 --batch 同时使用（要离线检查批量文件，请用 order prepare --batch）";
  }
  if (a.parallel && !a.batch) {
    return "--parallel 只能与 --batch 一起使用";
  }
  if (a.check_existing && !a.batch) {
    return "--check-existing 只能与 --batch 一起使用";
  }
  if (a.parallel && (*a.parallel < 1 || *a.parallel > kMaxBatchParallel)) {
    return "--parallel 必须为 1–" + std::to_string(kMaxBatchParallel) + " 之间的整数";
  }
  bool single = a.file || a.from_stdin || !a.items.empty() || a.receiving_id || a.receiving_area ||
                a.detail_address || a.consignee || a.phone || a.remark || a.upstream_order_no;
  if (a.batch && single) {
    return "--batch 的每一行都是完整的订单，不能再与 --file、--stdin、--item、--receiving-id 等"
           "单笔订单选项同时使用";
  }
  return std::nullopt;
}

Result<std::unique_ptr<GatewayContext>> worker_context(const GatewayContext& main) {
  Result<HttpClient> http =
      main.new_http_client ? main.new_http_client() : build_http_client(kMinimumTimeout, nullptr);
  if (!http) {
    return std::move(http).error();
  }
  return main.with_http_client(std::move(http).value());
}

int batch_severity(const CliError& error) {
  const CliError& inner = error.innermost();
  if (inner.uncertain() || inner.kind() == ErrorKind::Transport) {
    return 5;
  }
  switch (inner.kind()) {
    case ErrorKind::Auth:
      return 4;
    case ErrorKind::Forbidden:
      return 3;
    case ErrorKind::Gateway:
    case ErrorKind::Storage:
      return 2;
    default:
      return 1;
  }
}

Status run_order_create_batch(const CreateOrderArgs& args, GatewayContext& ctx, Output& output) {
  MIBU_TRY(auto lines, BatchLines::open(*args.batch, ctx.host.in));
  const std::uint32_t parallel = args.parallel.value_or(kDefaultBatchParallel);

  std::vector<Worker> workers(parallel);
  for (Worker& worker : workers) {
    MIBU_TRY(worker.ctx, worker_context(ctx));
    if (ctx.verbose_log) {
      worker.ctx->verbose_log = &worker.notes;
    }
  }

  std::mutex err_mutex;
  // Standard error untied from standard output while the workers run (and back once they are
  // joined): whatever a worker may still write there (the audit log's one warning) must not
  // flush standard output under the calling thread's hands.
  struct Untied {
    std::ostream& err;
    std::ostream* tie;
    ~Untied() { err.tie(tie); }
  } untied{output.err, output.err.tie(nullptr)};
  BatchQueue queue(parallel * kWindowPerWorker);
  // However this function is left (memory may run out while it prints), no line starts any more
  // and the workers are joined before the queue they use goes away.
  struct JoinOnExit {
    BatchQueue& queue;
    std::vector<Worker>& workers;
    ~JoinOnExit() {
      queue.stop();
      queue.close();
      for (Worker& worker : workers) {
        if (worker.thread.joinable()) {
          worker.thread.join();
        }
      }
    }
  } join_on_exit{queue, workers};
  for (Worker& worker : workers) {
    worker.thread = std::thread([&queue, &worker, check_existing = args.check_existing] {
      while (std::optional<BatchQueue::Work> work = queue.take()) {
        LineResult result{work->line, false, {}, std::nullopt, {}};
        if (work->start) {
          try {
            result = create_line(*worker.ctx, work->line, std::move(work->text), check_existing);
          } catch (const std::bad_alloc&) {
            CliError error = CliError::out_of_memory();
            result = {work->line, true, failed_line(work->line, std::nullopt, error), error, {}};
          }
        }
        if (worker.ctx->verbose_log) {
          result.notes = worker.notes.str();
          worker.notes.str("");
        }
        queue.finish(work->seq, std::move(result));
      }
    });
  }

  Progress progress(ctx.host.stderr_is_terminal, output.err, err_mutex, ctx.host.clock);
  std::optional<CliError> worst;
  std::optional<CliError> unwritable;  // standard output took no more: nothing else is printed
  std::optional<std::uint64_t> unstarted_from;
  std::uint64_t failed = 0;
  auto handle = [&](LineResult result) {
    if (!result.notes.empty()) {
      std::lock_guard lock(err_mutex);
      output.err << result.notes << std::flush;
    }
    if (!result.started) {
      unstarted_from = std::min(unstarted_from.value_or(result.line), result.line);
      return;
    }
    if (unwritable) {
      return;
    }
    if (result.error) {
      ++failed;
      if (!worst || batch_severity(*result.error) > batch_severity(*worst)) {
        worst = result.error;
      }
    }
    if (Status shown = print_json_line(result.printed, output); !shown) {
      unwritable = std::move(shown).error();
      queue.stop();
      return;
    }
    progress.line_done(!result.error);
  };

  std::string text;
  bool input_done = false;
  while (!input_done && !queue.stopping()) {
    if (interrupt_requested()) {
      queue.stop();
      break;
    }
    if (!queue.has_room()) {
      handle(*queue.next(true));
    } else if (!lines->next(text)) {
      input_done = true;
    } else if (!is_blank(text)) {
      queue.push(lines->number(), std::move(text));
    }
    while (std::optional<LineResult> ready = queue.next(false)) {
      handle(std::move(*ready));
    }
  }
  queue.close();
  while (std::optional<LineResult> result = queue.next(true)) {
    handle(std::move(*result));
  }
  for (Worker& worker : workers) {
    worker.thread.join();
  }
  progress.end();
  if (unwritable) {
    return std::move(*unwritable);
  }
  if (!unstarted_from && !input_done) {
    unstarted_from = lines->number() + 1;  // stopped before the next line was read
  }
  if (input_done) {
    MIBU_TRY_STATUS(lines->finished());
  }
  return batch_outcome(std::move(worst), failed, unstarted_from);
}

Status run_order_prepare_batch(const CreateOrderArgs& args, Host& host, Output& output) {
  MIBU_TRY(auto lines, BatchLines::open(*args.batch, host.in));
  std::optional<CliError> first_fault;
  std::string text;
  while (lines->next(text)) {
    std::optional<std::string> filled;
    if (!is_blank(text)) {
      auto order = line_order(text, host, false);
      if (!order) {
        if (!first_fault) {
          first_fault =
              CliError::invalid(order.error().code(), "第 " + std::to_string(lines->number()) +
                                                          " 行：" + order.error().message());
        }
      } else if (!order->had_number) {
        MIBU_TRY(filled, dump_json(order_wire_body(order->request), JsonLayout::Compact));
      }
    }
    MIBU_TRY_STATUS(print_line(filled ? *filled : text, output));
  }
  MIBU_TRY_STATUS(lines->finished());
  if (first_fault) {
    return std::move(*first_fault);
  }
  return {};
}

}  // namespace mibu
