#!/usr/bin/env python3
"""Runs every benchmark executable, pairs "ours/ROW" with "anchor/ROW" and
writes bench/RESULTS.md (one row per goal in bench/goals.tsv) and a bar
chart of the ratios, bench/ratios.svg.

Executables: build/bench/bench/*_bench (Google Benchmark, JSON output).
Scripts: bench/*_bench.sh printing lines "RESULT <row> <ours_s> <anchor_s>".
"""
import glob
import json
import os
import platform
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def load_goals():
    goals = {}
    with open(os.path.join(ROOT, "bench", "goals.tsv"), encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            row, goal, better = parts[0], float(parts[1]), parts[2]
            goals[row] = (goal, better, parts[3] if len(parts) > 3 else "")
    return goals


# Suffixes Google Benchmark appends to a run name ("/real_time", ...).
GBENCH_SUFFIX = re.compile(r"/(real_time|manual_time|process_time|iterations:\d+|repeats:\d+|"
                           r"min_time:[0-9.e+-]+s?|threads:\d+)$")


# Kinds of a reference row: a ratio shown without a goal, read as `higher`
# (info) or as `lower` (info_lower).
REFERENCE_KINDS = ("info", "info_lower")


def base_name(name):
    while True:
        stripped = GBENCH_SUFFIX.sub("", name)
        if stripped == name:
            return name
        name = stripped


def run_gbench(exe, smoke):
    # Results go to a file: some benchmarks write to standard output.
    result = exe + ".json"
    args = [exe, f"--benchmark_out={result}", "--benchmark_out_format=json"]
    if smoke:
        args += ["--benchmark_min_time=0.001"]
    else:
        args += ["--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                 "--benchmark_min_time=0.1", "--benchmark_report_aggregates_only=true"]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, cwd=ROOT)
    with open(result, encoding="utf-8") as f:
        report = json.load(f)
    times = {}
    for b in report["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        times[base_name(name)] = b["real_time"]
    return times


def run_script(script, smoke):
    env = dict(os.environ, CORVANE_BENCH_SMOKE="1" if smoke else "0")
    out = subprocess.run(["sh", script], check=True, capture_output=True, text=True,
                         cwd=ROOT, env=env).stdout
    times = {}
    for line in out.splitlines():
        p = line.split()
        if len(p) == 4 and p[0] == "RESULT":
            times["ours/" + p[1]] = float(p[2])
            times["anchor/" + p[1]] = float(p[3])
    return times


def machine_line():
    cpu = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    cxx = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    return f"{cpu}, {os.cpu_count()} cores; {cxx}; -O3 -DNDEBUG (CMake Release)"


def write_svg(rows, path):
    width, bar_h, gap, left = 760, 18, 6, 260
    height = 40 + len(rows) * (bar_h + gap)
    scale_max = max([max(r["ratio"], r["goal"] or 0.0) for r in rows] + [1.0]) * 1.1
    x = lambda v: left + (width - left - 20) * v / scale_max
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           'font-family="sans-serif" font-size="11">',
           '<text x="10" y="16" font-size="13">ratio (bar) and goal (line); green: goal met; '
           'grey: workload CPU time, Corvane / program</text>']
    for i, r in enumerate(rows):
        y = 30 + i * (bar_h + gap)
        color = "#888" if r["met"] is None else "#3a3" if r["met"] else "#c33"
        out.append(f'<text x="10" y="{y + 13}">{r["row"]}</text>')
        out.append(f'<rect x="{left}" y="{y}" width="{x(r["ratio"]) - left:.1f}" height="{bar_h}" fill="{color}"/>')
        if r["goal"] is not None:
            out.append(f'<line x1="{x(r["goal"]):.1f}" y1="{y - 2}" x2="{x(r["goal"]):.1f}" y2="{y + bar_h + 2}" stroke="#000" stroke-width="2"/>')
        out.append(f'<text x="{x(r["ratio"]) + 4:.1f}" y="{y + 13}">{r["ratio"]:.2f}</text>')
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def workload_chart_rows(path):
    """One chart row per workload and peer: Corvane time / peer time."""
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path, encoding="utf-8") as f:
        for r in json.load(f):
            if r["peer"] == "corvane":
                continue
            label = f'{r["workload"]} vs {r["peer"]}'
            if "time_ratio" not in r:
                rows.append({"row": label + " (" + (r["failure"] or "n/a") + ")", "ratio": 0.0, "goal": None,
                             "better": "lower", "met": None})
            else:
                rows.append({"row": label, "ratio": r["time_ratio"], "goal": None, "better": "lower",
                             "met": None})
    return rows


def main():
    smoke = "--smoke" in sys.argv
    build = [a for a in sys.argv[1:] if not a.startswith("--")][0]
    times = {}
    for exe in sorted(glob.glob(os.path.join(build, "bench", "*_bench"))):
        print(f"running {os.path.basename(exe)}", flush=True)
        times.update(run_gbench(exe, smoke))
    for script in sorted(glob.glob(os.path.join(ROOT, "bench", "*_bench.sh"))):
        print(f"running {os.path.basename(script)}", flush=True)
        times.update(run_script(script, smoke))
    if smoke:
        print(f"bench smoke run: {len(times)} benchmarks ran")
        return 0
    goals = load_goals()
    rows = []
    for row, (goal, better, text) in goals.items():
        ours, anchor = times.get("ours/" + row), times.get("anchor/" + row)
        if ours is None or anchor is None:
            rows.append({"row": row, "ratio": 0.0, "goal": goal, "better": better, "met": False,
                         "text": text + " (not measured)"})
            continue
        ratio = ours / anchor if better in ("lower", "info_lower") else anchor / ours
        if better in REFERENCE_KINDS:
            rows.append({"row": row, "ratio": ratio, "goal": goal, "better": better, "met": None, "text": text})
            continue
        met = ratio <= goal if better == "lower" else ratio >= goal
        rows.append({"row": row, "ratio": ratio, "goal": goal, "better": better, "met": met, "text": text})
    lines = ["# Benchmark results", "",
             "Ratios measured in one run, ours and the anchor interleaved in the same process",
             "(median of 5 repetitions). `lower`: ours time / anchor time; `higher`: anchor",
             "time / ours time (throughput); `info`: a reference row without a goal, its ratio",
             "as `higher` (`info_lower`: as `lower`).", "", f"Machine: {machine_line()}", "",
             "| benchmark | ratio | goal | met | what is compared |", "|---|---|---|---|---|"]
    for r in rows:
        if r["better"] in REFERENCE_KINDS:
            lines.append(f'| {r["row"]} | {r["ratio"]:.3f} | - | - | {r["text"]} |')
            continue
        op = "<=" if r["better"] == "lower" else ">="
        lines.append(f'| {r["row"]} | {r["ratio"]:.3f} | {op} {r["goal"]} | {"yes" if r["met"] else "NO"} | {r["text"]} |')
    workloads = os.path.join(build, "workloads.md")
    if os.path.exists(workloads):
        lines += ["", open(workloads, encoding="utf-8").read().strip()]
        rows += workload_chart_rows(os.path.join(build, "workloads.json"))
    lines += ["", "What each row measures, what limits it and how to profile it: bench/NOTES.md.",
              "", "![ratios](ratios.svg)", ""]
    with open(os.path.join(ROOT, "bench", "RESULTS.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    write_svg([r for r in rows if r["better"] not in REFERENCE_KINDS], os.path.join(ROOT, "bench", "ratios.svg"))
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
