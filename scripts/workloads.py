#!/usr/bin/env python3
"""Whole-program workloads: the Corvane program of each workload (built by
CMake, bench preset) against the same algorithm in C, C++, Rust, Nim and
CPython (built here from bench/workloads/).

Every program prints one checksum; all must agree with the Corvane one. Each
program is run REPS times, the programs of a workload interleaved in a new
random order each round; time is the median of the program's user + system
CPU time, peak memory the median of its maximum resident set size as GNU
time reports it.
A program that dies of a signal (a stack overflow in recursive destructors)
is reported as crashed.

  python3 scripts/workloads.py BUILD_DIR            full run; prints RESULT
                                                    lines for bench/goals.tsv,
                                                    writes BUILD_DIR/workloads.{md,json}
  CORVANE_BENCH_SMOKE=1 python3 scripts/workloads.py BUILD_DIR
                                                    the Corvane programs at a
                                                    small size, checksums checked
                                                    against the Python programs
  CORVANE_WORKLOADS="strings deep_list"             only the named workloads
  CORVANE_WORKLOAD_PEERS="corvane_checked"           only the named peers (the
                                                    Corvane program always runs)
  CORVANE_WORKLOAD_REPS=7                           runs per compiled program (5)

Besides the peers, each workload runs the Corvane program twice more: built
to ask for the library's pool at start-up (corvane_pool), and the system-mode
program with mimalloc preloaded (corvane_mimalloc, Linux, Debian's
libmimalloc2.0), a reference for what a general-purpose allocator put
underneath gives.
  python3 scripts/workloads.py --help               this text
"""
import json
import os
import random
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = os.path.join(ROOT, "bench", "workloads")
REPS = int(os.environ.get("CORVANE_WORKLOAD_REPS", "5"))
PYTHON_REPS = 1  # the interpreter runs are long; one run each

# workload: (full size, smoke size, peers)
WORKLOADS = {
    "binary_trees": (18, 8, ["c", "cpp_shared", "cpp_unique", "rust_rc", "rust_box", "nim_orc", "nim_arc", "python",
                             "corvane_checked", "corvane_pool", "corvane_mimalloc"]),
    "deep_list": (10000000, 10000, ["c", "cpp_shared", "cpp_unique", "rust_rc", "rust_box", "nim_orc", "nim_arc",
                                    "python", "corvane_checked", "corvane_pool", "corvane_mimalloc"]),
    "strings": (10000000, 10000, ["c", "cpp", "rust", "nim_orc", "nim_arc", "python", "corvane_checked",
                                  "corvane_pool", "corvane_mimalloc"]),
    "cycles": (1000000, 2000, ["c", "cpp_shared", "cpp_unique", "rust_rc", "rust_box", "nim_orc", "nim_arc",
                               "python", "corvane_checked", "corvane_pool", "corvane_mimalloc"]),
}

# The Corvane programs CMake builds besides the plain one: peer -> suffix.
CORVANE_BUILDS = {"corvane": "", "corvane_checked": "_checked", "corvane_pool": "_pool"}
# mimalloc as Debian's libmimalloc2.0 installs it.
MIMALLOC = "/usr/lib/x86_64-linux-gnu/libmimalloc.so.2"

PEER_NAMES = {
    "corvane": "Corvane (compiled C)",
    "c": "C malloc/free",
    "cpp": "C++ std::string",
    "cpp_shared": "C++ shared_ptr",
    "cpp_unique": "C++ unique_ptr",
    "rust": "Rust String",
    "rust_rc": "Rust Rc",
    "rust_box": "Rust Box",
    "nim_orc": "Nim --mm:orc",
    "nim_arc": "Nim --mm:arc",
    "python": "CPython 3",
    "corvane_checked": "Corvane, checked library (reference)",
    "corvane_pool": "Corvane, pool allocator",
    "corvane_mimalloc": "Corvane, system allocator with mimalloc preloaded (reference)",
}

