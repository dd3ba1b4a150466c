"""One large CSV file on a Dask LocalCluster of two worker processes: velto's one-file mode
(examples/cluster.py: count -> combine -> type -> merge -> read, one partition per byte range)
against dask.dataframe.read_csv on the same cluster and file, for correctness, time and peak
worker memory.

    python bench/bench_cluster.py [--size-mb 1000] [--ranges 8] [--dir DIR]
    python bench/bench_cluster.py --quick      # a 40 MB file: checks the script, not the targets

The file (fixed seed, written once into DIR, default /tmp/velto-bench/cluster) has a quoted note
of several lines in every row, a bool column with missing values, and a column of integers that
meets a text in its last tenth. Every configuration runs on a fresh cluster of two processes of one
thread each, and computes the row count and the null count of every column; these are compared
with a velto read of the file in batches. Peak worker memory is the largest peak RSS of the two
workers (ru_maxrss) after the run.

Reported: dask.dataframe.read_csv with its defaults, with the dtype= its error suggests, with
dtype= for every column, with a large sample_rows, and with blocksize=None (one partition per
file), alone and with the suggested dtype=, each with its outcome (row count and null counts
against the read, or the error); velto with the schema given (dtypes, no typing pass)
and with the typing pass; the count steps alone. Targets (PASS or FAIL): against the fastest dask
configuration that gives the right counts, velto at least 2x faster with dtypes given and 1.2x with
the typing pass, with a lower peak worker memory; the count steps under 5% of velto's run.
"""

import argparse
import importlib.util
import logging
import os
import random
import resource
import sys
import time
import warnings
from pathlib import Path

import dask
import dask.dataframe as dd
from dask.distributed import Client, LocalCluster

import _velto_cpp as v

HEADER = "id,x,flag,city,late,note\n"
CITIES = ["Lyon", "Graz", "Porto", "Gdańsk", "Tartu", "Ghent", "Košice", "Aarhus", "Brno"]
WORDS = ["parcel", "left", "at", "door", '""fragile""', "call, then ring", "back", "é"]
TYPES = {"id": v.INT64, "x": v.FLOAT64, "flag": v.BOOL, "city": v.STRING, "late": v.STRING,
         "note": v.STRING}
EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "cluster.py"


def write_file(path: Path, size_mb: int) -> None:
    if path.exists():
        return
    rnd = random.Random(35)
    target = size_mb * 1_000_000
    rows_estimate = target // 110
    partial = path.with_suffix(f".{os.getpid()}.part")
    with open(partial, "w", encoding="utf-8", newline="") as out:
        out.write(HEADER)
        i = 0
        while out.tell() < target:
            lines = []
            for _ in range(10_000):
                flag = rnd.choice(["true", "false", ""])
                late = "unknown" if i > rows_estimate * 9 // 10 and rnd.random() < 0.01 else \
                    str(rnd.randint(0, 9_999))
                note = "\n".join(" ".join(rnd.choices(WORDS, k=rnd.randint(1, 5)))
                                 for _ in range(rnd.randint(1, 3)))
                lines.append(f'{i},{rnd.uniform(0, 1000):.2f},{flag},{rnd.choice(CITIES)},{late},'
                             f'"{note}"\n')
                i += 1
            out.write("".join(lines))
    partial.rename(path)


def truth(path: Path) -> dict:
    """Row count and null count per column, from a velto read in batches."""
    rows, nulls = 0, {}
    for batch in v.CsvReader().iter_batches(str(path), batch_size=1_000_000):
        rows += batch.num_rows()
        for name in batch.column_names():
            nulls[name] = nulls.get(name, 0) + int(batch.column_by_name(name).get_null_mask().sum())
    return {"rows": rows, "nulls": nulls}


def counts_of(frame: dd.DataFrame) -> dict:
    rows, nulls = dask.compute(frame.map_partitions(len).sum(), frame.isna().sum())
    return {"rows": int(rows), "nulls": {name: int(count) for name, count in nulls.items()}}


def worker_peak(client: Client) -> int:
    peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)
    return max(peaks.values()) * 1024


def load_example():
    spec = importlib.util.spec_from_file_location("cluster", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module


def on_fresh_cluster(run, workdir: Path):
    """run(client) on a new LocalCluster of two worker processes: (result or error, seconds,
    peak worker RSS)."""
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      scheduler_port=0, dashboard_address=None, local_directory=str(workdir),
                      memory_limit=0, silence_logs=logging.CRITICAL) as cluster, \
            Client(cluster) as client:
        client.upload_file(str(EXAMPLE))
        started = time.perf_counter()
        try:
            result = run(client)
        except Exception as failure:  # every outcome is reported, failures included
            while failure.__cause__ is not None:  # the reader's own error, not a wrapper's
                failure = failure.__cause__
            result = f"{type(failure).__name__}: {str(failure).strip().splitlines()[0][:100]}"
        seconds = time.perf_counter() - started
        return result, seconds, worker_peak(client)


