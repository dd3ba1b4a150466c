"""velto on a Dask cluster: each task reads one CSV shard of a folder with velto and cleans it,
and the cleaned partitions reach Dask as Arrow, as a Dask DataFrame with Arrow-backed columns. One
large file is read the same way in byte ranges that start exactly at records (--ranges).

    .venv/bin/python examples/cluster.py FOLDER --sample 4      # write 4 sample shards first
    .venv/bin/python examples/cluster.py FOLDER                 # a local cluster of 2 processes
    .venv/bin/python examples/cluster.py FOLDER --scheduler tcp://scheduler.example.org:8786
    .venv/bin/python examples/cluster.py FILE --ranges 8 --sample 200000   # one file, 8 ranges

Frames travel between the processes as pickles (their buffers out of band), so a task may read a
shard on one worker and the next one clean it on another. Every worker needs velto installed.
"""

import argparse
import os
import random
from collections.abc import Callable
from pathlib import Path

import dask
import dask.dataframe as dd
import pandas as pd
import pyarrow as pa
from dask.distributed import Client, LocalCluster

import _velto_cpp as v

# The columns every shard holds, with their types after cleaning. A shard's own inference may
# differ (a shard whose amounts are all whole reads them as int64), so each is cast to these.
SCHEMA = {"order_id": "int64", "customer": "string", "city": "string", "amount": "float64",
          "paid": "bool"}
ARROW_TYPES = {"int64": pa.int64(), "string": pa.large_string(), "float64": pa.float64(),
               "bool": pa.bool_()}


def read_shard(path: str) -> v.Frame:
    config = v.CsvConfig()
    config.usecols = list(SCHEMA)
    return v.CsvReader(config).read(path)


def clean(frame: v.Frame) -> v.Frame:
    frame = v.cast_types(frame, SCHEMA)
    frame = v.drop_nulls(frame, subset=["order_id"])
    frame = v.strip_whitespace(frame)
    frame = v.normalize_case(frame, subset=["city", "customer"], case_type="title")
    frame = v.fill_nulls(frame, 0.0, subset=["amount"])
    return v.drop_duplicates(frame, subset=["order_id"], keep="first")


def to_arrow_pandas(frame: v.Frame) -> pd.DataFrame:
    """The frame as pandas columns backed by Arrow arrays that share velto's buffers."""
    return pa.table(frame).to_pandas(types_mapper=pd.ArrowDtype)


def empty_partition() -> pd.DataFrame:
    """What every partition looks like, for Dask to plan with before any shard is read."""
    schema = pa.schema([(name, ARROW_TYPES[dtype]) for name, dtype in SCHEMA.items()])
    return schema.empty_table().to_pandas(types_mapper=pd.ArrowDtype)


def shard_paths(folder: str) -> list[str]:
    return [str(path) for path in sorted(Path(folder).glob("*.csv"))]


def cleaned_orders(folder: str) -> dd.DataFrame:
    """One partition per shard: read, clean and convert, each step a task of its own."""
    parts = [dask.delayed(to_arrow_pandas)(dask.delayed(clean)(dask.delayed(read_shard)(path)))
             for path in shard_paths(folder)]
    return dd.from_delayed(parts, meta=empty_partition())


def cleaned_orders_here(folder: str) -> pd.DataFrame:
    """The same steps in this process, one shard after another."""
    parts = [to_arrow_pandas(clean(read_shard(path))) for path in shard_paths(folder)]
    return pd.concat(parts, ignore_index=True)


def write_sample_shards(folder: str, shards: int, rows: int, seed: int = 7) -> None:
    """Order records with the blemishes clean() removes: padded and mixed-case text, missing
    amounts and ids, and repeated orders."""
    rng = random.Random(seed)
    cities = ["  berlin", "PARIS ", "lisbon", " Oslo  ", "rome"]
    names = ["ada", "  grace", "LINUS", "barbara  "]
    Path(folder).mkdir(parents=True, exist_ok=True)
    for shard in range(shards):
        lines = [",".join(SCHEMA)]
        for row in range(rows):
            order = shard * rows + row if rng.random() > 0.05 else rng.randrange(shard * rows + 1)
            order_id = "" if rng.random() < 0.03 else str(order)
            amount = "" if rng.random() < 0.1 else f"{rng.uniform(1, 500):.2f}"
            paid = rng.choice(["true", "false", ""])
            lines.append(f"{order_id},{rng.choice(names)},{rng.choice(cities)},{amount},{paid}")
        Path(folder, f"orders-{shard:03d}.csv").write_text("\n".join(lines) + "\n")


# One file in byte ranges. No machine reads the whole file: each count reads its raw range, the
# combination turns the counts into ranges that start exactly at records, each range is typed on
# its own and the merge gives the whole file's types, then each range is read with those types.
# Every step hands on a few numbers or names; the reader's options travel as a dict.

def reader_of(options: dict) -> v.CsvReader:
    config = v.CsvConfig()
    for name, value in options.items():
        setattr(config, name, value)
    return v.CsvReader(config)


def count_range(path: str, start: int, end: int, options: dict) -> v.CsvRangeCount:
    return reader_of(options).count_range(path, start, end)


def combine_counts(*counts: v.CsvRangeCount) -> list[v.CsvRange]:
    return v.CsvReader.record_starts(list(counts))


def range_at(ranges: list[v.CsvRange], index: int) -> v.CsvRange:
    return ranges[index]


def type_range(path: str, part: v.CsvRange, options: dict) -> v.CsvSchema:
    return reader_of(options).range_schema(path, part)


