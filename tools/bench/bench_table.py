#!/usr/bin/env python3
"""The benchmarks' table, from Google Benchmark's JSON output.

  bench_table.py RUN_DIR               one table per build found in RUN_DIR
                                       (RUN_DIR/<build>/<program>.json, RUN_DIR/run.txt)
  bench_table.py --summary RUN_DIR...  min/median/max of each figure over the runs

Each group of rows names its floor, the work the module is required to do,
done directly in the same run, and what its ratios mean. A speed ratio is
the floor's time over the case's (its goal reads >=); a time ratio is the
case's time over the floor's (its goal reads <=). Goals stand only where a
correct module can meet them; rows without one are context or limits.
"""
import json
import os
import statistics
import sys

BUILDS = [("native", "native (the simulation)"), ("wine", "Windows build under Wine (the real DLL)")]
SIZES = [("1 B", "1"), ("64 KiB", "65536"), ("1 MiB", "1048576"), ("16 MiB", "16777216"), ("256 MiB", "268435456")]
WIDTH = 56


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


def counter(rows, prefix, key):
    for name, row in rows.items():
        if (name == prefix or name.startswith(prefix + "/")) and key in row:
            return float(row[key])
    return None


def quotient(a, b):
    return None if a is None or b in (None, 0) else a / b


class Group:
    def __init__(self, title, floor, ratio):
        self.title, self.floor, self.ratio, self.rows, self.notes = title, floor, ratio, [], []

    def add(self, label, value, kind, goal=None):
        """kind: 'speed' (goal >=), 'time' (goal <=), 'us', 'ns', 'rate', 'count', 'GB/s'."""
        self.rows.append((label, value, kind, goal))


