"""The benchmark suite: velto against pandas, pyarrow, polars, DuckDB and NumPy, in one run.

    python bench/suite.py [--quick] [--reps N] [--only TEXT] [--dir DIR] [--charts DIR]
                          [--baseline DIR]

(`make bench` / `make bench-quick` set up the peers' environment and call this.) Inputs are written
once into DIR (default /tmp/velto-bench/full or .../quick). Every measurement runs in a fresh
interpreter that builds its input, times the one call and reports that time and its own peak RSS
(a session's reads share one interpreter, which keeps every frame; a cleaning operation is called
five times after a first one, each result freed before the next call, and reports their median
and its first call); the repetitions go round all
cases and libraries, so a slow spell of the machine is spread over everyone, each in an order of
its own (a process that follows one of much memory runs slower), and the table shows medians. A
case may ask for more repetitions than the run's default: those past the default go round the
cases that asked. The last column is the peer's time over velto's: above 1 means velto is
faster. The targets then follow, each marked met or not.

After each repetition the table so far is written to latest.txt beside the inputs, and the same
results as JSON to latest.json, which bench/chart.py draws; with --charts the run ends by drawing
them into that directory.
"""

import argparse
import contextlib
import datetime
import io
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import inputs  # noqa: E402
from cases import SINGLE, VELTO_THREADS, all_cases, environment, with_baseline  # noqa: E402

# A call faster than SHORT is timed again, in a loop of about LOOP seconds, with the first call
# as warm-up; the results are kept until the loop ends so that freeing them is not timed either.
SHORT = 0.01
LOOP = 0.1


