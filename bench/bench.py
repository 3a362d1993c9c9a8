#!/usr/bin/env python3
"""The benchmarks of mibu-partner against the tools a user would reach for instead.

Run through bench/run.sh, which installs the tools and builds the program first. Every
comparison runs both sides in the same session, alternating: hyperfine is called for several
short rounds, each round running both sides (the side that goes first changes every round), and
the medians are taken over all runs of all rounds. Peak memory comes from /usr/bin/time -v.

Results: bench/results/<UTC date and time>.json (every figure) and .md (the tables), and the
table between the markers in bench/README.md.
"""

import argparse
import datetime
import json
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BENCH = Path(__file__).resolve().parent
ROOT = BENCH.parent
WORK = BENCH / "work"
ACCOUNT = "13800000000"
PASSWORD = "bench-password"
GOODS_ID = "100101"
SESSION_GATEWAY = "https://gateway.bench.example"
SESSION_COUNTS = [1, 1000, 10000, 100000]
ORDER_ITEMS = [1000, 10000, 100000]
# A login reads and rewrites the whole session file: this many sessions beside it, in under 1 s.
LOGIN_BESIDE_SESSIONS = 100000
# The document whose reading must stay within 3 times its size in memory.
ORDER_MEMORY_ITEMS = 1000000
ORDER_MEMORY_TARGET = 3.0
ANSWER_MEGABYTES = 20
# The answers whose reading must stay within 3 times their size in memory (benchmark 7).
TYPED_MEGABYTES = 40
TYPED_TARGET = 3.0
# The file the system's trust store is read from (Debian's ca-certificates).
SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"


def log(*parts):
    print("[bench]", *parts, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def load():
    return [round(x, 2) for x in os.getloadavg()]


# ---- Measuring --------------------------------------------------------------------------------

def rounds(commands, rounds_count, runs, warmup, env, shell=False):
    """Runs hyperfine `rounds_count` times over all commands (name -> command line), rotating
    which goes first, and returns name -> {times, user, system} over all runs."""
    names = list(commands)
    out = {n: {"times": [], "user": [], "system": []} for n in names}
    for r in range(rounds_count):
        order = names[r % len(names):] + names[:r % len(names)]
        with tempfile.NamedTemporaryFile(suffix=".json", dir=WORK, delete=False) as f:
            export = f.name
        cmd = ["hyperfine", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
               "--export-json", export]
        cmd += ["--shell", "sh"] if shell else ["-N"]
        for n in order:
            cmd += ["-n", n, commands[n]]
        run(cmd, env=env, stdout=subprocess.DEVNULL)
        with open(export) as f:
            data = json.load(f)
        os.unlink(export)
        for result in data["results"]:
            entry = out[result["command"]]
            entry["times"] += result["times"]
            # hyperfine gives user and system time as means per round.
            entry["user"] += [result["user"]] * len(result["times"])
            entry["system"] += [result["system"]] * len(result["times"])
    summary = {}
    for n in names:
        t = out[n]
        summary[n] = {
            "runs": len(t["times"]),
            "median_s": statistics.median(t["times"]),
            "min_s": min(t["times"]),
            "max_s": max(t["times"]),
            "user_s": statistics.mean(t["user"]),
            "system_s": statistics.mean(t["system"]),
        }
    return summary


def peak_memory_kb(command, env, repeats=3, shell=False):
    """Median of the peak resident set size over a few runs, in KiB."""
    values = []
    for _ in range(repeats):
        argv = ["/usr/bin/time", "-v"] + (["sh", "-c", command] if shell else shlex.split(command))
        p = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           text=True, check=True)
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", p.stderr)
        values.append(int(m.group(1)))
    return statistics.median(values)


# ---- The world the benchmarks need ---------------------------------------------------------