def merge_schemas(*schemas: v.CsvSchema) -> v.CsvSchema:
    return v.CsvReader.merge_schemas(list(schemas))


def read_range(path: str, part: v.CsvRange, schema: v.CsvSchema, options: dict) -> v.Frame:
    return reader_of(options).read_range(path, part, schema)


def empty_frame(schema: v.CsvSchema) -> v.Frame:
    frame = v.Frame()
    for name, dtype in zip(schema.names(), schema.dtypes()):
        frame.add_column(v.Column(name, dtype))
    return frame


def to_partition(frame: v.Frame, schema: v.CsvSchema, step: Callable | None) -> pd.DataFrame:
    """The range's frame after `step`, as Arrow-backed pandas columns: a STRING column that holds
    bytes that are not UTF-8 anywhere in the file is binary in every partition."""
    table = pa.table(step(frame) if step else frame)
    binary = {name for name, flag in zip(schema.names(), schema.binary()) if flag}
    target = pa.schema([pa.field(field.name, pa.large_binary() if field.name in binary
                                 else field.type) for field in table.schema])
    return table.cast(target).to_pandas(types_mapper=pd.ArrowDtype)


def plan_graph(path: str, ranges: int, options: dict):
    """count -> combine: one count per raw range of equal size, on the workers."""
    size = os.path.getsize(path)
    bounds = [size * k // ranges for k in range(ranges + 1)]
    counts = [dask.delayed(count_range)(path, start, end, options)
              for start, end in zip(bounds, bounds[1:])]
    return dask.delayed(combine_counts)(*counts)


def planned_ranges(path: str, ranges: int, options: dict | None = None) -> list[v.CsvRange]:
    """The file's ranges of records, counted and combined on the cluster."""
    return dask.compute(plan_graph(path, ranges, options or {}))[0]


def file_in_ranges(path: str, ranges: int, options: dict | None = None,
                   step: Callable | None = None,
                   schema: v.CsvSchema | None = None) -> dd.DataFrame:
    """One partition per byte range of the file: count -> combine -> type -> merge, computed at
    once (Dask plans with the partitions' columns), then read -> step -> Arrow per range when the
    frame is computed. A schema given (the file's names and types, known beforehand) takes the
    place of the type and merge steps. The partitions put end to end are what CsvReader.read
    gives the file."""
    options = options or {}
    planned = plan_graph(path, ranges, options)
    if schema is None:
        schemas = [dask.delayed(type_range)(path, dask.delayed(range_at)(planned, k), options)
                   for k in range(ranges)]
        parts, schema = dask.compute(planned, dask.delayed(merge_schemas)(*schemas))
    else:
        parts = dask.compute(planned)[0]
    frames = [dask.delayed(to_partition)(dask.delayed(read_range)(path, part, schema, options),
                                         schema, step)
              for part in parts]
    return dd.from_delayed(frames, meta=to_partition(empty_frame(schema), schema, step))


def write_sample_file(path: str, rows: int, seed: int = 7) -> None:
    """Orders as write_sample_shards writes them, in one file, each with a note in quotes that
    spans lines (CR LF and LF) and holds quotes and commas: most bytes of the file lie inside a
    quoted field, so that any cut at a byte offset falls in or near a quoted line break."""
    rng = random.Random(seed)
    cities = ["  berlin", "PARIS ", "lisbon", " Oslo  ", "rome"]
    names = ["ada", "  grace", "LINUS", "barbara  "]
    words = ["parcel", "left", "at", "door", '""fragile""', "call, then ring", "back"]
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(",".join(SCHEMA) + ",note\r\n")
        for row in range(rows):
            lines = [" ".join(rng.choices(words, k=rng.randint(1, 6)))
                     for _ in range(rng.randint(2, 4))]
            note = '"' + rng.choice(["\n", "\r\n"]).join(lines) + '"'
            amount = "" if rng.random() < 0.1 else f"{rng.uniform(1, 500):.2f}"
            paid = rng.choice(["true", "false", ""])
            out.write(f"{row},{rng.choice(names)},{rng.choice(cities)},{amount},{paid},{note}"
                      + rng.choice(["\n", "\r\n"]))


def report(client: Client, source: str, ranges: int | None = None) -> None:
    if ranges:
        orders = file_in_ranges(source, ranges, step=clean)
    else:
        orders = cleaned_orders(source)
    print(f"{len(client.scheduler_info()['workers'])} workers")
    print(orders.dtypes.to_string())
    print(f"{len(orders)} orders in {orders.npartitions} partitions")
    print(orders.groupby("city")["amount"].sum().compute().sort_index().to_string())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="a folder of CSV shards (*.csv), or with --ranges one CSV "
                        "file")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: start a "
                        "local cluster of two worker processes)")
    parser.add_argument("--ranges", type=int, metavar="N", help="read one file in N byte ranges")
    parser.add_argument("--sample", type=int, metavar="N", help="first write N sample shards "
                        "(with --ranges: one sample file of N orders)")
    args = parser.parse_args()
    if args.sample and args.ranges:
        write_sample_file(args.folder, rows=args.sample)
    elif args.sample:
        write_sample_shards(args.folder, args.sample, rows=10_000)

    if args.scheduler:
        with Client(args.scheduler) as client:
            report(client, args.folder, args.ranges)
        return
    # Loopback only, on a port the system picks, without the dashboard: nothing reachable from
    # outside, and two runs at once never clash.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      scheduler_port=0, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            report(client, args.folder, args.ranges)

if __name__ == "__main__":
    main()
