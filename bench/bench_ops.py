"""Times each cleaning operation on a 1,000,000-row mixed frame against its pandas counterpart,
both measured here in one run on the same data. pandas is only a yardstick: install it into the
venv by hand (`.venv/bin/pip install pandas`); it is no dependency of the module.

    .venv/bin/python bench/bench_ops.py [rows]
"""

import random
import sys
import time

import _velto_cpp as v

try:
    import pandas as pd
except ImportError:
    sys.exit("bench_ops needs pandas: .venv/bin/pip install pandas")

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
REPEATS = 3
WORDS = ["alpha", "Beta", "GAMMA", "delta-x", "o'neil", "mary jane", "x_y.z"]


def generate(rows):
    """Fixed-seed columns with about 5% nulls; strings padded and in mixed case."""
    rng = random.Random(20240501)

    def maybe(value):
        return None if rng.random() < 0.05 else value

    return {
        "n": [maybe(rng.randrange(1000)) for _ in range(rows)],
        "x": [maybe(round(rng.uniform(-100, 100), 2)) for _ in range(rows)],
        "b": [maybe(rng.random() < 0.5) for _ in range(rows)],
        "s": [maybe(" " * rng.randrange(3) + rng.choice(WORDS) + "\t" * rng.randrange(2))
              for _ in range(rows)],
        "k": [maybe(rng.choice(WORDS)) for _ in range(rows)],
    }


def velto_frame(data):
    dtypes = {"n": v.INT64, "x": v.FLOAT64, "b": v.BOOL, "s": v.STRING, "k": v.STRING}
    frame = v.Frame()
    for name, cells in data.items():
        column = v.Column(name, dtypes[name])
        push = column.push_back
        for cell in cells:
            push(cell)
        frame.add_column(column)
    return frame


def pandas_frame(data):
    dtypes = {"n": "Int64", "x": "Float64", "b": "boolean", "s": "string", "k": "string"}
    return pd.DataFrame({name: pd.array(cells, dtype=dtypes[name]) for name, cells in data.items()})


def best_time(call):
    best = float("inf")
    for _ in range(REPEATS):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    data = generate(ROWS)
    frame, df = velto_frame(data), pandas_frame(data)
    print(f"{ROWS:,} rows; pandas {pd.__version__}, string dtype {df['s'].dtype!r}; "
          f"best of {REPEATS}")
    cases = [
        ("drop_nulls", lambda: v.drop_nulls(frame), lambda: df.dropna()),
        ("drop_nulls subset", lambda: v.drop_nulls(frame, ["n", "s"]),
         lambda: df.dropna(subset=["n", "s"])),
        ("fill_nulls numbers", lambda: v.fill_nulls(frame, 0, ["n", "x"]),
         lambda: df.fillna({"n": 0, "x": 0.0})),
        ("fill_nulls text", lambda: v.fill_nulls(frame, "?", ["s", "k"]),
         lambda: df.fillna({"s": "?", "k": "?"})),
    ]
    for keep, pandas_keep in (("first", "first"), ("last", "last"), ("none", False)):
        cases.append((f"drop_duplicates {keep}",
                       lambda keep=keep: v.drop_duplicates(frame, keep=keep),
                       lambda pk=pandas_keep: df.drop_duplicates(keep=pk)))
        cases.append((f"drop_duplicates {keep} [n,k]",
                       lambda keep=keep: v.drop_duplicates(frame, ["n", "k"], keep=keep),
                       lambda pk=pandas_keep: df.drop_duplicates(["n", "k"], keep=pk)))
    cases += [
        ("strip_whitespace", lambda: v.strip_whitespace(frame, ["s"]),
         lambda: df.assign(s=df["s"].str.strip())),
        ("normalize_case lower", lambda: v.normalize_case(frame, ["s"], "lower"),
         lambda: df.assign(s=df["s"].str.lower())),
        ("normalize_case upper", lambda: v.normalize_case(frame, ["s"], "upper"),
         lambda: df.assign(s=df["s"].str.upper())),
        ("normalize_case title", lambda: v.normalize_case(frame, ["s"], "title"),
         lambda: df.assign(s=df["s"].str.title())),
        ("rename_columns", lambda: v.rename_columns(frame, {"n": "number", "s": "text"}),
         lambda: df.rename(columns={"n": "number", "s": "text"})),
        ("cast int64->float64", lambda: v.cast_types(frame, {"n": "float64"}),
         lambda: df.astype({"n": "Float64"})),
        ("cast float64->string", lambda: v.cast_types(frame, {"x": "string"}),
         lambda: df.astype({"x": "string"})),
        ("cast bool->int64", lambda: v.cast_types(frame, {"b": "int64"}),
         lambda: df.astype({"b": "Int64"})),
        ("cast string->bool", lambda: v.cast_types(frame, {"k": "bool"}),
         lambda: df.assign(k=df["k"].str.lower().isin(["1", "true"]))),
    ]
    print(f"{'operation':30} {'velto ms':>10} {'pandas ms':>10} {'pandas/velto':>13}")
    for name, ours, theirs in cases:
        ours_time, theirs_time = best_time(ours), best_time(theirs)
        print(f"{name:30} {ours_time * 1e3:10.1f} {theirs_time * 1e3:10.1f} "
              f"{theirs_time / ours_time:12.2f}x")


if __name__ == "__main__":
    main()