def groups(rows, build):
    wine = build == "wine"
    out = []

    g = Group("control-language scan (IsMaintenanceJob)",
              "a read pass over the same buffer: every byte read once in the widest lanes, from a 64-byte "
              "boundary; 64 KiB lies in L2 (beyond the 48 KiB L1), 256 MiB in DRAM (beyond the 32 MiB L3)",
              "speed: the read pass's time over the scan's; 1 = the scan reads as fast as reading alone can")
    no_opening = [("no_escape", "no ESC"), ("escape_every_32", "ESC every 32 B"), ("every_byte_escape", "every byte ESC")]
    for size, tag, goal, cases in (("64 KiB", "64KiB", 0.85, no_opening), ("256 MiB", "256MiB", 0.9, no_opening[:2])):
        for case, text in cases:
            g.add(f"scan {size}, {text}: speed vs read pass", counter(rows, f"Scan/{tag}/{case}", "vs_read"), "speed",
                  goal)
    for case, text in (("header_at_start", "header at start"), ("header_at_end", "header at end")):
        g.add(f"  scan 64 KiB, {text}: speed vs read pass", counter(rows, f"Scan/64KiB/{case}", "vs_read"), "speed")
    g.add("  C runtime _memicmp, 11-byte key: ns per call", counter(rows, "Memicmp", "ns_per_call"), "ns")
    for size, tag in (("64 KiB", "64KiB"), ("256 MiB", "256MiB")):
        g.add(f"  read pass {size}: GB/s", counter(rows, f"Scan/{tag}/no_escape", "read_GB_per_s"), "GB/s")
    runtime = "msvcrt" if wine else "glibc"
    for size, tag in (("64 KiB", "64KiB"), ("256 MiB", "256MiB")):
        g.add(f"{'  ' if wine else ''}scan {size}, no ESC: speed vs {runtime}'s memchr",
              counter(rows, f"Scan/{tag}/no_escape", "vs_memchr"), "speed", None if wine else 0.9)
    g.notes.append("the header cases parse a header as well, with up to 8 calls of the C runtime's _memicmp for this one: no goal")
    if wine:
        g.notes.append("msvcrt's memchr under Wine reads a byte at a time: a comparison, not a floor, no goal")
    else:
        g.notes.append("glibc's memchr for ESC does what the scan must for a buffer without one: a floor too")
    out.append(g)

    calls = counter(rows, "RawCopy/1", "spooler_calls")
    g = Group("RAW copy (PrintRawPassThrough, no companion)",
              f"the copy's own spooler calls ({calls:.0f} for 1 B, 2 more per further 64 KiB buffer) made "
              "directly in its order with the same buffer, counted equal by kind on the test spooler"
              if calls else "the copy's own spooler calls made directly",
              "time: the copy's time over its calls'; 1 = the copy adds nothing to the calls it must make. "
              "memcpy and the read pass are physical limits, not goals")
    for label, arg in SIZES:
        g.add(f"RAW copy {label}: time vs its own calls", counter(rows, f"RawCopy/{arg}", "x_calls"), "time", 1.1)
    for label, arg in SIZES[1:]:
        g.add(f"  RAW copy {label}: speed vs chunked memcpy", counter(rows, f"RawCopy/{arg}", "vs_memcpy"), "speed")
        g.add(f"  RAW copy {label}: speed vs read pass", counter(rows, f"RawCopy/{arg}", "vs_read"), "speed")
    for label, arg in SIZES:
        g.add(f"  RAW copy {label}: us per document", counter(rows, f"RawCopy/{arg}", "copy_us"), "us")
    g.add("  the copy's own work per buffer (pause and cancel checks): ns",
          counter(rows, "RawCopy/16777216", "check_ns"), "ns")
    g.notes.append("besides its calls the copy checks the job's pause and cancel before every write (with the "
                   "tick count its wait would start from): the row in ns, against a buffer's calls' time")
    g.notes.append("below 16 MiB the copy's fixed cost (its calls) shows against the limits; from 16 MiB up "
                   "the memcpy reads its own copy of the document and the copy the test spooler's")
    out.append(g)

    g = Group("hold release (ControlPrintProcessor resume to WaitForJobRelease's return)",
              "the checked wake: the resuming thread reads the record's signature with ReadProcessMemory (the "
              "check every ControlPrintProcessor makes) and signals an event; the held thread wakes from its "
              "slice wait and closes the printer it paused through",
              "time: the release's median over 101 rounds over the floor's; 1 = the release is the wake itself")
    for held in (1, 4, 16, 64):
        g.add(f"hold release, {held} held: time vs checked wake", counter(rows, f"Release/held/{held}", "x_checked"),
              "time", 1.2)
    g.add("  hold release, 1 held: time vs a bare event wake", counter(rows, "Release/held/1", "x_event"), "time")
    g.add("  hold release, 1 held: us", counter(rows, "Release/held/1", "release_us"), "us")
    if wine:
        g.add("  handle check, ReadProcessMemory: us", counter(rows, "HandleCheck", "read_us"), "us")
        g.add("  handle check, VirtualQuery instead: us", counter(rows, "HandleCheck", "query_us"), "us")
        g.add("  addresses on which the two answers differ", counter(rows, "HandleCheck", "answers_differ"), "count")
        g.notes.append("under Wine ReadProcessMemory is a wine server round trip, most of the release; a "
                       "VirtualQuery stays in the process but answers differently, so it is no substitute")
    out.append(g)

    g = Group("notice server (a status monitor's connect, read of 60 bytes and close)",
              "a bare server making the same pipe calls on as many instances (16, one thread; natively counted "
              "equal by kind); clients wait with WaitNamedPipeW when every instance is busy",
              "time: the notice's time over the bare server's (medians of 31 rounds' best turns); speed: the server's notices/s over the bare "
              "server's with as many clients; 1 = the server adds nothing to the pipe calls")
    g.add("notice connect-to-60-bytes: time vs bare server", counter(rows, "ConnectToNotice", "x_bare"), "time", 1.2)
    for clients in (1, 2, 4, 8, 16):
        g.add(f"notices/s, {clients} client{'s' if clients > 1 else ''}: speed vs bare server",
              counter(rows, f"NoticeRate/clients/{clients}", "vs_bare"), "speed", 0.8 if clients in (1, 16) else None)
    one = counter(rows, "NoticeRate/clients/1", "notices_per_s")
    for clients in (2, 4, 8, 16):
        g.add(f"  notices/s, {clients} clients vs 1 client",
              quotient(counter(rows, f"NoticeRate/clients/{clients}", "notices_per_s"), one), "speed")
    g.add("  16 clients: opens finding all instances busy, per notice",
          counter(rows, "NoticeRate/clients/16", "busy_per_notice"), "ratio")
    g.add("  notices/s, 1 client", one, "rate")
    g.notes.append("both servers start afresh each round; rates are the best of 21 turns of 50 ms; goals at 1 "
                   "and 16 clients, >= 0.8 for the rates' spread " + ("(some 15% between runs under Wine, each "
                                                                      "wake a wine server round trip)" if wine else
                                                                      "under Wine"))
    if wine:
        g.notes.append("N clients vs 1: one server thread serves every client in turn, so a plateau is the most "
                       "it can give; no goal")
    else:
        g.notes.append("natively the program keeps to one processor, where a wake is a switch rather than a "
                       "cross-processor wake whose cost the scheduler's placement decides; N clients vs 1 then "
                       "measures the simulation's pipes (one mutex, one condition variable) on it; no goal")
    out.append(g)

    g = Group("document dispatch (PrintDocumentOnPrintProcessor, EMF, companion, no hold)",
              "the same platform calls in the same order, made directly (the job handle's check, the module's "
              "path, the companion's load, the bidi look-up, the driver data module's load and query, the "
              "companion's entry, the frees)",
              "speed: the direct calls' time over the dispatch's; 1 = the dispatch adds nothing to its calls")
    g.add("dispatch: speed vs the same calls made directly", counter(rows, "Dispatch", "vs_direct"), "speed", 0.9)
    g.add("dispatch, modules kept loaded: speed vs the same calls", counter(rows, "DispatchKeptLoaded", "vs_direct"),
          "speed", 0.9)
    g.add("  dispatch: documents/s", counter(rows, "Dispatch", "documents_per_s"), "rate")
    g.add("  dispatch, modules kept loaded: documents/s",
          counter(rows, "DispatchKeptLoaded", "documents_per_s"), "rate")
    single = counter(rows, "DispatchThreads/real_time/threads:1", "items_per_second")
    for threads in (2, 4, 8):
        n = counter(rows, f"DispatchThreads/real_time/threads:{threads}", "items_per_second")
        g.add(f"  documents/s, {threads} threads vs 1", quotient(n, single), "speed")
    g.add("  dispatch: platform calls per document", counter(rows, "Dispatch", "platform_calls"), "count")
    g.add("  dispatch: test spooler calls per document", counter(rows, "Dispatch", "spooler_calls"), "count")
    g.notes.append("every document loads and frees the companion, the driver data module and winspool.drv, as "
                   "it must; the kept-loaded rate shows what that costs")
    if wine:
        g.notes.append("N threads vs 1: each thread's modules stay loaded while another thread's document has "
                       "them, so the loads only count references (compare the kept-loaded rate); no goal")
    else:
        g.notes.append("N threads vs 1 measure the simulation: its heap has one mutex and the test spooler "
                       "another, and the module takes no lock on this path; no goal")
    out.append(g)
    return out


