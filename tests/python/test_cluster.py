import importlib.util
import sys
from pathlib import Path

import pytest

import _velto_cpp as v

from helpers import every_kind_frame, exact_contents

pytest.importorskip("dask.dataframe")
pytest.importorskip("pyarrow")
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
