"""Ctrl-C: a real SIGINT, sent by another process while a long read or cleaning operation runs,
stops it and raises KeyboardInterrupt. The other process waits until the call is well under way
(the bytes this process has read, or its CPU time), then signals; the call then has to return
long before it could have finished, with a bound generous enough for a loaded machine."""

import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest

import _velto_cpp as v

from helpers import config

# Runs in the other process: waits until this process has read `amount` more bytes (rchar) or
# used `amount` more seconds of CPU, sends SIGINT, and prints when it did (CLOCK_MONOTONIC, the
# clock time.monotonic reads in every process).
SIGNALLER = r"""
import os, signal, sys, time
pid, kind, amount = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
def progress():
    if kind == "bytes":
        with open(f"/proc/{pid}/io") as io:
            return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
start = progress()
print("ready", flush=True)
deadline = time.monotonic() + 120
while progress() - start < amount:
    if time.monotonic() > deadline:
        sys.exit("the call never got going")
    time.sleep(0.001)
sent = time.monotonic()
os.kill(pid, signal.SIGINT)
print(sent, flush=True)
"""

# Ample for a loaded machine with two cores; the calls interrupted here run for many seconds
# when nothing stops them.
PROMPT = 5.0


def read_bytes():
    with open("/proc/self/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


@contextlib.contextmanager
def sigint_after(kind, amount):
    """Yields a function that gives the time the SIGINT was sent, once the call has raised."""
    # The child is a plain interpreter: under the sanitizer run it needs no runtime of its own.
    env = {k: val for k, val in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    child = subprocess.Popen([sys.executable, "-c", SIGNALLER, str(os.getpid()), kind, str(amount)],
                             stdout=subprocess.PIPE, text=True, env=env)
    late = []
    try:
        assert child.stdout.readline() == "ready\n"
        yield lambda: float(child.stdout.readline())
    finally:
        # When the call ended before the signal (a failing test), a late one must not stop the
        # whole test run: it is taken here.
        previous = signal.signal(signal.SIGINT, lambda *_: late.append(True))
        try:
            child.kill()
            child.wait()
            child.stdout.close()
            time.sleep(0.05)
        finally:
            signal.signal(signal.SIGINT, previous)


@pytest.fixture(scope="module")
def big_csv(tmp_path_factory):
    """About 160 MB of a mixed CSV: long to read, quick to write."""
    path = tmp_path_factory.mktemp("interrupt") / "big.csv"
    chunk = b"".join(b"%d,%d.25,name %d,true\n" % (i, i, i % 1000) for i in range(100_000))
    with open(path, "wb") as out:
        out.write(b"id,x,name,flag\n")
        while out.tell() < 160_000_000:
            out.write(chunk)
    return str(path), os.path.getsize(path)


@pytest.mark.parametrize("threads", [1, 2], ids=["holding the lock", "lock released"])
def test_ctrl_c_stops_a_read(big_csv, threads):
    path, size = big_csv
    reader = v.CsvReader(config(threads=threads))
    before = read_bytes()
    with sigint_after("bytes", 8_000_000) as sent_at:
        with pytest.raises(KeyboardInterrupt):
            reader.read(path)
        returned = time.monotonic()
        assert returned - sent_at() < PROMPT
    # It stopped long before the end of the file.
    assert read_bytes() - before < size // 2


def test_ctrl_c_stops_a_cleaning_operation():
    # Eight hundred columns that share one column's cells: each is converted on its own.
    column = v.Frame.from_dict({"s": [f"{i}.5" for i in range(500_000)]}).column_by_index(0)
    frame = v.Frame()
    for _ in range(800):
        frame.add_column(column)
    with sigint_after("cpu", 0.3) as sent_at:
        with pytest.raises(KeyboardInterrupt):
            v.cast_types(frame, {"s": "float64"})
        assert time.monotonic() - sent_at() < PROMPT
    # The input is as it was.
    assert frame.shape() == (500_000, 800) and frame.column_by_index(799).at(3) == "3.5"


@pytest.mark.parametrize("handled", [True, False], ids=["handler", "ignored"])
def test_a_sigint_that_raises_nothing_lets_the_read_finish(big_csv, handled):
    # A handler that does not raise: as if the signal had come just before the call, the handler
    # runs and the read, started over, returns every row. Ignored, the signal disturbs nothing.
    path, _ = big_csv
    calls = []
    handler = (lambda signum, frame: calls.append(signum)) if handled else signal.SIG_IGN
    previous = signal.signal(signal.SIGINT, handler)
    try:
        with sigint_after("bytes", 8_000_000) as sent_at:
            frame = v.CsvReader().read(path)
            sent_at()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert calls == ([signal.SIGINT] if handled else [])
    assert frame.num_cols() == 4 and frame.column_by_index(0).at(frame.num_rows() - 1) == 99_999
    assert frame.column_by_index(2).at(0) == "name 0"