def measure(case, library, mode, kept):
    """Runs in the measuring process: set up, time the call, report. A session's result goes into
    `kept`; any other is freed on return."""
    call = case.impls[(library, mode)](mode == SINGLE)
    start = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - start
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024  # before the loop's results
    report = {"seconds": seconds, "rss": rss}
    if library == "velto" and hasattr(result, "memory_usage"):
        report["frame_bytes"] = result.memory_usage()
    if hasattr(call, "moved"):
        report["moved"] = call.moved(result)
    if case.session:
        kept.append(result)  # each read of a session is timed once, with the earlier ones kept
    elif case.calls:
        # The first call on its own; then each call after the last one's result is freed.
        report["first"] = seconds
        del result
        times = []
        for _ in range(case.calls):
            start = time.perf_counter()
            result = call()
            times.append(time.perf_counter() - start)
            del result
        report["seconds"] = statistics.median(times)
        report["rss"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    elif seconds < SHORT:
        count = max(2, int(LOOP / max(seconds, 1e-6)))
        start = time.perf_counter()
        looped = [call() for _ in range(count)]
        report["seconds"] = (time.perf_counter() - start) / len(looped)
    return report


def copy_bandwidth():
    """Bytes per second that a copy of a large buffer moves here, read and written counted
    (NumPy's copy of 128 MB, best of 5): what bounds an operation that moves its bytes once."""
    import numpy as np

    source = np.ones(1 << 24)
    target = np.empty_like(source)
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        np.copyto(target, source)
        best = min(best, time.perf_counter() - start)
    return 2 * source.nbytes / best


def measure_all(cases, library, mode):
    """Measures the cases one after the other, one line of JSON each; a failing case reports its
    error and the next one still runs. What a session keeps is freed when its last case is done."""
    kept, session = [], ""
    for case in cases:
        if case.session != session:
            kept.clear()
            session = case.session
        try:
            report = measure(case, library, mode, kept)
        except Exception as error:  # a peer refusing an input is a result, not a crash
            report = {"error": f"{type(error).__name__}: {error}"}
        print(json.dumps(report), flush=True)


def spawn(args, cases, library, mode):
    command = [sys.executable, __file__, "--dir", args.dir, "--child", library, mode]
    command += [case.name for case in cases] + (["--quick"] if args.quick else [])
    command += ["--baseline", args.baseline] if args.baseline else []
    done = subprocess.run(command, env=environment(mode, args.baseline), capture_output=True,
                          text=True)
    reports = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    if len(reports) < len(cases):
        lines = done.stderr.strip().splitlines() or [f"exit status {done.returncode}"]
        reports += [{"error": lines[-1]}] * (len(cases) - len(reports))
    return reports


def fmt_time(seconds):
    if seconds < 1e-3:
        return f"{seconds * 1e6:.1f} us"
    if seconds < 1:
        return f"{seconds * 1e3:.1f} ms"
    return f"{seconds:.2f} s"


def fmt_rate(case, seconds):
    if case.unit == "MB":
        return f"{case.amount / seconds:.0f} MB/s"
    if case.unit == "rows":
        return f"{case.amount / seconds / 1e6:.1f} M rows/s"
    return ""


def summarise(runs):
    errors = [r["error"] for r in runs if "error" in r]
    if errors:
        return {"error": errors[0]}
    summary = {key: statistics.median(r[key] for r in runs) for key in runs[0]}
    summary["runs"] = [r["seconds"] for r in runs]
    return summary


NAME_WIDTH = 40


def print_table(cases, results):
    print(f"\n{'case':{NAME_WIDTH}} {'library':8} {'mode':9} {'median':>10} {'throughput':>16} "
          f"{'peak RSS':>9} {'peer/velto':>10} {'first call':>10}")
    for case in cases:
        ours = results[(case.name, "velto", "")]
        for (library, mode) in case.impls:
            row = results[(case.name, library, mode)]
            head = f"{case.name:{NAME_WIDTH}} {library:8} {mode:9}"
            if "error" in row:
                print(f"{head} failed: {row['error'][:70]}")
                continue
            ratio = ("" if library == "velto" or "error" in ours
                     else f"{row['seconds'] / ours['seconds']:.2f}x")
            first = fmt_time(row["first"]) if "first" in row else ""
            print(f"{head} {fmt_time(row['seconds']):>10} {fmt_rate(case, row['seconds']):>16} "
                  f"{row['rss'] / 1e6:>6.0f} MB {ratio:>10} {first:>10}")


def targets(cases, results, paths, bandwidth):
    """Each target as (text, met). `bandwidth`: copy_bandwidth(), or None."""
    checked = []

    def check(text, ok):
        checked.append((text, bool(ok)))

    for case in cases:
        ours = results[(case.name, "velto", "")]
        if "error" in ours:
            check(f"{case.name}: velto failed", False)
            continue
        for library, mode, least, *velto_mode in case.targets:
            row = results[(case.name, library, mode)]
            mine = results[(case.name, "velto", *(velto_mode or [""]))]
            if "error" in row or "error" in mine:
                continue
            ratio = row["seconds"] / mine["seconds"]
            who = f"velto {velto_mode[0]} " if velto_mode else ""
            text = f"{case.name}: {who}vs {library} {mode}: {ratio:.2f}x (>= {least}x)"
            if case.calls and library == "polars" and mine.get("moved") and bandwidth:
                # Or near the copy bound, for an operation whose bytes are all it costs.
                bound = mine["moved"] / bandwidth
                share = bound / mine["seconds"]
                check(f"{text}, or {share:.2f} of the copy bound {fmt_time(bound)} for "
                      f"{mine['moved'] / 1e6:.0f} MB (>= 0.8)", ratio >= least or share >= 0.8)
            else:
                check(text, ratio >= least)
        if case.name.startswith("read "):
            budget = inputs.size_mb(case_path(case, paths)) * 1e6 + 1.2 * ours["frame_bytes"]
            check(f"{case.name} peak RSS {ours['rss'] / 1e6:.0f} MB <= file + 1.2 x frame "
                  f"{budget / 1e6:.0f} MB", ours["rss"] <= budget)
            peers = [results[(case.name, *key)] for key in case.impls if key[0] != "velto"]
            rss = [r["rss"] for r in peers if "error" not in r]
            if rss:  # a case of velto's own options alone has no peer to compare with
                check(f"{case.name} peak RSS below every peer's (lowest {min(rss) / 1e6:.0f} MB)",
                      ours["rss"] < min(rss))
        for mode in ("", VELTO_THREADS) if case.peak_as else ():
            mine = results.get((case.name, "velto", mode), {"error": ""})
            plain = results.get((case.peak_as, "velto", mode), {"error": ""})
            if "error" not in mine and "error" not in plain:
                check(f"{case.name} velto {mode or '1 thread'} peak RSS {mine['rss'] / 1e6:.0f} MB "
                      f"<= {case.peak_bound:g} x plain read's {plain['rss'] / 1e6:.0f} MB",
                      mine["rss"] <= case.peak_bound * plain["rss"])
        if case.same_cost_as:
            other = results.get((case.same_cost_as, "velto", ""))
            if other is None:  # a run of some cases (--only) may leave the other out
                continue
            if "error" in other:
                check(f"{case.same_cost_as}: velto failed", False)
                continue
            factor = ours["seconds"] / other["seconds"]
            check(f"{case.name} takes {factor:.2f}x the time of {case.same_cost_as} "
                  f"(<= {case.cost_bound:g}x)", factor <= case.cost_bound)
    return checked


def print_targets(checked):
    print("\ntargets (peer/velto at least the figure shown; RSS at most the budget)")
    for text, ok in checked:
        print(f"  {'met  ' if ok else 'UNMET'}  {text}")
    print(f"{sum(not ok for _, ok in checked)} target(s) unmet")


def case_path(case, paths):
    """The file a read case loads (its label starts with the role)."""
    return paths[case.name.split()[1]]


def machine():
    model = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                  if line.startswith("model name")), "unknown CPU")
    memory = next(int(line.split()[1]) for line in open("/proc/meminfo")
                  if line.startswith("MemTotal")) * 1024
    cores = len(os.sched_getaffinity(0))
    return f"{cores} cores, {model}, {memory / 2**30:.0f} GiB RAM"