# Goal rows: (row, workload, anchor peer, what is compared: "time" or "memory"
# [, the Corvane program measured: "corvane" unless given]).
GOAL_ROWS = [
    ("wl_binary_trees_c", "binary_trees", "c", "time"),
    ("wl_binary_trees_rust_rc", "binary_trees", "rust_rc", "time"),
    ("wl_binary_trees_cpp_shared", "binary_trees", "cpp_shared", "time"),
    ("wl_deep_list_c", "deep_list", "c", "time"),
    ("wl_strings_rust", "strings", "rust", "time"),
    ("wl_strings_cpp", "strings", "cpp", "time"),
    ("wl_cycles_nim_orc", "cycles", "nim_orc", "time"),
    ("wl_cycles_mem_nim_orc", "cycles", "nim_orc", "memory"),
    ("wl_binary_trees_mem_c", "binary_trees", "c", "memory"),
    ("wl_deep_list_mem_c", "deep_list", "c", "memory"),
    ("wl_strings_mem_c", "strings", "c", "memory"),
    ("wl_cycles_mem_c", "cycles", "c", "memory"),
    # The pool's twins of the rows above, and its own anchors.
    ("wl_pool_binary_trees_c", "binary_trees", "c", "time", "corvane_pool"),
    ("wl_pool_binary_trees_nim_arc", "binary_trees", "nim_arc", "time", "corvane_pool"),
    ("wl_pool_binary_trees_rust_rc", "binary_trees", "rust_rc", "time", "corvane_pool"),
    ("wl_pool_binary_trees_cpp_shared", "binary_trees", "cpp_shared", "time", "corvane_pool"),
    ("wl_pool_binary_trees_mimalloc", "binary_trees", "corvane_mimalloc", "time", "corvane_pool"),
    ("wl_pool_deep_list_c", "deep_list", "c", "time", "corvane_pool"),
    ("wl_pool_deep_list_nim_arc", "deep_list", "nim_arc", "time", "corvane_pool"),
    ("wl_pool_deep_list_mimalloc", "deep_list", "corvane_mimalloc", "time", "corvane_pool"),
    ("wl_pool_strings_rust", "strings", "rust", "time", "corvane_pool"),
    ("wl_pool_strings_cpp", "strings", "cpp", "time", "corvane_pool"),
    ("wl_pool_strings_mimalloc", "strings", "corvane_mimalloc", "time", "corvane_pool"),
    ("wl_pool_cycles_nim_orc", "cycles", "nim_orc", "time", "corvane_pool"),
    ("wl_pool_cycles_rust_rc", "cycles", "rust_rc", "time", "corvane_pool"),
    ("wl_pool_cycles_mimalloc", "cycles", "corvane_mimalloc", "time", "corvane_pool"),
    ("wl_pool_cycles_mem_nim_orc", "cycles", "nim_orc", "memory", "corvane_pool"),
    ("wl_pool_binary_trees_mem_c", "binary_trees", "c", "memory", "corvane_pool"),
    ("wl_pool_deep_list_mem_c", "deep_list", "c", "memory", "corvane_pool"),
    ("wl_pool_strings_mem_c", "strings", "c", "memory", "corvane_pool"),
    ("wl_pool_cycles_mem_c", "cycles", "c", "memory", "corvane_pool"),
]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def compile_peer(workload, peer, out_dir):
    """Builds one peer program; returns its command or None (with a reason)."""
    exe = os.path.join(out_dir, f"{workload}_{peer}")
    src = os.path.join(SOURCES, workload)
    if peer == "python":
        return [sys.executable, src + ".py"], None
    if peer == "c":
        cmd = ["gcc", "-O3", "-o", exe, src + ".c"]
    elif peer.startswith("cpp"):
        cmd = ["g++", "-O3", "-std=c++17", "-o", exe, src + ".cpp"] + (["-DSHARED"] if peer == "cpp_shared" else [])
    elif peer.startswith("rust"):
        cmd = ["rustc", "-C", "opt-level=3", "-o", exe, src + ".rs"] + (["--cfg", "rc"] if peer == "rust_rc" else [])
    elif peer.startswith("nim"):
        mm = peer.split("_")[1]
        cache = os.path.join(out_dir, f"nimcache_{workload}_{mm}")
        cmd = ["nim", "c", "-d:danger", f"--mm:{mm}", "--hints:off", "--verbosity:0", f"--nimcache:{cache}",
               f"-o:{exe}", src + ".nim"]
    else:
        raise ValueError(peer)
    if shutil.which(cmd[0]) is None:
        return None, f"no {cmd[0]}"
    newest = max(os.path.getmtime(p) for p in [src + ext for ext in (".c", ".cpp", ".rs", ".nim")]
                 if os.path.exists(p))
    if os.path.exists(exe) and os.path.getmtime(exe) >= newest:
        return [exe], None
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        return None, "build failed: " + (r.stderr.strip().splitlines() or ["?"])[-1]
    return [exe], None


