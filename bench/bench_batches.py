"""Reading a file in batches: velto's CsvReader.iter_batches against a plain read and its typing
pass alone, and against each peer's batch reader (pandas.read_csv(chunksize=...),
pyarrow.csv.open_csv, polars' read_csv_batched or, from polars 2.0, scan_csv().collect_batches()),
for time and peak RSS.

    python bench/bench_batches.py [--sizes 1000 2000] [--batch-sizes 10000 1000000] [--dir DIR]
    python bench/bench_batches.py --quick      # 40 and 80 MB files: checks the script, not the targets

Each measurement runs in a fresh interpreter (its peak RSS is VmHWM there), on one thread: polars
with POLARS_MAX_THREADS=1, pyarrow with use_threads=False; every batch is taken and dropped. The
"plain" files (fixed seed, types the same throughout) serve the targets; a "late" file, whose
column x meets 2.5 near its end and whose column y is empty for its first three quarters, shows
which readers give batches of the whole file's types (velto's types are checked against read's).
Inputs are written once into DIR (default /tmp/velto-bench/batches) and kept.

Targets (printed as PASS or FAIL): peak RSS grows with the batch size, differs by under 5% between
the two file sizes, and stays below each peer's at the same batch size; all batches, typing pass
included, take at most 1.6x a plain read (the typing pass alone at most 0.6x), and at least 1.5x
less time than each peer's batch reader.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import time
from pathlib import Path

HEADER = "id,x,y,price,city,flag,note\n"
CITIES = ["Lyon", "Graz", "Porto", "Gdańsk", "Tartu", "Ghent", "Košice", "Aarhus", "Brno"]
WORDS = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota"]


def write_file(path: Path, size_mb: int, late: bool):
    """About size_mb MB of rows of seven columns, written in chunks from a fixed seed."""
    if path.exists():
        return
    rnd = random.Random(34)
    target = size_mb * 1_000_000
    rows_estimate = target // 60
    partial = path.with_suffix(f".{os.getpid()}.part")
    with open(partial, "w", encoding="utf-8") as out:
        out.write(HEADER)
        i = 0
        while out.tell() < target:
            lines = []
            for _ in range(10_000):
                x = "2.5" if late and i == rows_estimate - 5 else str(rnd.randint(-999, 99_999))
                y = "" if late and i < rows_estimate * 3 // 4 else rnd.choice(WORDS)
                lines.append(f"{i},{x},{y},{rnd.uniform(0, 1000):.2f},{rnd.choice(CITIES)},"
                             f"{'true' if rnd.random() < 0.5 else 'false'},"
                             f"{' '.join(rnd.choices(WORDS, k=rnd.randint(1, 4)))}\n")
                i += 1
            out.write("".join(lines))
    partial.rename(path)


# Each runs in its own interpreter: argv is path, batch size; prints a JSON line.
CHILD = r"""
import json, sys, time
path, batch_size, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
# The library is imported before the clock starts.
if kind.startswith("velto"):
    import _velto_cpp as v
elif kind.startswith("pandas"):
    import pandas as pd
elif kind.startswith("pyarrow"):
    from pyarrow import csv
else:
    import polars as pl
started = time.perf_counter()
rows, batches, types, error = 0, 0, set(), ""

def note(names_types):
    types.add(json.dumps(sorted(names_types)))

try:
    if kind.startswith("velto"):
        reader = v.CsvReader()
        if kind == "velto read":
            frame = reader.read(path)
            rows, batches = frame.num_rows(), 1
            note(frame.dtypes().items())
        elif kind == "velto read_schema":
            note(reader.read_schema(path).items())
        else:
            for batch in reader.iter_batches(path, batch_size=batch_size):
                rows += batch.num_rows(); batches += 1
                note(batch.dtypes().items())
    elif kind == "pandas chunksize":
        for chunk in pd.read_csv(path, chunksize=batch_size):
            rows += len(chunk); batches += 1
            note((name, str(dtype)) for name, dtype in chunk.dtypes.items())
    elif kind == "pyarrow open_csv":
        # Blocks of about batch_size rows (60 bytes a row): open_csv batches by bytes.
        options = csv.ReadOptions(use_threads=False, block_size=max(1 << 16, batch_size * 60))
        for batch in csv.open_csv(path, read_options=options):
            rows += batch.num_rows; batches += 1
            note((field.name, str(field.type)) for field in batch.schema)
    elif kind == "polars batched":
        # read_csv_batched before polars 2.0; its streaming engine's batches since.
        if hasattr(pl, "read_csv_batched"):
            reader = pl.read_csv_batched(path, batch_size=batch_size)
            chunks = iter(lambda: (reader.next_batches(1) or [None])[0], None)
        else:
            chunks = pl.scan_csv(path).collect_batches(chunk_size=batch_size)
        for chunk in chunks:
            rows += chunk.height; batches += 1
            note((name, str(dtype)) for name, dtype in chunk.schema.items())
except Exception as failure:
    error = f"{type(failure).__name__}: {str(failure).splitlines()[0][:80]}"