class Servers:
    def __init__(self):
        self.procs = []

    def start(self, argv):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                             start_new_session=True)
        self.procs.append(p)
        line = p.stdout.readline().strip()
        if not line.startswith("http://127.0.0.1:"):
            raise RuntimeError("%s did not report its address: %r" % (argv[0], line))
        return line

    def stop(self):
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def machine(build):
    def first(cmd):
        try:
            return subprocess.run(cmd, capture_output=True, text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            return "?"
    cpu = "?"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem_kb = int(re.search(r"MemTotal:\s+(\d+)", open("/proc/meminfo").read()).group(1))
    os_name = re.search(r'PRETTY_NAME="([^"]*)"', open("/etc/os-release").read()).group(1)
    cache = (build / "CMakeCache.txt").read_text()
    build_type = re.search(r"CMAKE_BUILD_TYPE:STRING=(.*)", cache).group(1)
    flags = re.search(r"CMAKE_CXX_FLAGS_RELEASE:STRING=(.*)", cache).group(1)
    compiler = re.search(r"CMAKE_CXX_COMPILER:(?:FILEPATH|STRING)=(.*)", cache).group(1)
    commit = first(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"])
    dirty = subprocess.run(["git", "-C", str(ROOT), "diff", "--quiet", "HEAD", "--", "src"]).returncode
    return {
        "cpu": cpu,
        "cores": os.cpu_count(),
        "memory_gib": round(mem_kb / 1024 / 1024, 1),
        "os": os_name,
        "kernel": os.uname().release,
        "compiler": first([compiler, "--version"]),
        "build_type": "%s (%s)" % (build_type, flags),
        "curl": first(["curl", "--version"]),
        "jq": first(["jq", "--version"]),
        "hyperfine": first(["hyperfine", "--version"]),
        "commit": commit + ("+uncommitted src changes" if dirty else ""),
    }


# ---- The benchmarks ----------------------------------------------------------------------------

def bench_small_read(ctx, scale):
    """goods detail with a cached session against the sandbox, versus curl with the same
    Authorization header and URL."""
    env = dict(ctx["env"], MIBU_PARTNER_BASE_URL=ctx["sandbox"],
               MIBU_PARTNER_SESSION_FILE=str(ctx["sessions"]))
    url = "%s/open/v1/goods/detail?gId=%s" % (ctx["sandbox"], GOODS_ID)
    ours = "%s goods detail %s" % (ctx["program"], GOODS_ID)
    curl = "curl -s -H %s %s" % (shlex.quote("Authorization: " + ctx["token"]), url)
    # Both fetched the same data: the program prints the answer's data with sorted keys.
    mine = run(shlex.split(ours), env=env, capture_output=True).stdout
    raw = run(shlex.split(curl), capture_output=True).stdout
    theirs = run(["jq", "-S", ".data"], input=raw, capture_output=True).stdout
    if mine != theirs:
        raise RuntimeError("goods detail: the program and curl saw different data")
    # The same pair with SSL_CERT_FILE set to the system's own bundle, as many machines and CI
    # images set it; `env` starts both sides of that pair, so the pair stays fair.
    with_ca = "env SSL_CERT_FILE=%s " % SYSTEM_CA_FILE
    commands = {"mibu-partner": ours, "curl": curl,
                "mibu-partner, SSL_CERT_FILE": with_ca + ours, "curl, SSL_CERT_FILE": with_ca + curl}
    result = rounds(commands, scale(20), 10, 3, env)
    ratio = result["mibu-partner"]["median_s"] / result["curl"]["median_s"]
    ratio_ca = (result["mibu-partner, SSL_CERT_FILE"]["median_s"]
                / result["curl, SSL_CERT_FILE"]["median_s"])
    return {"commands": commands, "results": result, "ratio": ratio, "ratio_ssl_cert_file": ratio_ca,
            "target": 1.0, "target_ssl_cert_file": 1.05,
            "met": ratio <= 1.0 and ratio_ca <= 1.05}


def bench_large_answer(ctx, scale):
    """An order list whose data is about 20 MB, printed with sorted keys, versus curl | jq -S."""
    env = dict(ctx["env"], MIBU_PARTNER_TOKEN="bench-token")
    url = ctx["answer_server"] + "/open/v1/orders/list"
    ours = "%s --base-url %s order list" % (ctx["program"], ctx["answer_server"])
    theirs = ("curl -s -X POST -H 'Authorization: bench-token' -H 'Content-Type: application/json'"
              " -d '{}' %s | jq -S .data" % url)
    a = run(["sh", "-c", ours], env=env, capture_output=True).stdout
    b = run(["sh", "-c", theirs], env=env, capture_output=True).stdout
    identical = a == b
    if not identical:
        (WORK / "large-ours.json").write_bytes(a)
        (WORK / "large-theirs.json").write_bytes(b)
        raise RuntimeError("large answer: outputs differ (see bench/work/large-*.json)")
    result = rounds({"mibu-partner": ours, "curl | jq -S": theirs}, scale(5), 2, 1, env,
                    shell=True)
    ratio = result["mibu-partner"]["median_s"] / result["curl | jq -S"]["median_s"]
    body = ctx["answer_bytes"]
    peak = peak_memory_kb(ours, env) * 1024
    jq_peak = peak_memory_kb("jq -S .data %s" % ctx["answer_file"], env) * 1024
    return {"commands": {"mibu-partner": ours, "curl | jq -S": theirs}, "results": result,
            "ratio": ratio, "target": 0.25, "body_bytes": body, "data_bytes": ctx["data_bytes"],
            "output_bytes": len(a), "identical_output": identical,
            "peak_rss_bytes": peak, "peak_to_body": peak / body, "memory_target": 6.0,
            "jq_peak_rss_bytes": jq_peak,
            "met": ratio <= 0.25 and peak / body <= 6.0}


def bench_startup(ctx, scale):
    """mibu-partner version against curl --version."""
    ours = "%s version" % ctx["program"]
    with_ca = "env SSL_CERT_FILE=%s " % SYSTEM_CA_FILE
    commands = {"mibu-partner": ours, "curl": "curl --version",
                "mibu-partner, SSL_CERT_FILE": with_ca + ours,
                "curl, SSL_CERT_FILE": with_ca + "curl --version"}
    result = rounds(commands, scale(20), 20, 5, ctx["env"])
    ratio = result["mibu-partner"]["median_s"] / result["curl"]["median_s"]
    ratio_ca = (result["mibu-partner, SSL_CERT_FILE"]["median_s"]
                / result["curl, SSL_CERT_FILE"]["median_s"])
    return {"commands": commands, "results": result, "ratio": ratio,
            "ratio_ssl_cert_file": ratio_ca, "target": 0.8, "met": max(ratio, ratio_ca) <= 0.8}


def scaling(results, sizes, key):
    """Median time per size, and the cost of one more unit between neighbouring sizes (which is
    what stays constant when the cost grows linearly)."""
    rows = []
    prev = None
    for n in sizes:
        t = results[key(n)]["median_s"]
        row = {"n": n, "median_s": t}
        if prev is not None:
            row["us_per_unit_since_previous"] = (t - prev[1]) / (n - prev[0]) * 1e6
        rows.append(row)
        prev = (n, t)
    return rows


def sessions_name(n):
    return "{:,} session{}".format(n, "" if n == 1 else "s")


def items_name(n):
    return "{:,} items".format(n)


def linear(rows):
    """Linear enough: one more unit costs at most 1.5 times as much between the two largest
    sizes as between the two before them."""
    slopes = [r["us_per_unit_since_previous"] for r in rows if "us_per_unit_since_previous" in r]
    return slopes[-1] <= 1.5 * slopes[-2]


def bench_sessions(ctx, scale):
    """auth status with 1, 1,000, 10,000 and 100,000 cached sessions."""
    commands = {}
    for n in SESSION_COUNTS:
        path = WORK / ("sessions-%d.json" % n)
        commands[sessions_name(n)] = "%s --base-url %s --session-file %s auth status" % (
            ctx["program"], SESSION_GATEWAY, path)
        out = run(shlex.split(commands[sessions_name(n)]), env=ctx["env"],
                  capture_output=True, text=True).stdout
        if "状态：已登录" not in out:
            raise RuntimeError("auth status with %d sessions: %r" % (n, out))
    commands[sessions_name(SESSION_COUNTS[-1]) + ", SSL_CERT_FILE"] = (
        "env SSL_CERT_FILE=%s %s" % (SYSTEM_CA_FILE, commands[sessions_name(SESSION_COUNTS[-1])]))
    result = rounds(commands, scale(5), 3, 1, ctx["env"])
    largest = result[sessions_name(SESSION_COUNTS[-1])]["median_s"]
    peak = peak_memory_kb(commands[sessions_name(SESSION_COUNTS[-1])], ctx["env"])
    rows = scaling(result, SESSION_COUNTS, sessions_name)
    largest_cpu = {suffix: result[sessions_name(SESSION_COUNTS[-1]) + suffix]["user_s"]
                   + result[sessions_name(SESSION_COUNTS[-1]) + suffix]["system_s"]
                   for suffix in ("", ", SSL_CERT_FILE")}
    return {"commands": commands, "results": result, "scaling": rows, "linear": linear(rows),
            "cpu_s_largest": largest_cpu[""],
            "cpu_s_largest_ssl_cert_file": largest_cpu[", SSL_CERT_FILE"],
            "file_bytes": {n: (WORK / ("sessions-%d.json" % n)).stat().st_size
                           for n in SESSION_COUNTS},
            "peak_rss_bytes_largest": peak * 1024,
            "target_s": 1.0, "met": largest < 1.0 and linear(rows)}


def bench_order_prepare(ctx, scale):
    """order prepare --file with 1,000, 10,000 and 100,000 items."""
    commands = {}
    for n in ORDER_ITEMS:
        path = WORK / ("order-%d.json" % n)
        commands[items_name(n)] = "%s order prepare --file %s" % (ctx["program"], path)
        out = run(shlex.split(commands[items_name(n)]), env=ctx["env"], capture_output=True,
                  text=True).stdout
        if not re.fullmatch(r'"PARTNER-\d{14}-[0-9a-f]{8}"\n', out):
            raise RuntimeError("order prepare with %d items: %r" % (n, out))
    result = rounds(commands, scale(5), 3, 1, ctx["env"])
    peak = peak_memory_kb(commands[items_name(ORDER_ITEMS[-1])], ctx["env"])
    rows = scaling(result, ORDER_ITEMS, items_name)
    # Memory: the peak of reading a million-item document, above the program's own peak with a
    # one-item order given as an option, against the document's size.
    big = WORK / ("order-%d.json" % ORDER_MEMORY_ITEMS)
    big_command = "%s order prepare --file %s" % (ctx["program"], big)
    big_peak = peak_memory_kb(big_command, ctx["env"])
    big_time = rounds({items_name(ORDER_MEMORY_ITEMS): big_command}, scale(3), 3, 1, ctx["env"])
    result.update(big_time)
    own_peak = peak_memory_kb("%s order prepare --item 1:1" % ctx["program"], ctx["env"])
    big_ratio = (big_peak - own_peak) * 1024 / big.stat().st_size
    return {"commands": commands, "results": result, "scaling": rows, "linear": linear(rows),
            "met": linear(rows) and big_ratio <= ORDER_MEMORY_TARGET,
            "file_bytes": {n: (WORK / ("order-%d.json" % n)).stat().st_size for n in ORDER_ITEMS},
            "peak_rss_bytes_largest": peak * 1024,
            "memory_items": ORDER_MEMORY_ITEMS, "memory_file_bytes": big.stat().st_size,
            "memory_peak_rss_bytes": big_peak * 1024, "own_peak_rss_bytes": own_peak * 1024,
            "memory_to_file": big_ratio, "memory_target": ORDER_MEMORY_TARGET,
            "memory_median_s": big_time[items_name(ORDER_MEMORY_ITEMS)]["median_s"]}


def bench_login_beside_sessions(ctx, scale):
    """auth login against the sandbox, with 100,000 sessions of another gateway in the file: the
    login reads the file, adds its own session and writes the whole file back."""
    path = WORK / "login-beside-sessions.json"
    shutil.copyfile(WORK / ("sessions-%d.json" % LOGIN_BESIDE_SESSIONS), path)
    ours = ("printf '%%s\\n' %s | %s --base-url %s --account %s --public-key-file %s "
            "--session-file %s auth login --password-stdin" % (
                shlex.quote(PASSWORD), ctx["program"], ctx["sandbox"], ACCOUNT,
                WORK / "login-key.pem", path))
    out = run(["sh", "-c", ours], env=ctx["env"], capture_output=True, text=True)
    if out.returncode != 0 or "登录成功" not in out.stdout:
        raise RuntimeError("auth login beside %d sessions: %r" % (LOGIN_BESIDE_SESSIONS, out))
    kept = len(json.loads(path.read_text(encoding="utf-8"))["sessions"])
    if kept != LOGIN_BESIDE_SESSIONS + 1:
        raise RuntimeError("auth login beside sessions kept %d sessions" % kept)
    name = "login beside {:,} sessions".format(LOGIN_BESIDE_SESSIONS)
    result = rounds({name: ours}, scale(5), 3, 1, ctx["env"], shell=True)
    median = result[name]["median_s"]
    return {"commands": {name: ours}, "results": result, "sessions": LOGIN_BESIDE_SESSIONS,
            "file_bytes": path.stat().st_size, "median_s": median,
            "peak_rss_bytes": peak_memory_kb(ours, ctx["env"], shell=True) * 1024,
            "target_s": 1.0, "met": median < 1.0}


def bench_answer_memory(ctx, scale):
    """Peak memory of reading a 40 MB answer: the two typed reads (auth login, whose data has
    one large extra member; order create, whose sub-order list is large, printed as text and as
    JSON) and a generic read (goods categories, the order-list answer), against the body."""
    env = dict(ctx["env"], MIBU_PARTNER_TOKEN="bench-token")
    base = "%s --base-url %s" % (ctx["program"], ctx["answer_server"])
    create = "order create --item 1:1 --receiving-id 7 --upstream-order-no UP-BENCH-0001 --no-persist"
    commands = {
        "auth login": "%s --account %s --no-persist auth login --password %s" % (
            base, ACCOUNT, PASSWORD),
        "order create": "%s %s" % (base, create),
        "order create --json": "%s --json %s" % (base, create),
        "goods categories": "%s goods categories" % base,
    }
    bodies = {"auth login": ctx["login_bytes"], "order create": ctx["created_bytes"],
              "order create --json": ctx["created_bytes"],
              "goods categories": ctx["categories_bytes"]}
    # The login reads no token: it makes one.
    login_env = {k: v for k, v in env.items() if k != "MIBU_PARTNER_TOKEN"}
    envs = {name: login_env if name == "auth login" else env for name in commands}
    for name, command in commands.items():
        run(shlex.split(command), env=envs[name], stdout=subprocess.DEVNULL)
    # What the answer costs: the peak above the program's own, as it starts up.
    own = peak_memory_kb("%s version" % ctx["program"], env) * 1024
    peaks = {}
    for name, command in commands.items():
        peak = peak_memory_kb(command, envs[name]) * 1024
        peaks[name] = {"body_bytes": bodies[name], "peak_rss_bytes": peak,
                       "peak_to_body": peak / bodies[name],
                       "above_own_to_body": (peak - own) / bodies[name]}
    return {"commands": commands, "results": {}, "peaks": peaks, "own_peak_rss_bytes": own,
            "target": TYPED_TARGET,
            "met": all(p["above_own_to_body"] <= TYPED_TARGET for p in peaks.values())}


BATCH_ORDERS = 2000
BATCH_PARALLEL = 8
BATCH_TARGET = 10.0
# Peak memory of a batch must not grow with its length: this many lines against the full batch.
BATCH_SMALL = 200
BATCH_MEMORY_TARGET = 1.25
RATE_LIMIT = 50
RATE_ORDERS = 500
RATE_TARGET = 0.9


def write_batch(path, prefix, count):
    """count order lines, each with its own upstreamOrderNo (NDJSON, as an ERP would write it)."""
    with open(path, "w") as f:
        for i in range(count):
            f.write('{"items":[{"gId":100301,"quantity":"1"}],"receivingId":5000001,'
                    '"upstreamOrderNo":"%s-%06d"}\n' % (prefix, i + 1))


def fresh_sandbox(ctx, name, extra=()):
    """A sandbox of its own (full stock and credit) and an environment logged in to it."""
    url = ctx["servers"].start([ctx["sandbox_program"], "--account", "%s:%s" % (ACCOUNT, PASSWORD),
                                "--public-key-out", str(WORK / ("%s-key.pem" % name)),
                                "--credit-limit", "100000000"] + list(extra))
    env = dict(ctx["env"], MIBU_PARTNER_BASE_URL=url, MIBU_PARTNER_ACCOUNT=ACCOUNT,
               MIBU_PARTNER_PUBLIC_KEY_FILE=str(WORK / ("%s-key.pem" % name)),
               MIBU_PARTNER_SESSION_FILE=str(WORK / ("%s-sessions.json" % name)))
    run([ctx["program"], "auth", "login", "--password-stdin"], input=PASSWORD + "\n", text=True,
        env=env, stdout=subprocess.DEVNULL)
    return env


def timed(command, env):
    """Wall time of one run of a shell command that must succeed, and its standard output."""
    started = time.monotonic()
    p = subprocess.run(["sh", "-c", command], env=env, capture_output=True, text=True)
    elapsed = time.monotonic() - started
    if p.returncode != 0:
        raise RuntimeError("%s: exit %d: %s" % (command, p.returncode, p.stderr[-2000:]))
    return elapsed, p.stdout


def ok_lines(out, expected):
    lines = [json.loads(line) for line in out.splitlines()]
    if len(lines) != expected or not all(line["ok"] for line in lines):
        raise RuntimeError("batch: %d lines, %d ok, %d expected" % (
            len(lines), sum(1 for line in lines if line["ok"]), expected))


def bench_batch(ctx, scale):
    """2,000 orders in one order create --batch --parallel 8 against a shell loop of single
    order create calls with the same orders, each against a sandbox of its own (one run each:
    the loop alone takes tens of seconds); the batch's peak memory for 200 and for 2,000 lines;
    and, once the client retries a 429, the batch's rate against the sandbox's --rate-limit."""
    count = max(100, scale(BATCH_ORDERS))
    program = ctx["program"]
    loop_file, batch_file = WORK / "loop.ndjson", WORK / "batch.ndjson"
    write_batch(loop_file, "LOOP", count)
    write_batch(batch_file, "BATCH", count)
    loop = ("while IFS= read -r line; do printf '%%s\\n' \"$line\" | %s order create --stdin "
            "> /dev/null || exit 1; done < %s" % (program, loop_file))
    batch = "%s order create --batch %s --parallel %d" % (program, batch_file, BATCH_PARALLEL)
    loop_env = fresh_sandbox(ctx, "loop")
    batch_env = fresh_sandbox(ctx, "batch")
    loop_s, _ = timed(loop, loop_env)
    batch_s, out = timed(batch, batch_env)
    ok_lines(out, count)
    ratio = loop_s / batch_s

    # Memory: the same batch again (every order exists: the gateway answers with it) and its
    # first 200 lines.
    small_file = WORK / "batch-small.ndjson"
    with open(batch_file) as f, open(small_file, "w") as g:
        g.writelines(f.readlines()[:BATCH_SMALL])
    small = "%s order create --batch %s --parallel %d > /dev/null" % (program, small_file,
                                                                     BATCH_PARALLEL)
    full = "%s > /dev/null" % batch
    small_peak = peak_memory_kb(small, batch_env, shell=True) * 1024
    full_peak = peak_memory_kb(full, batch_env, shell=True) * 1024
    memory_ratio = full_peak / small_peak

    result = {"commands": {"shell loop": loop, "batch": batch, "batch, %d lines" % BATCH_SMALL: small},
              "results": {}, "orders": count, "loop_s": loop_s, "batch_s": batch_s,
              "ratio": ratio, "target": BATCH_TARGET, "small_lines": BATCH_SMALL,
              "small_peak_rss_bytes": small_peak, "peak_rss_bytes": full_peak,
              "memory_ratio": memory_ratio, "memory_target": BATCH_MEMORY_TARGET}

    # The rate needs the client to wait out a 429 and try again (--retry); without it the
    # measurement is skipped and says so.
    help_text = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    rate_met = True
    if "--retry" in help_text:
        rate_file = WORK / "rate.ndjson"
        rate_orders = max(100, scale(RATE_ORDERS))
        write_batch(rate_file, "RATE", rate_orders)
        rate_env = fresh_sandbox(ctx, "rate", ["--rate-limit", str(RATE_LIMIT)])
        rate_cmd = "%s --retry 8 order create --batch %s --parallel %d" % (
            program, rate_file, BATCH_PARALLEL)
        rate_s, out = timed(rate_cmd, rate_env)
        ok_lines(out, rate_orders)
        rate = rate_orders / rate_s
        rate_met = rate >= RATE_TARGET * RATE_LIMIT
        result["commands"]["rate"] = rate_cmd
        result.update({"rate_orders": rate_orders, "rate_s": rate_s, "rate_per_s": rate,
                       "rate_limit": RATE_LIMIT, "rate_target": RATE_TARGET})
    else:
        result["rate_skipped"] = "the program has no --retry yet"
    result["met"] = ratio >= BATCH_TARGET and memory_ratio <= BATCH_MEMORY_TARGET and rate_met
    return result


BENCHMARKS = [
    (1, "small authenticated read", bench_small_read),
    (2, "large answer", bench_large_answer),
    (3, "start-up", bench_startup),
    (4, "session file scaling", bench_sessions),
    (5, "order document scaling", bench_order_prepare),
    (6, "login beside many sessions", bench_login_beside_sessions),
    (7, "memory of large answers", bench_answer_memory),
    (8, "a batch of orders", bench_batch),
]


# ---- Reporting ---------------------------------------------------------------------------------

def ms(seconds):
    return "%.1f ms" % (seconds * 1000) if seconds < 1 else "%.2f s" % seconds


def mb(n):
    return "%.1f MB" % (n / 1e6)


def linear_note(rows):
    slopes = [r["us_per_unit_since_previous"] for r in rows if "us_per_unit_since_previous" in r]
    return ", ".join("%.2f µs" % s for s in slopes)


def table(report):
    b = report["benchmarks"]
    lines = ["| # | benchmark | target | measured | met |", "|---|---|---|---|---|"]
    if "1" in b:
        r = b["1"]
        res = r["results"]
        lines.append("| 1 | `goods detail` (cached session) vs `curl` with the same header and URL, "
                     "without and with `SSL_CERT_FILE` (the system's bundle) "
                     "| ratio ≤ %.2f; with `SSL_CERT_FILE` ≤ %.2f | %s vs %s: **%.2f**; "
                     "with `SSL_CERT_FILE` %s vs %s: **%.2f** | %s |" % (
                         r["target"], r["target_ssl_cert_file"],
                         ms(res["mibu-partner"]["median_s"]), ms(res["curl"]["median_s"]),
                         r["ratio"], ms(res["mibu-partner, SSL_CERT_FILE"]["median_s"]),
                         ms(res["curl, SSL_CERT_FILE"]["median_s"]), r["ratio_ssl_cert_file"],
                         "yes" if r["met"] else "**no**"))
    if "2" in b:
        r = b["2"]
        res = r["results"]
        lines.append("| 2 | `order list`, %s body, sorted pretty output vs `curl \\| jq -S .data` "
                     "(outputs byte-identical: %s) | time ratio ≤ 0.25; peak memory ≤ 6 × body "
                     "| %s vs %s: **%.2f**; peak %s = **%.1f ×** body | %s |" % (
                         mb(r["body_bytes"]), "yes" if r["identical_output"] else "NO",
                         ms(res["mibu-partner"]["median_s"]), ms(res["curl | jq -S"]["median_s"]),
                         r["ratio"], mb(r["peak_rss_bytes"]), r["peak_to_body"],
                         "yes" if r["met"] else "**no**"))
    if "3" in b:
        r = b["3"]
        res = r["results"]
        lines.append("| 3 | `version` vs `curl --version`, without and with `SSL_CERT_FILE` "
                     "| ratio ≤ %.2f | %s vs %s: **%.2f**; with `SSL_CERT_FILE` **%.2f** | %s |"
                     % (r["target"], ms(res["mibu-partner"]["median_s"]),
                        ms(res["curl"]["median_s"]), r["ratio"], r["ratio_ssl_cert_file"],
                        "yes" if r["met"] else "**no**"))
    if "4" in b:
        r = b["4"]
        times = ", ".join("%s: %s" % ("{:,}".format(x["n"]), ms(x["median_s"]))
                          for x in r["scaling"])
        lines.append("| 4 | `auth status` with 1 / 1,000 / 10,000 / 100,000 cached sessions "
                     "| linear; 100,000 in < 1 s (issue 28: < 0.1 s CPU) | %s; per extra session "
                     "%s; 100,000: CPU **%s**, with `SSL_CERT_FILE` **%s**; peak %s | %s |" % (
                         times, linear_note(r["scaling"]), ms(r["cpu_s_largest"]),
                         ms(r["cpu_s_largest_ssl_cert_file"]), mb(r["peak_rss_bytes_largest"]),
                         "yes" if r["met"] else "**no**"))
    if "5" in b:
        r = b["5"]
        times = ", ".join("%s: %s" % ("{:,}".format(x["n"]), ms(x["median_s"]))
                          for x in r["scaling"])
        lines.append("| 5 | `order prepare --file` with 1,000 / 10,000 / 100,000 items; memory "
                     "with %s items | linear; memory above start-up ≤ %.0f × file "
                     "| %s; per extra item %s; %s file: **%s**, peak %s = **%.1f ×** file | %s |" % (
                         "{:,}".format(r["memory_items"]), r["memory_target"], times,
                         linear_note(r["scaling"]), mb(r["memory_file_bytes"]),
                         ms(r["memory_median_s"]),
                         mb(r["memory_peak_rss_bytes"] - r["own_peak_rss_bytes"]),
                         r["memory_to_file"], "yes" if r["met"] else "**no**"))
    if "6" in b:
        r = b["6"]
        lines.append("| 6 | `auth login` beside {:,} cached sessions ({}), which it reads and "
                     "writes back | < 1 s | **{}**; peak {} | {} |".format(
                         r["sessions"], mb(r["file_bytes"]), ms(r["median_s"]),
                         mb(r["peak_rss_bytes"]), "yes" if r["met"] else "**no**"))
    if "7" in b:
        r = b["7"]
        peaks = "; ".join("`%s` %s, above start-up **%.1f ×**" % (
            name, mb(p["peak_rss_bytes"]), p["above_own_to_body"]) for name, p in r["peaks"].items())
        lines.append("| 7 | peak memory reading a %d MB answer: typed (`auth login`, `order create`) "
                     "and generic (`goods categories`) | peak above start-up (%s) ≤ %.0f × body "
                     "| %s | %s |" % (TYPED_MEGABYTES, mb(r["own_peak_rss_bytes"]), r["target"],
                                      peaks, "yes" if r["met"] else "**no**"))
    if "8" in b:
        r = b["8"]
        if "rate_per_s" in r:
            rate = "; %s orders at `--rate-limit %d`: **%.1f/s** = %.0f %%" % (
                "{:,}".format(r["rate_orders"]), r["rate_limit"], r["rate_per_s"],
                100 * r["rate_per_s"] / r["rate_limit"])
        else:
            rate = "; rate: not measured (%s)" % r["rate_skipped"]
        lines.append("| 8 | %s orders: `order create --batch --parallel %d` vs a shell loop of "
                     "`order create`; peak memory %d vs %s lines; rate against `--rate-limit` "
                     "| ratio ≥ %.0f; memory ratio ≤ %.2f; rate ≥ %.0f %% of the limit "
                     "| %s vs %s: **%.1f ×**; peak %s vs %s = **%.2f**%s | %s |" % (
                         "{:,}".format(r["orders"]), BATCH_PARALLEL, r["small_lines"],
                         "{:,}".format(r["orders"]), r["target"], r["memory_target"],
                         100 * RATE_TARGET, ms(r["batch_s"]), ms(r["loop_s"]), r["ratio"],
                         mb(r["peak_rss_bytes"]), mb(r["small_peak_rss_bytes"]),
                         r["memory_ratio"], rate, "yes" if r["met"] else "**no**"))
    return "\n".join(lines)


def details(report):
    out = []
    for key, r in sorted(report["benchmarks"].items()):
        out.append("### %s. %s\n" % (key, r["title"]))
        out.append("Load average before / after: %s / %s\n" % (r["load_before"], r["load_after"]))
        out.append("| command | runs | median | min | max | user (mean) | system (mean) |")
        out.append("|---|---|---|---|---|---|---|")
        for name, x in r["results"].items():
            out.append("| %s | %d | %s | %s | %s | %s | %s |" % (
                name.replace("|", "\\|"), x["runs"], ms(x["median_s"]), ms(x["min_s"]), ms(x["max_s"]),
                ms(x["user_s"]), ms(x["system_s"])))
        out.append("")
        for name, cmd in r["commands"].items():
            out.append("- %s: `%s`" % (name, cmd.replace(str(ROOT) + "/", "")))
        for k in ("peak_rss_bytes", "jq_peak_rss_bytes", "peak_rss_bytes_largest",
                  "memory_peak_rss_bytes", "own_peak_rss_bytes"):
            if k in r:
                out.append("- %s: %s" % (k.replace("_", " "), mb(r[k])))
        out.append("")
    return "\n".join(out)


def machine_lines(m):
    return "\n".join("- %s: %s" % (k.replace("_", " "), v) for k, v in m.items())


def write_reports(report):
    stamp = report["started_utc"].replace(":", "").replace("-", "")
    results = BENCH / "results"
    results.mkdir(exist_ok=True)
    (results / ("%s.json" % stamp)).write_text(json.dumps(report, indent=2, ensure_ascii=False)
                                              + "\n")
    md = ["# Benchmark run %s\n" % report["started_utc"], "## Machine\n",
          machine_lines(report["machine"]), "",
          "Load average (1, 5, 15 min) at the start: %s; at the end: %s.\n" % (
              report["load_start"], report["load_end"]),
          "## Summary\n", table(report), "", "## Details\n", details(report)]
    (results / ("%s.md" % stamp)).write_text("\n".join(md))
    readme = BENCH / "README.md"
    text = readme.read_text()
    begin, end = "<!-- results:begin -->", "<!-- results:end -->"
    if begin in text and end in text and not report["quick"] and len(report["benchmarks"]) == len(BENCHMARKS):
        block = "\n".join([
            begin,
            "Run of %s (results/%s.md), commit %s. Load average at the start %s, at the end %s."
            % (report["started_utc"], stamp, report["machine"]["commit"], report["load_start"],
               report["load_end"]),
            "",
            machine_lines(report["machine"]),
            "",
            table(report),
            end])
        text = text[:text.index(begin)] + block + text[text.index(end) + len(end):]
        readme.write_text(text)
    return results / ("%s.md" % stamp)


# ---- Main --------------------------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--quick", action="store_true", help="a few runs only (smoke test)")
    parser.add_argument("--only", default="", help="comma-separated benchmark numbers")
    parser.add_argument("--keep-work", action="store_true",
                        help="keep the generated inputs in bench/work")
    args = parser.parse_args()
    build = (ROOT / args.build).resolve()
    program = build / "mibu-partner"
    sandbox = build / "src" / "sandbox" / "mibu-partner-sandbox"
    only = {int(x) for x in args.only.split(",") if x}
    scale = (lambda n: max(1, n // 5)) if args.quick else (lambda n: n)

    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir()

    # A clean environment: nothing of the caller's MIBU_PARTNER_* settings leaks in.
    env = {k: v for k, v in os.environ.items() if not k.startswith("MIBU_PARTNER_")}
    # Benchmark 1 measures with and without SSL_CERT_FILE itself; the caller's setting is not
    # the "without".
    env.pop("SSL_CERT_FILE", None)
    env["HOME"] = str(WORK)
    env.pop("XDG_CONFIG_HOME", None)

    report = {"started_utc": datetime.datetime.utcnow().strftime("%Y-%m-%dT%H:%M:%SZ"),
              "quick": args.quick, "machine": machine(build), "load_start": load(),
              "benchmarks": {}}
    servers = Servers()
    try:
        log("generating inputs")
        answer = WORK / "order-list-answer.json"
        run([sys.executable, str(BENCH / "make_data.py"), "answer", str(answer),
             str(ANSWER_MEGABYTES)])
        for n in SESSION_COUNTS:
            run([sys.executable, str(BENCH / "make_data.py"), "sessions",
                 str(WORK / ("sessions-%d.json" % n)), str(n), SESSION_GATEWAY])
        for n in ORDER_ITEMS + [ORDER_MEMORY_ITEMS]:
            run([sys.executable, str(BENCH / "make_data.py"), "order",
                 str(WORK / ("order-%d.json" % n)), str(n)])
        typed_login, typed_created = WORK / "login-answer.json", WORK / "created-answer.json"
        categories = WORK / "categories-answer.json"
        if not only or 7 in only:
            run([sys.executable, str(BENCH / "make_data.py"), "typed", str(typed_login),
                 str(typed_created), str(TYPED_MEGABYTES)])
            run([sys.executable, str(BENCH / "make_data.py"), "answer", str(categories),
                 str(TYPED_MEGABYTES)])
        answer_doc = json.loads(answer.read_text(encoding="utf-8"))
        data_bytes = len(json.dumps(answer_doc["data"], ensure_ascii=False,
                                    separators=(",", ":")).encode())

        log("starting the sandbox and the large-answer server")
        sandbox_url = servers.start([str(sandbox), "--account", "%s:%s" % (ACCOUNT, PASSWORD),
                                     "--public-key-out", str(WORK / "login-key.pem"),
                                     "--token-lifetime", str(30 * 86400), "--idle-timeout", "0"])
        routes = []
        if not only or 7 in only:
            routes = ["/login=%s" % typed_login, "/open/v1/orders=%s" % typed_created,
                      "/open/v1/catalog/categories=%s" % categories]
        answer_url = servers.start([sys.executable, str(BENCH / "answer_server.py"), str(answer),
                                    "bench-token"] + routes)
        sessions = WORK / "sessions.json"
        run([str(program), "--base-url", sandbox_url, "--account", ACCOUNT, "--public-key-file",
             str(WORK / "login-key.pem"), "--session-file", str(sessions), "auth", "login",
             "--password-stdin"], input=PASSWORD + "\n", text=True, env=env,
            stdout=subprocess.DEVNULL)
        token = next(iter(json.loads(sessions.read_text())["sessions"].values()))["token"]
        ctx = {"program": str(program), "env": env, "sandbox": sandbox_url, "token": token,
               "servers": servers, "sandbox_program": str(sandbox),
               "sessions": sessions, "answer_server": answer_url, "answer_file": str(answer),
               "answer_bytes": answer.stat().st_size, "data_bytes": data_bytes}
        for key, path in (("login_bytes", typed_login), ("created_bytes", typed_created),
                          ("categories_bytes", categories)):
            ctx[key] = path.stat().st_size if path.exists() else 0

        for number, title, fn in BENCHMARKS:
            if only and number not in only:
                continue
            log("benchmark %d: %s (load %s)" % (number, title, load()))
            before = load()
            result = fn(ctx, scale)
            result.update({"title": title, "load_before": before, "load_after": load()})
            report["benchmarks"][str(number)] = result
    finally:
        servers.stop()
    report["load_end"] = load()
    path = write_reports(report)
    print(table(report))
    log("written", path.relative_to(ROOT))
    if not args.keep_work:
        # About 100 MB of generated inputs; kept only when a run fails, for a look at them.
        shutil.rmtree(WORK)


if __name__ == "__main__":
    main()