TIME = "/usr/bin/time"


def run_once(cmd, size):
    """Runs a program; returns (checksum or None, cpu seconds, wall seconds,
    peak RSS KiB, failure text or None).

    The program is started by GNU time, whose own small image is all that is
    counted before the program's exec: a child forked by this interpreter
    would report the interpreter's resident size as its peak. CPU time is
    what the waited-for children used during the run (time and the program;
    time's share is negligible)."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"corvane-workload-{os.getpid()}.time")
    launcher = [TIME, "-f", "%M", "-o", report] if os.path.exists(TIME) else []
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    proc = subprocess.Popen(launcher + cmd + [str(size)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    wall = time.perf_counter() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime - before.ru_utime - before.ru_stime
    rss = usage.ru_maxrss
    code = proc.returncode
    if launcher:
        with open(report, encoding="utf-8") as f:
            text = f.read().split()
        os.unlink(report)
        rss = int(text[-1])
        if "signal" in text:
            code = -int(text[text.index("signal") + 1])
    if code < 0:
        return None, cpu, wall, rss, f"crashed ({signal.Signals(-code).name})"
    if code != 0:
        tail = err.decode(errors="replace").strip().splitlines()
        return None, cpu, wall, rss, f"exit {code}: {tail[-1] if tail else ''}"
    lines = out.decode().split()
    return (lines[-1] if lines else ""), cpu, wall, rss, None


def measure(workload, programs, size, reps):
    """programs: peer -> command. Returns peer -> result dict."""
    results = {p: {"cpu": [], "wall": [], "rss": [], "checksum": None, "failure": None} for p in programs}
    rounds = max(reps.values())
    for rnd in range(rounds):
        order = [p for p in programs if rnd < reps[p]]
        random.shuffle(order)
        for peer in order:
            r = results[peer]
            if r["failure"] is not None:
                continue
            checksum, cpu, wall, rss, failure = run_once(programs[peer], size)
            if failure is not None:
                r["failure"] = failure
                continue
            r["checksum"] = checksum
            r["cpu"].append(cpu)
            r["wall"].append(wall)
            r["rss"].append(rss)
            log(f"  {workload} {peer}: {cpu:.3f} s cpu, {wall:.3f} s wall, {rss / 1024:.1f} MiB")
    return results


def smoke(build):
    ok = True
    for workload, (_, size, _) in WORKLOADS.items():
        ref = run_once([sys.executable, os.path.join(SOURCES, workload + ".py")], size)
        # The program, the same program against the checked library, which
        # must find no mistake in it, and the program using the pool.
        for suffix in CORVANE_BUILDS.values():
            exe = os.path.join(build, "bench", "workloads", f"{workload}_corvane{suffix}")
            ours = run_once([exe], size)
            if ours[4] is not None or ours[0] != ref[0]:
                log(f"workload {workload}{suffix}: Corvane {ours[4] or ours[0]}, expected checksum {ref[0]}")
                ok = False
            else:
                log(f"workload {workload}{suffix} (size {size}): checksum {ours[0]} agrees")
    return 0 if ok else 1


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench")
    if os.environ.get("CORVANE_BENCH_SMOKE") == "1":
        return smoke(build)
    out_dir = os.path.join(build, "workloads")
    os.makedirs(out_dir, exist_ok=True)
    only = os.environ.get("CORVANE_WORKLOADS", "").split()
    table = {}
    for workload, (size, _, peers) in WORKLOADS.items():
        if only and workload not in only:
            continue
        programs = {"corvane": [os.path.join(build, "bench", "workloads", f"{workload}_corvane")]}
        skipped = {}
        only_peers = os.environ.get("CORVANE_WORKLOAD_PEERS", "").split()
        peers = [p for p in peers if not only_peers or p in only_peers]
        for peer in peers:
            if peer in CORVANE_BUILDS:
                # The same program linked with the checked library (the
                # checks' cost, a reference row) or asking for the pool; CMake
                # builds both.
                programs[peer] = [os.path.join(build, "bench", "workloads", f"{workload}_corvane{CORVANE_BUILDS[peer]}")]
                continue
            if peer == "corvane_mimalloc":
                if not os.path.exists(MIMALLOC):
                    skipped[peer] = f"no {MIMALLOC}"
                else:
                    programs[peer] = ["env", f"LD_PRELOAD={MIMALLOC}"] + programs["corvane"]
                continue
            cmd, why = compile_peer(workload, peer, out_dir)
            if cmd is None:
                skipped[peer] = why
            else:
                programs[peer] = cmd
        reps = {p: (PYTHON_REPS if p == "python" else REPS) for p in programs}
        log(f"workload {workload}, size {size}")
        results = measure(workload, programs, size, reps)
        for peer, why in skipped.items():
            results[peer] = {"cpu": [], "wall": [], "rss": [], "checksum": None, "failure": why}
        table[workload] = {"size": size, "results": results, "peers": ["corvane"] + peers}

    failed = False
    rows = []
    for workload, entry in table.items():
        res = entry["results"]
        ours = res["corvane"]
        if ours["failure"] is not None:
            failed = True
        for peer in entry["peers"]:
            r = res[peer]
            row = {"workload": workload, "peer": peer, "size": entry["size"], "runs": len(r["cpu"]),
                   "failure": r["failure"]}
            if r["failure"] is None:
                row["cpu"] = statistics.median(r["cpu"])
                row["wall"] = statistics.median(r["wall"])
                row["rss"] = statistics.median(r["rss"])
                row["checksum"] = r["checksum"]
                row["agrees"] = r["checksum"] == ours["checksum"]
                if not row["agrees"]:
                    failed = True
            rows.append(row)
    by = {(r["workload"], r["peer"]): r for r in rows}
    for r in rows:
        o = by[(r["workload"], "corvane")]
        if r["failure"] is None and o["failure"] is None:
            r["time_ratio"] = o["cpu"] / r["cpu"]
            r["mem_ratio"] = o["rss"] / r["rss"]

    lines = ["## Whole-program workloads", "",
             f"Each program run {REPS} times (CPython {PYTHON_REPS}), all programs of a workload interleaved",
             "in random order; medians of the child's CPU time (user + system) and peak",
             "resident set size. Ratios: Corvane / program (below 1: Corvane faster or smaller).", "",
             "| workload | program | CPU s | wall s | peak RSS MiB | time ratio | memory ratio | checksum |",
             "|---|---|---|---|---|---|---|---|"]
    for r in rows:
        name = f'{r["workload"]} ({r["size"]})'
        if r["failure"] is not None:
            lines.append(f'| {name} | {PEER_NAMES[r["peer"]]} | {r["failure"]} | | | | | |')
            continue
        tr = f'{r["time_ratio"]:.3f}' if "time_ratio" in r else ""
        mr = f'{r["mem_ratio"]:.3f}' if "mem_ratio" in r else ""
        ok = "agrees" if r["agrees"] else f'DIFFERS ({r["checksum"]})'
        lines.append(f'| {name} | {PEER_NAMES[r["peer"]]} | {r["cpu"]:.3f} | {r["wall"]:.3f} | '
                     f'{r["rss"] / 1024:.1f} | {tr} | {mr} | {ok} |')
    with open(os.path.join(build, "workloads.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(build, "workloads.json"), "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=1)
    log("\n".join(lines))

    for row, workload, peer, what, *program in GOAL_ROWS:
        o, a = by.get((workload, program[0] if program else "corvane")), by.get((workload, peer))
        if o is None or a is None or o["failure"] is not None or a["failure"] is not None:
            continue
        key = "cpu" if what == "time" else "rss"
        print(f"RESULT {row} {o[key]} {a[key]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