elapsed = time.perf_counter() - started
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) * 1024
print(json.dumps({"rows": rows, "batches": batches, "seconds": elapsed, "peak": peak,
                  "schemas": len(types), "error": error}))
"""

VELTO_KINDS = ["velto read", "velto read_schema", "velto iter_batches"]
PEER_KINDS = ["pandas chunksize", "pyarrow open_csv", "polars batched"]


def measure(path, batch_size, kind):
    env = dict(os.environ, POLARS_MAX_THREADS="1")
    result = subprocess.run([sys.executable, "-c", CHILD, str(path), str(batch_size), kind],
                            capture_output=True, text=True, env=env)
    if result.returncode != 0:
        return {"rows": 0, "batches": 0, "seconds": 0.0, "peak": 0, "schemas": 0,
                "error": result.stderr.strip().splitlines()[-1][:80]}
    return json.loads(result.stdout.strip().splitlines()[-1])


def show(label, batch_size, kind, m):
    print(f"{label:>12} {batch_size:>9} {kind:20} {m['seconds']:8.2f} s {m['peak'] / 2**20:8.1f} MB"
          f" {m['batches']:>6} batches {m['schemas']:>2} schema(s) {m['error']}", flush=True)


def check(name, ok):
    print(f"{'PASS' if ok else 'FAIL'}  {name}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs=2, default=[1000, 2000], metavar="MB")
    parser.add_argument("--batch-sizes", type=int, nargs="+", default=[10_000, 1_000_000])
    parser.add_argument("--dir", default="/tmp/velto-bench/batches")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    if args.quick:
        args.sizes = [40, 80]
    folder = Path(args.dir)
    folder.mkdir(parents=True, exist_ok=True)
    plain = {size: folder / f"plain_{size}mb.csv" for size in args.sizes}
    late = folder / f"late_{args.sizes[0]}mb.csv"
    for size, path in plain.items():
        write_file(path, size, late=False)
    write_file(late, args.sizes[0], late=True)

    print(f"{'file':>12} {'batch':>9} {'reader':20} {'time':>10} {'peak RSS':>11}")
    results = {}
    for size, path in plain.items():
        for kind in VELTO_KINDS[:2]:
            results[size, 0, kind] = m = measure(path, 0, kind)
            show(f"{size} MB", 0, kind, m)
        for batch_size in args.batch_sizes:
            for kind in VELTO_KINDS[2:] + PEER_KINDS:
                results[size, batch_size, kind] = m = measure(path, batch_size, kind)
                show(f"{size} MB", batch_size, kind, m)
    late_batch = args.batch_sizes[0]
    print(f"\nThe late file (x widens near the end, y empty for three quarters), batches of "
          f"{late_batch}: how many schemas the batches have, and what failed")
    whole = measure(late, 0, "velto read")
    for kind in VELTO_KINDS[2:] + PEER_KINDS:
        show(f"late {args.sizes[0]} MB", late_batch, kind, measure(late, late_batch, kind))

    print()
    ok = True
    small, large = args.sizes
    batched = "velto iter_batches"
    for batch_size in args.batch_sizes:
        ours = [results[size, batch_size, batched]["peak"] for size in args.sizes]
        ok &= check(f"peak RSS at batch {batch_size}: {ours[0] / 2**20:.0f} and "
                    f"{ours[1] / 2**20:.0f} MB differ by under 5%",
                    abs(ours[1] - ours[0]) < 0.05 * ours[0])
        for kind in PEER_KINDS:
            theirs = results[large, batch_size, kind]
            ok &= check(f"peak RSS at batch {batch_size}, {large} MB: below {kind} "
                        f"({theirs['peak'] / 2**20:.0f} MB)",
                        not theirs["error"] and ours[1] < theirs["peak"])
    peaks = [results[large, b, batched]["peak"] for b in sorted(args.batch_sizes)]
    ok &= check("peak RSS grows with the batch size", peaks == sorted(peaks) and peaks[0] < peaks[-1])
    for size in args.sizes:
        read = results[size, 0, "velto read"]["seconds"]
        typing = results[size, 0, "velto read_schema"]["seconds"]
        ok &= check(f"{size} MB: typing pass {typing / read:.2f}x a read (at most 0.6x)",
                    typing <= 0.6 * read)
        for batch_size in args.batch_sizes:
            ours = results[size, batch_size, batched]["seconds"]
            ok &= check(f"{size} MB, batch {batch_size}: all batches {ours / read:.2f}x a read "
                        "(at most 1.6x)", ours <= 1.6 * read)
            for kind in PEER_KINDS:
                theirs = results[size, batch_size, kind]
                ok &= check(f"{size} MB, batch {batch_size}: {kind} takes "
                            f"{theirs['seconds'] / ours:.2f}x velto's time (at least 1.5x)",
                            not theirs["error"] and theirs["seconds"] >= 1.5 * ours)
    print(f"\nvelto read of the late file: {whole['schemas']} schema, {whole['error'] or 'ok'}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
