"""Memory of column buffers freed by one frame is kept for the next ones: it must go back to the
system as soon as every frame is gone, and stay sound in a child process after fork()."""

import os
import pickle
import subprocess
import sys
import warnings

import pytest

import _velto_cpp as v
from helpers import SANITIZED, read

ROWS = 400_000


@pytest.fixture(scope="module")
def large_csv(tmp_path_factory):
    """About 20 MB: numbers, bools and padded text in mixed case, with empty fields."""
    path = tmp_path_factory.mktemp("reuse") / "large.csv"
    words = [" Alpha", "beta\t", "GAMMA", "", "delta-x "]
    lines = ["n,x,b,s,k"] + [
        f"{i if i % 17 else ''},{i * 0.25 if i % 13 else ''},{'true' if i % 3 else 'false'},"
        f"{words[i % 5]},{words[(i * 7) % 5]}{i % 1000}"
        for i in range(ROWS)]
    path.write_text("\n".join(lines) + "\n")
    return str(path)


def pipeline(frame):
    """The cleaning steps one after another, each result kept."""
    steps = [
        lambda f: v.drop_nulls(f, ["n"]),
        lambda f: v.fill_nulls(f, 0.5, ["x"]),
        lambda f: v.strip_whitespace(f),
        lambda f: v.normalize_case(f, case_type="upper"),
        lambda f: v.drop_duplicates(f, ["n", "s"]),
        lambda f: v.cast_types(f, {"n": "float64", "b": "string"}),
    ]
    frames = [frame]
    for step in steps:
        frames.append(step(frames[-1]))
    return frames


RSS_CHECK = """
import sys
import _velto_cpp as v
sys.path.insert(0, sys.argv[2])
from test_memory_reuse import pipeline

def rss():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4096

before = rss()
config = v.CsvConfig()
config.threads = 2
frames = []
for _ in range(3):
    frames += pipeline(v.CsvReader(config).read(sys.argv[1]))
held = rss()
del frames
print(before, held, rss())
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer run needs its runtime preloaded in a child")
def test_rss_falls_back_as_soon_as_every_frame_is_deleted(large_csv):
    # A fresh interpreter: frames that other tests left alive would keep the kept memory.
    result = subprocess.run(
        [sys.executable, "-c", RSS_CHECK, large_csv, os.path.dirname(__file__)],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    before, held, after = map(int, result.stdout.split())
    mb = 1 << 20
    assert held - before > 128 * mb  # enough that memory kept for reuse would show
    assert after - before < 64 * mb, (before / mb, held / mb, after / mb)


def test_a_child_after_fork_reads_and_cleans(large_csv):
    # The parent's read freed blocks into the cache on its threads; the child reuses them.
    frames = pipeline(read(large_csv, threads=2))
    expected = pickle.dumps(frames[-1], protocol=5)
    with warnings.catch_warnings():
        # Python warns of fork() in a process that runs threads: other tests may have left
        # some (an Arrow library's pool), which the child does not use.
        warnings.simplefilter("ignore", DeprecationWarning)
        child = os.fork()
    if child == 0:
        status = 1
        try:
            again = pipeline(read(large_csv, threads=2))
            status = 0 if pickle.dumps(again[-1], protocol=5) == expected else 2
            del again
        finally:
            os._exit(status)
    _, status = os.waitpid(child, 0)
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
