"""velto on a Dask cluster: each task reads one CSV shard of a folder with velto and cleans it,
and the cleaned partitions reach Dask as Arrow, as a Dask DataFrame with Arrow-backed columns.

    .venv/bin/python examples/cluster.py FOLDER --sample 4      # write 4 sample shards first
    .venv/bin/python examples/cluster.py FOLDER                 # a local cluster of 2 processes
    .venv/bin/python examples/cluster.py FOLDER --scheduler tcp://scheduler.example.org:8786

Frames travel between the processes as pickles (their buffers out of band), so a task may read a
shard on one worker and the next one clean it on another. Every worker needs velto installed.
"""

import argparse
import random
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


def report(client: Client, folder: str) -> None:
    orders = cleaned_orders(folder)
    print(f"{len(client.scheduler_info()['workers'])} workers")
    print(orders.dtypes.to_string())
    print(f"{len(orders)} orders in {orders.npartitions} partitions")
    print(orders.groupby("city")["amount"].sum().compute().sort_index().to_string())


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", help="a folder of CSV shards (*.csv)")
    parser.add_argument("--scheduler", help="address of a running scheduler (default: start a "
                        "local cluster of two worker processes)")
    parser.add_argument("--sample", type=int, metavar="N", help="first write N sample shards")
    args = parser.parse_args()
    if args.sample:
        write_sample_shards(args.folder, args.sample, rows=10_000)

    if args.scheduler:
        with Client(args.scheduler) as client:
            report(client, args.folder)
        return
    # Loopback only, on a port the system picks, without the dashboard: nothing reachable from
    # outside, and two runs at once never clash.
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      scheduler_port=0, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            report(client, args.folder)

if __name__ == "__main__":
    main()
