"""Times CsvReader.read and scan_schema against pandas.read_csv (C engine) on one file.

    python bench/bench_read.py [path]      (default /tmp/velto_bench.csv, generated if missing)

Every measurement runs in a fresh interpreter, so that its peak RSS (ru_maxrss) belongs to that
one call; each is repeated and the fastest run is kept. pandas is optional: without it only
velto's numbers are printed. Results are printed, not stored.
"""

import json
import os
import subprocess
import sys
from pathlib import Path

REPEATS = 3

CHILD = r"""
import json, resource, sys, time
kind, path = sys.argv[1], sys.argv[2]
if kind == "pandas":
    import pandas as pd
    start = time.perf_counter()
    frame = pd.read_csv(path, engine="c")
    seconds = time.perf_counter() - start
    memory = int(frame.memory_usage(deep=True).sum())
elif kind == "baseline":
    import _velto_cpp
    seconds, memory = 0.0, 0
else:
    import _velto_cpp as v
    reader = v.CsvReader()
    start = time.perf_counter()
    result = reader.read(path) if kind == "read" else reader.scan_schema(path)
    seconds = time.perf_counter() - start
    memory = result.memory_usage() if kind == "read" else 0
rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(json.dumps({"seconds": seconds, "rss": rss, "memory": memory}))
"""


def measure(kind: str, path: str) -> dict:
    runs = []
    for _ in range(REPEATS):
        out = subprocess.run([sys.executable, "-c", CHILD, kind, path], check=True,
                             capture_output=True, text=True).stdout
        runs.append(json.loads(out))
    return min(runs, key=lambda r: r["seconds"])


def have_pandas() -> bool:
    return subprocess.run([sys.executable, "-c", "import pandas"],
                          capture_output=True).returncode == 0


def main() -> None:
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/velto_bench.csv"
    if not os.path.exists(path):
        subprocess.run([sys.executable, str(Path(__file__).with_name("gen_csv.py")), path],
                       check=True)
    size = os.path.getsize(path)
    mb = size / 1e6
    print(f"file {path}: {mb:.1f} MB")

    baseline = measure("baseline", path)
    read = measure("read", path)
    scan = measure("scan_schema", path)
    budget = size + 1.5 * read["memory"]
    print(f"read        {read['seconds']:.3f} s  {mb / read['seconds']:.0f} MB/s")
    print(f"            peak RSS {read['rss'] / 1e6:.0f} MB (interpreter alone "
          f"{baseline['rss'] / 1e6:.0f} MB); frame memory_usage {read['memory'] / 1e6:.0f} MB")
    print(f"            budget file + 1.5 x frame = {budget / 1e6:.0f} MB -> "
          f"RSS / budget = {read['rss'] / budget:.2f}")
    print(f"scan_schema {scan['seconds'] * 1e3:.2f} ms, peak RSS {scan['rss'] / 1e6:.0f} MB")
    if have_pandas():
        pandas = measure("pandas", path)
        print(f"pandas      {pandas['seconds']:.3f} s  {mb / pandas['seconds']:.0f} MB/s, "
              f"peak RSS {pandas['rss'] / 1e6:.0f} MB")
        print(f"ratio       pandas / read = {pandas['seconds'] / read['seconds']:.2f}x")
    else:
        print("pandas      not installed: no ratio")


if __name__ == "__main__":
    main()
