"""Reading dates and timestamps: velto's try_parse_dates against its own read with the option off
and against polars' read_csv(try_parse_dates=True) on one thread; velto's date_formats with
%d/%m/%Y against pandas' read_csv(date_format=...).

    python bench/bench_dates.py [--size 100] [--reps 3] [--dir DIR]
    python bench/bench_dates.py --quick      # a 10 MB file, one repetition: checks the script

The ISO file (fixed seed) holds equal columns of dates, naive timestamps with milliseconds, Z
timestamps, ints, floats and text; the day-first file the same rows with its dates as
18/12/2026. Each measurement runs in a fresh interpreter, the library imported before the clock
starts; the median of the repetitions is kept. polars runs with POLARS_MAX_THREADS=1, velto with
threads=1. The kinds each reader gives the date columns are printed, so that a reader that left
them as text shows.

Targets (printed as PASS or FAIL): velto with try_parse_dates takes at most 1/1.5 of polars' time
and at most 1.15x its own read with the option off; velto with date_formats takes at most 1/1.5
of pandas' time.
"""

import argparse
import datetime as dt
import json
import os
import random
import statistics
import subprocess
import sys
from pathlib import Path

HEADER = "day,naive,zoned,count,price,note\n"
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota"]


def write_file(path: Path, size_mb: int, day_first: bool):
    """About size_mb MB of rows, written in chunks from a fixed seed."""
    if path.exists():
        return
    rnd = random.Random(37)
    start = dt.datetime(1990, 1, 1)
    target = size_mb * 1_000_000
    partial = path.with_suffix(f".{os.getpid()}.part")
    with open(partial, "w", encoding="utf-8") as out:
        out.write(HEADER)
        while out.tell() < target:
            lines = []
            for _ in range(10_000):
                moment = start + dt.timedelta(seconds=rnd.randrange(1_200_000_000),
                                              milliseconds=rnd.randrange(1000))
                day = moment.date()
                day_text = f"{day.day:02}/{day.month:02}/{day.year}" if day_first else str(day)
                naive = moment.isoformat(sep=" ", timespec="milliseconds")
                zoned = moment.isoformat(timespec="seconds") + "Z"
                lines.append(f"{day_text},{naive},{zoned},{rnd.randint(-999, 99_999)},"
                             f"{rnd.uniform(0, 1000):.2f},{rnd.choice(WORDS)}\n")
            out.write("".join(lines))
    partial.rename(path)


CHILD = r"""
import json, sys, time
path, kind = sys.argv[1], sys.argv[2]
if kind.startswith("velto"):
    import _velto_cpp as v
elif kind.startswith("polars"):
    import polars as pl
else:
    import pandas as pd
started = time.perf_counter()
if kind == "velto plain":
    types = v.CsvReader().read(path).dtypes()
elif kind == "velto try_parse_dates":
    config = v.CsvConfig()
    config.try_parse_dates = True
    types = v.CsvReader(config).read(path).dtypes()
elif kind == "velto date_formats":
    config = v.CsvConfig()
    config.date_formats = {"day": "%d/%m/%Y"}
    types = v.CsvReader(config).read(path).dtypes()
elif kind == "polars try_parse_dates":
    types = {k: str(t) for k, t in pl.read_csv(path, try_parse_dates=True).schema.items()}
else:
    frame = pd.read_csv(path, parse_dates=["day"], date_format="%d/%m/%Y")
    types = {k: str(t) for k, t in frame.dtypes.items()}
elapsed = time.perf_counter() - started
print(json.dumps({"seconds": elapsed, "types": {k: types[k] for k in ("day", "naive", "zoned")}}))
"""


def measure(path, kind, reps):
    env = dict(os.environ, POLARS_MAX_THREADS="1")
    runs = []
    for _ in range(reps):
        result = subprocess.run([sys.executable, "-c", CHILD, str(path), kind],
                                capture_output=True, text=True, env=env, check=True)
        runs.append(json.loads(result.stdout.strip().splitlines()[-1]))
    seconds = statistics.median(run["seconds"] for run in runs)
    print(f"{kind:24} {seconds:8.3f} s   {runs[0]['types']}", flush=True)
    return seconds


def check(name, ok):
    print(f"{'PASS' if ok else 'FAIL'}  {name}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=100, metavar="MB")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--dir", default="/tmp/velto-bench/dates")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    if args.quick:
        args.size, args.reps = 10, 1
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    iso = folder / f"iso_{args.size}mb.csv"
    day_first = folder / f"day_first_{args.size}mb.csv"
    write_file(iso, args.size, day_first=False)
    write_file(day_first, args.size, day_first=True)

    print(f"{iso.name}:")
    plain = measure(iso, "velto plain", args.reps)
    ours = measure(iso, "velto try_parse_dates", args.reps)
    polars = measure(iso, "polars try_parse_dates", args.reps)
    print(f"{day_first.name}:")
    formats = measure(day_first, "velto date_formats", args.reps)
    pandas = measure(day_first, "pandas date_format", args.reps)
    print()
    ok = check(f"try_parse_dates: polars takes {polars / ours:.2f}x velto's time (at least 1.5x)",
               polars >= 1.5 * ours)
    ok &= check(f"try_parse_dates: {ours / plain:.2f}x velto's read with the option off "
                "(at most 1.15x)", ours <= 1.15 * plain)
    ok &= check(f"date_formats: pandas takes {pandas / formats:.2f}x velto's time (at least 1.5x)",
                pandas >= 1.5 * formats)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
