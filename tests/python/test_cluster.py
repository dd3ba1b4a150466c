"""examples/cluster.py on a LocalCluster of two worker processes: a folder of shards, and one
file in byte ranges that start exactly at records, each compared with the same read here."""

import bisect
import importlib.util
import re
import sys
from pathlib import Path

import pytest

import _velto_cpp as v

from helpers import every_kind_frame, exact_contents

pytest.importorskip("dask.dataframe")
pa = pytest.importorskip("pyarrow")
distributed = pytest.importorskip("dask.distributed")
pd = pytest.importorskip("pandas")

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "cluster.py"


@pytest.fixture(scope="module")
def example():
    spec = importlib.util.spec_from_file_location("cluster", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    yield module
    del sys.modules[spec.name]


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    # Two worker processes on loopback, ports picked by the system, no dashboard: two runs at
    # once never clash, and the workers' scratch space is this run's own.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", scheduler_port=0, dashboard_address=None,
                                  local_directory=tmp_path_factory.mktemp("dask")) as cluster:
        with distributed.Client(cluster) as client:
            yield client


def test_the_example_on_a_cluster_matches_one_process(example, client, tmp_path):
    # Tasks name the example's functions by module, which the workers import from this copy.
    client.upload_file(str(EXAMPLE))
    example.write_sample_shards(str(tmp_path), shards=4, rows=2_000)
    orders = example.cleaned_orders(str(tmp_path))
    assert orders.npartitions == 4
    assert all(isinstance(dtype, pd.ArrowDtype) for dtype in orders.dtypes)
    on_cluster = orders.compute().reset_index(drop=True)
    here = example.cleaned_orders_here(str(tmp_path))
    assert len(here) > 7_000
    pd.testing.assert_frame_equal(on_cluster, here)


def test_frames_move_between_processes_unchanged(client):
    first, second = sorted(client.scheduler_info()["workers"])
    frame = every_kind_frame()
    # Made on one worker, renamed on the other: the frame crosses from the client to a worker,
    # from worker to worker, and back.
    there = client.submit(v.rename_columns, frame, {}, workers=[first])
    renamed = client.submit(v.rename_columns, there, {"s": "text"}, workers=[second])
    back = renamed.result()
    assert back.column_names() == ["text", "i", "x", "b", "n", "d", "t", "u"]
    assert exact_contents(v.rename_columns(back, {"text": "s"})) == exact_contents(frame)


def quoted_line_breaks_near_every_cut(data: bytes, cuts: list[int], within: int) -> bool:
    quotes = [match.start() for match in re.finditer(b'"', data)]
    runs = [(a, b) for a, b in zip(quotes[0::2], quotes[1::2]) if b"\n" in data[a:b]]
    opens = [a for a, _ in runs]
    for cut in cuts:
        near = runs[max(0, bisect.bisect_left(opens, cut - within) - 1):
                    bisect.bisect_right(opens, cut + within)]
        if not any(a <= cut + within and b >= cut - within for a, b in near):
            return False
    return True


def test_one_file_in_ranges_on_a_cluster_is_the_files_read(example, client, tmp_path):
    client.upload_file(str(EXAMPLE))
    path = tmp_path / "orders.csv"
    try:
        example.write_sample_file(str(path), rows=40_000)
        data = path.read_bytes()
        assert 2_000_000 < len(data) <= 20_000_000
        ranges = 8
        cuts = [len(data) * k // ranges for k in range(1, ranges)]
        assert quoted_line_breaks_near_every_cut(data, cuts, within=64)
        orders = example.file_in_ranges(str(path), ranges)
        assert orders.npartitions == ranges
        on_cluster = orders.compute().reset_index(drop=True)
        here = pa.table(v.CsvReader().read(str(path))).to_pandas(types_mapper=pd.ArrowDtype)
        assert len(here) == 40_000
        pd.testing.assert_frame_equal(on_cluster, here)
        # Cleaned on the workers range by range, as the same steps clean each range here.
        cleaned = example.file_in_ranges(str(path), ranges, step=example.clean)
        reader = v.CsvReader()
        schema = v.CsvReader.merge_schemas([reader.range_schema(str(path), part)
                                            for part in reader.split_ranges(str(path), ranges)])
        expected = pd.concat([example.to_partition(reader.read_range(str(path), part, schema),
                                                   schema, example.clean)
                              for part in reader.split_ranges(str(path), ranges)],
                             ignore_index=True)
        pd.testing.assert_frame_equal(cleaned.compute().reset_index(drop=True), expected)
    finally:
        path.unlink(missing_ok=True)