def outcome(result, expected) -> str:
    if isinstance(result, str):
        return result
    if result == expected:
        return "right counts"
    wrong = [f"{name} {result['nulls'].get(name)} nulls (read: {count})"
             for name, count in expected["nulls"].items() if result["nulls"].get(name) != count]
    return f"{result['rows']} rows (read: {expected['rows']}); " + "; ".join(wrong)


def check(name, ok):
    print(f"{'PASS' if ok else 'FAIL'}  {name}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=int, default=1000)
    parser.add_argument("--ranges", type=int, default=8)
    parser.add_argument("--dir", default="/tmp/velto-bench/cluster")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    # pandas' mixed-type warnings and dask's large-graph ones are outcomes reported below.
    warnings.simplefilter("ignore")
    os.environ["PYTHONWARNINGS"] = "ignore"  # in the workers too
    if args.quick:
        args.size_mb = 40
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / f"notes_{args.size_mb}mb.csv"
    write_file(path, args.size_mb)
    example = load_example()
    expected = truth(path)
    names = list(TYPES)
    schema = v.CsvSchema(names, [TYPES[name] for name in names], [False] * len(names))
    given = {"dtypes": TYPES}
    # What dask's error suggests (the column its 10-row sample typed int64 holds a text), and
    # every column's type as a user would write it.
    suggested = {"late": "object"}
    pandas_types = {"id": "int64", "x": "float64", "flag": "bool", "city": "object",
                    "late": "object", "note": "object"}
    runs = {
        "dask defaults": lambda c: counts_of(dd.read_csv(str(path))),
        "dask dtype=suggested": lambda c: counts_of(dd.read_csv(str(path), dtype=suggested)),
        "dask dtype=all": lambda c: counts_of(dd.read_csv(str(path), dtype=pandas_types)),
        "dask sample_rows=1e6": lambda c: counts_of(dd.read_csv(str(path), sample_rows=1_000_000,
                                                                sample=256_000_000)),
        "dask blocksize=None": lambda c: counts_of(dd.read_csv(str(path), blocksize=None)),
        "dask blocksize=None,dtype": lambda c: counts_of(dd.read_csv(str(path), blocksize=None,
                                                                     dtype=suggested)),
        "velto dtypes": lambda c: counts_of(example.file_in_ranges(str(path), args.ranges, given,
                                                                   schema=schema)),
        "velto typing pass": lambda c: counts_of(example.file_in_ranges(str(path), args.ranges)),
        "velto count steps": lambda c: len(example.planned_ranges(str(path), args.ranges, {})),
    }
    print(f"{path} ({path.stat().st_size / 1e6:.0f} MB, {expected['rows']} rows), "
          f"{args.ranges} ranges, LocalCluster of 2 worker processes")
    results = {}
    for label, run in runs.items():
        result, seconds, peak = on_fresh_cluster(run, folder)
        results[label] = (result, seconds, peak)
        shown = f"{result} ranges" if isinstance(result, int) else outcome(result, expected)
        print(f"{label:26} {seconds:8.2f} s {peak / 2**20:8.0f} MB peak worker RSS  {shown}",
              flush=True)

    print()
    correct = {label: value for label, value in results.items()
               if label.startswith("dask") and value[0] == expected}
    ok = True
    for label in ("velto dtypes", "velto typing pass"):
        ok &= check(f"{label} gives the read's counts", results[label][0] == expected)
    if not correct:
        ok &= check("a dask configuration gives the read's counts", False)
    else:
        fastest = min(correct, key=lambda label: correct[label][1])
        _, dask_seconds, dask_peak = correct[fastest]
        for label, factor in (("velto dtypes", 2.0), ("velto typing pass", 1.2)):
            _, seconds, peak = results[label]
            ok &= check(f"{label}: {dask_seconds / seconds:.2f}x faster than {fastest} "
                        f"(at least {factor}x)", dask_seconds >= factor * seconds)
            ok &= check(f"{label}: peak worker RSS {peak / 2**20:.0f} MB below {fastest}'s "
                        f"{dask_peak / 2**20:.0f} MB", peak < dask_peak)
    count_seconds = results["velto count steps"][1]
    run_seconds = results["velto typing pass"][1]
    ok &= check(f"count steps {count_seconds:.2f} s: {100 * count_seconds / run_seconds:.1f}% of "
                f"the run (under 5%)", count_seconds < 0.05 * run_seconds)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
