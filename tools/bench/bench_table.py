#!/usr/bin/env python3
"""The benchmarks' table of ratios, from Google Benchmark's JSON output.

  bench_table.py RUN_DIR            one table per build found in RUN_DIR
                                    (RUN_DIR/<build>/<program>.json)
  bench_table.py --summary RUN_DIR...  min/median/max of each figure over runs

Speed ratios (baseline time over the case's, above 1 is faster) have goals
of the form >=; time ratios (the case's time over the baseline's) have <=.
"""
import json
import os
import statistics
import sys

BUILDS = [("native", "native (the simulation)"), ("wine", "Windows build under Wine (the real DLL)")]


def load(build_dir):
    rows = {}
    for name in sorted(os.listdir(build_dir)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(build_dir, name), encoding="utf-8") as f:
            try:
                data = json.load(f)
            except json.JSONDecodeError:
                continue
        for b in data.get("benchmarks", []):
            if b.get("error_occurred"):
                continue
            rows[b["name"]] = b
    return rows


def find(rows, prefix):
    for name, row in rows.items():
        if name == prefix or name.startswith(prefix + "/"):
            return row
    return None


def counter(rows, prefix, key):
    row = find(rows, prefix)
    return None if row is None or key not in row else float(row[key])


def inverse(value):
    return None if value in (None, 0) else 1.0 / value


def quotient(a, b):
    return None if a is None or b in (None, 0) else a / b


def figures(rows):
    """(label, value, kind, goal): kind 'speed' wants >= goal, 'time' <= goal, 'count' none."""
    f = []
    scan = "scan 64 KiB"
    f.append((f"{scan}, no ESC: speed vs memchr", counter(rows, "Scan/no_escape", "vs_memchr"), "speed", 0.95))
    f.append((f"{scan}, ESC every 32 B: speed vs read pass",
              counter(rows, "Scan/escape_every_32", "vs_read"), "speed", 0.5))
    for case in ("no_escape", "header_at_start", "header_at_end", "every_byte_escape"):
        f.append((f"{scan}, {case}: speed vs read pass", counter(rows, f"Scan/{case}", "vs_read"), "speed", None))
    sizes = [("1 B", "1"), ("64 KiB", "65536"), ("1 MiB", "1048576"), ("16 MiB", "16777216"),
             ("256 MiB", "268435456")]
    for label, arg in sizes[1:]:
        f.append((f"RAW copy {label}: speed vs chunked memcpy", counter(rows, f"RawCopy/{arg}", "vs_memcpy"),
                  "speed", 0.9))
    f.append(("RAW copy 1 B: time vs bare calls", inverse(counter(rows, "RawCopy/1", "vs_calls")), "time", 1.2))
    for label, arg in sizes[1:]:
        f.append((f"RAW copy {label}: time vs bare calls", inverse(counter(rows, f"RawCopy/{arg}", "vs_calls")),
                  "time", None))
    for label, arg in sizes:
        f.append((f"RAW copy {label}: us per document", counter(rows, f"RawCopy/{arg}", "copy_us"), "us", None))
    for held in (1, 4, 16, 64):
        f.append((f"hold release, {held} held: time vs event wake", counter(rows, f"Release/held/{held}", "x_event"),
                  "time", 1.2 if held == 16 else None))
    f.append(("job handle check under Wine: ReadProcessMemory, us", counter(rows, "HandleCheck", "read_us"),
              "us", None))
    f.append(("job handle check under Wine: VirtualQuery, us", counter(rows, "HandleCheck", "query_us"), "us", None))
    f.append(("  addresses on which the two checks' answers differ", counter(rows, "HandleCheck", "answers_differ"),
              "count", None))
    f.append(("notice connect-to-60-bytes: time vs ping-pong", counter(rows, "ConnectToNotice", "x_pingpong"),
              "time", 1.5))
    one = counter(rows, "NoticesPerSecond/real_time/threads:1", "items_per_second")
    for clients in (2, 4, 8, 16):
        n = counter(rows, f"NoticesPerSecond/real_time/threads:{clients}", "items_per_second")
        f.append((f"notices/s, {clients} clients vs 1", quotient(n, one), "speed", 1.0 if clients == 16 else None))
    f.append(("dispatch: speed vs the same calls made directly", counter(rows, "Dispatch", "vs_direct"),
              "speed", 0.9))
    single = counter(rows, "DispatchThreads/real_time/threads:1", "items_per_second")
    for threads in (2, 4, 8):
        n = counter(rows, f"DispatchThreads/real_time/threads:{threads}", "items_per_second")
        f.append((f"documents/s, {threads} printing threads vs 1", quotient(n, single), "speed", None))
    f.append(("dispatch: platform calls per document", counter(rows, "Dispatch", "platform_calls"), "count", None))
    f.append(("dispatch: spooler calls per document", counter(rows, "Dispatch", "spooler_calls"), "count", None))
    f.append(("RAW copy 1 B: spooler calls per document", counter(rows, "RawCopy/1", "spooler_calls"), "count",
              None))
    f.append(("dispatch: documents/s", counter(rows, "Dispatch", "documents_per_s"), "count", None))
    f.append(("notices/s, 1 client", one, "count", None))
    return f


def shown(value, kind):
    if value is None:
        return "-"
    if kind == "count":
        return f"{value:.0f}"
    if kind == "us":
        return f"{value:.2f}"
    return f"{value:.2f}x"


def goal_text(kind, goal):
    if goal is None:
        return ""
    return (">= " if kind == "speed" else "<= ") + f"{goal:g}"


def met(value, kind, goal):
    if goal is None or value is None:
        return ""
    return "yes" if (value >= goal if kind == "speed" else value <= goal) else "NO"


def table(title, rows):
    lines = [f"{title}", f"{'figure':<52} {'measured':>10}  {'goal':<8} met", "-" * 78]
    for label, value, kind, goal in figures(rows):
        lines.append(f"{label:<52} {shown(value, kind):>10}  {goal_text(kind, goal):<8} {met(value, kind, goal)}")
    return "\n".join(lines)


def run_tables(run_dir):
    out = []
    for build, title in BUILDS:
        d = os.path.join(run_dir, build)
        if os.path.isdir(d):
            out.append(table(title, load(d)))
    return "\n\n".join(out)


def summary(run_dirs):
    out = []
    for build, title in BUILDS:
        runs = [load(os.path.join(r, build)) for r in run_dirs if os.path.isdir(os.path.join(r, build))]
        if not runs:
            continue
        lines = [f"{title}, {len(runs)} runs", f"{'figure':<52} {'min':>8} {'median':>8} {'max':>8}  {'goal':<8} met",
                 "-" * 96]
        per_run = [figures(r) for r in runs]
        for i, (label, _, kind, goal) in enumerate(per_run[0]):
            values = [f[i][1] for f in per_run if f[i][1] is not None]
            if not values:
                lines.append(f"{label:<52} {'-':>8} {'-':>8} {'-':>8}")
                continue
            med = statistics.median(values)
            lines.append(f"{label:<52} {shown(min(values), kind):>8} {shown(med, kind):>8} "
                         f"{shown(max(values), kind):>8}  {goal_text(kind, goal):<8} {met(med, kind, goal)}")
        out.append("\n".join(lines))
    return "\n\n".join(out)


def main(argv):
    if len(argv) >= 3 and argv[1] == "--summary":
        print(summary(argv[2:]))
    elif len(argv) == 2:
        print(run_tables(argv[1]))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