PEERS = ("numpy", "pandas", "pyarrow", "polars", "duckdb")


def versions():
    """The peers' versions as installed in this interpreter's environment, read without importing
    them."""
    import importlib.metadata

    found = {}
    for name in PEERS:
        try:
            found[name] = importlib.metadata.version(name)
        except importlib.metadata.PackageNotFoundError:
            found[name] = "not installed"
    return found


def batches(cases, quick, repetition=0):
    """The processes of one repetition, as (library, mode, cases): one per measurement (the reads
    of a session count as one), in an order shuffled anew for each repetition (seeded by it, so
    that runs repeat): a process runs slower right after one that used much memory (after a
    DuckDB read, here by a third), so no library may always follow the same one. In the quick
    run one per library and mode, which then goes through all of its cases."""
    if quick:
        keys = list(dict.fromkeys(key for case in cases for key in case.impls))
        return [(library, mode, [c for c in cases if (library, mode) in c.impls])
                for library, mode in keys]
    planned = []
    for case in cases:
        for library, mode in case.impls:
            if not case.session:
                planned.append((library, mode, [case]))
                continue
            session = [c for c in cases
                       if c.session == case.session and (library, mode) in c.impls]
            if session[0] is case:  # the session's first case stands for all of them
                planned.append((library, mode, session))
    random.Random(repetition).shuffle(planned)
    return planned


def report(cases, runs, paths, bandwidth):
    """The table and the targets as printed, and the same as one JSON-ready dict."""
    results = {key: summarise(value) for key, value in runs.items() if value}
    checked = targets(cases, results, paths, bandwidth)
    with contextlib.redirect_stdout(io.StringIO()) as text:
        print_table(cases, results)
        print_targets(checked)
    data = {
        "cases": [{"name": case.name, "section": case.section, "unit": case.unit,
                   "amount": case.amount,
                   "results": [{"library": library, "mode": mode,
                                **results.get((case.name, library, mode), {"error": "not run"})}
                               for library, mode in case.impls]}
                  for case in cases],
        "targets": [{"text": t, "met": ok} for t, ok in checked],
    }
    return text.getvalue(), data


READ_ROLES = ("mixed", "float", "int", "text", "wide")


def splitter_speeds(tool, paths):
    """MB/s of the record splitter alone (bench/split_speed.cpp: in memory, no conversion, best of
    5) on each read input, per stop kernel: the most a read of that file could do here."""
    out = subprocess.run([tool, *(paths[role] for role in READ_ROLES)], capture_output=True,
                         text=True, check=True).stdout
    return {role: {kernel: float(rate) for kernel, rate in
                   (item.split("=") for item in line.split()[1:])}
            for role, line in zip(READ_ROLES, out.splitlines())}


def write_atomic(path, text):
    """Replaces the file whole, so that a reader, or a run beside this one, never sees half of
    it; the temporary name is this process's own."""
    part = path.with_name(f"{path.name}.{os.getpid()}.part")
    part.write_text(text)
    os.replace(part, path)