def shown(value, kind):
    if value is None:
        return "-"
    if kind in ("count", "rate"):
        return f"{value:.0f}"
    if kind in ("us", "ns", "GB/s"):
        return f"{value:.1f}" if value >= 100 else f"{value:.2f}"
    if kind == "ratio":
        return f"{value:.2f}"
    return f"{value:.2f}x"


def goal_text(kind, goal):
    if goal is None:
        return ""
    return (">= " if kind == "speed" else "<= ") + f"{goal:g}"


def meets(value, kind, goal):
    return value >= goal if kind == "speed" else value <= goal


def wrap(prefix, text):
    words, lines, line = text.split(), [], prefix
    for w in words:
        if len(line) + 1 + len(w) > 100 and line.strip():
            lines.append(line)
            line = " " * len(prefix) + w
        else:
            line = f"{line} {w}" if line.strip() else line + w
    lines.append(line)
    return lines


def header_lines(run_dirs):
    lines = []
    for d in run_dirs:
        path = os.path.join(d, "run.txt")
        if os.path.isfile(path):
            with open(path, encoding="utf-8") as f:
                lines.append(f.read().strip())
    return lines


def table(title, rows, build):
    lines = [title, f"{'figure':<{WIDTH}} {'measured':>10}  {'goal':<8} met", "-" * (WIDTH + 26)]
    for g in groups(rows, build):
        lines.append(f"[{g.title}]")
        lines += wrap("  floor:", g.floor)
        lines += wrap("  ratio:", g.ratio)
        for note in g.notes:
            lines += wrap("  note:", note)
        for label, value, kind, goal in g.rows:
            met = "" if goal is None or value is None else ("yes" if meets(value, kind, goal) else "NO")
            lines.append(f"{label:<{WIDTH}} {shown(value, kind):>10}  {goal_text(kind, goal):<8} {met}")
    return "\n".join(lines)


def run_tables(run_dir):
    out = header_lines([run_dir])
    for build, title in BUILDS:
        d = os.path.join(run_dir, build)
        if os.path.isdir(d):
            out.append(table(title, load(d), build))
    return "\n\n".join(out)


def summary(run_dirs):
    out = header_lines(run_dirs)
    for build, title in BUILDS:
        runs = [load(os.path.join(r, build)) for r in run_dirs if os.path.isdir(os.path.join(r, build))]
        if not runs:
            continue
        per_run = [groups(r, build) for r in runs]
        lines = [f"{title}, {len(runs)} runs",
                 f"{'figure':<{WIDTH}} {'min':>8} {'median':>8} {'max':>8}  {'goal':<8} met (runs)",
                 "-" * (WIDTH + 46)]
        for gi, g in enumerate(per_run[0]):
            lines.append(f"[{g.title}]")
            lines += wrap("  floor:", g.floor)
            lines += wrap("  ratio:", g.ratio)
            for note in g.notes:
                lines += wrap("  note:", note)
            for ri, (label, _, kind, goal) in enumerate(g.rows):
                values = [p[gi].rows[ri][1] for p in per_run if ri < len(p[gi].rows)]
                values = [v for v in values if v is not None]
                if not values:
                    lines.append(f"{label:<{WIDTH}} {'-':>8} {'-':>8} {'-':>8}")
                    continue
                med = statistics.median(values)
                met = ""
                if goal is not None:
                    n = sum(1 for v in values if meets(v, kind, goal))
                    met = f"{'yes' if meets(med, kind, goal) else 'NO'} ({n}/{len(values)})"
                lines.append(f"{label:<{WIDTH}} {shown(min(values), kind):>8} {shown(med, kind):>8} "
                             f"{shown(max(values), kind):>8}  {goal_text(kind, goal):<8} {met}")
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