def with_sessions(cases, selected):
    """The selected cases, with the whole session of any selected read of one."""
    sessions = {case.session for case in selected if case.session}
    return [case for case in cases if case in selected or case.session in sessions]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true",
                        help="small inputs, one repetition, one process per library "
                             "(so peak RSS is each process's high mark, not per case)")
    parser.add_argument("--reps", type=int,
                        help="repetitions (default 3, or 1 with --quick); cases of operations "
                             "that take milliseconds get at least 7 unless --quick")
    parser.add_argument("--only", default="", help="run only the cases whose name has this text")
    parser.add_argument("--dir", help="where the inputs are kept")
    parser.add_argument("--charts", help="after a run of every case, draw the charts into this "
                                         "directory (bench/chart.py)")
    parser.add_argument("--splitter", help="the split_speed tool: its MB/s on each read input "
                                           "ends the table")
    parser.add_argument("--baseline", help="the folder of another build of the module: each "
                                           "velto case runs with it too (mode baseline; above "
                                           "1x it is the slower)")
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    sizes = inputs.QUICK if args.quick else inputs.FULL
    args.dir = args.dir or f"/tmp/velto-bench/{'quick' if args.quick else 'full'}"
    paths = inputs.files(sizes, Path(args.dir))
    cases = all_cases(paths, sizes)
    if args.baseline:
        cases = with_baseline(cases)
    if args.child:
        library, mode, *names = args.child
        return measure_all([c for c in cases if c.name in names], library, mode)

    cases = with_sessions(cases, [c for c in cases if args.only in c.name])
    if not cases:
        sys.exit(f"no case has {args.only!r} in its name")
    default = args.reps or (1 if args.quick else 3)
    reps = {case.name: default if args.quick else max(default, case.reps) for case in cases}
    rounds = max(reps.values(), default=0)
    peers = versions()
    header = {
        "machine": machine(),
        "peers": ", ".join(f"{name} {version}" for name, version in peers.items()),
        "date": datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z"),
        "inputs": f"{args.dir}; {default} repetition(s)"
                  + ("" if rounds == default else f", {rounds} for the fastest operations")
                  + ", medians",
    }
    bandwidth = copy_bandwidth() if any(case.calls for case in cases) else None
    if bandwidth:
        header["copy bandwidth"] = (f"{bandwidth / 1e9:.1f} GB/s, read and written (NumPy's copy "
                                    "of 128 MB, best of 5): the bound of an operation's bytes")
    print("\n".join(f"{key}: {value}" for key, value in header.items()), flush=True)
    runs = {(case.name, *key): [] for case in cases for key in case.impls}
    latest = Path(args.dir) / "latest.txt"
    for done in range(1, rounds + 1):
        now = [case for case in cases if reps[case.name] >= done]
        for library, mode, batch in batches(now, args.quick, done - 1):
            for case, result in zip(batch, spawn(args, batch, library, mode)):
                runs[(case.name, library, mode)].append(result)
        table, data = report(cases, runs, paths, bandwidth)
        head = "\n".join(f"{key}: {value}" for key, value in header.items())
        write_atomic(latest, f"{head}\nafter {done} of {rounds} repetition(s)\n{table}")
        data = {**header, "peer_versions": peers, "quick": args.quick, "only": args.only,
                "repetitions": {"done": done, "of": rounds}, **data}
        write_atomic(latest.with_suffix(".json"), json.dumps(data, indent=1) + "\n")
        print(f"repetition {done} of {rounds} done ({len(now)} cases; table so far: {latest})",
              flush=True)
    if args.splitter:
        speeds = splitter_speeds(args.splitter, paths)
        lines = "\nsplitter alone, MB/s (in memory, best of 5)\n" + "".join(
            f"  {role:6} " + "  ".join(f"{k} {v:.0f}" for k, v in rates.items()) + "\n"
            for role, rates in speeds.items())
        table += lines
        write_atomic(latest, f"{head}\nafter {rounds} of {rounds} repetition(s)\n{table}")
        write_atomic(latest.with_suffix(".json"),
                     json.dumps({**data, "splitter_mb_s": speeds}, indent=1) + "\n")
    print(table, end="")
    if args.charts and args.only:
        print(f"\nno charts from a run of some cases; bench/chart.py {latest.with_suffix('.json')}"
              " draws them")
    elif args.charts:
        import chart

        chart.draw(latest.with_suffix(".json"), Path(args.charts))


if __name__ == "__main__":
    main()
