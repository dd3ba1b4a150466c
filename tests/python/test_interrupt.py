"""Ctrl-C: a real SIGINT, sent by another process while a long read or cleaning operation runs,
stops it and raises KeyboardInterrupt. The other process waits until the call is well under way
(the bytes this process has read, or its CPU time), then signals; the call then has to return
long before it could have finished, with a bound generous enough for a loaded machine.

A read waits in the system's open and read of its input (a FIFO) without the interpreter lock, so
that other Python threads run meanwhile, and a signal that cuts such a wait short is taken in
stride unless it stops the read."""

import contextlib
import os
import signal
import subprocess
import sys
import textwrap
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
    yield str(path), os.path.getsize(path)
    path.unlink()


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


@pytest.mark.parametrize("typed", [False, True], ids=["typing pass", "batch"])
def test_ctrl_c_stops_reading_in_batches(big_csv, typed):
    # Without dtypes the first next() runs the typing pass; with them it fills one huge batch.
    path, size = big_csv
    options = {"dtypes": {"id": "int64", "x": "float64", "name": "string", "flag": "bool"}}
    batches = v.CsvReader(config(threads=2, **(options if typed else {}))).iter_batches(
        path, batch_size=10**9)
    before = read_bytes()
    with sigint_after("bytes", 8_000_000) as sent_at:
        with pytest.raises(KeyboardInterrupt):
            next(batches)
        assert time.monotonic() - sent_at() < PROMPT
    assert read_bytes() - before < size // 2
    batches.close()


def test_a_sigint_that_raises_nothing_lets_a_batch_go_on_where_it_stopped(big_csv):
    path, _ = big_csv
    options = {"dtypes": {"id": "int64", "x": "float64", "name": "string", "flag": "bool"}}
    calls = []
    previous = signal.signal(signal.SIGINT, lambda signum, frame: calls.append(signum))
    try:
        with sigint_after("bytes", 8_000_000) as sent_at:
            batch = next(v.CsvReader(config(**options)).iter_batches(path, batch_size=10**9))
            sent_at()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert calls == [signal.SIGINT]
    with open(path, "rb") as lines:
        assert batch.num_rows() == sum(1 for _ in lines) - 1
    assert batch.column_by_index(0).at(batch.num_rows() - 1) == 99_999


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


def plain_child_env():
    """The environment of a plain interpreter: under the sanitizer run it needs no runtime."""
    return {k: val for k, val in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}


def test_ctrl_c_stops_a_read_waiting_for_a_fifo_writer(tmp_path):
    fifo = tmp_path / "no writer.csv"
    os.mkfifo(fifo)
    signaller = subprocess.Popen(
        [sys.executable, "-c", "import os, sys, time; time.sleep(0.5); os.kill(int(sys.argv[1]), 2)",
         str(os.getpid())], env=plain_child_env())
    try:
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            v.CsvReader().read(str(fifo))
        assert time.monotonic() - started < PROMPT
    finally:
        signaller.wait()


# Writes its stdin to the FIFO it is given after a pause, a little at a time with pauses: the
# reader waits in open and in most reads.
SLOW_WRITER = r"""
import sys, time
data = sys.stdin.buffer.read()
time.sleep(0.2)
with open(sys.argv[1], "wb", buffering=0) as fifo:
    for start in range(0, len(data), 65536):
        fifo.write(data[start:start + 65536])
        time.sleep(0.002)
"""


def test_a_timer_firing_every_millisecond_during_a_fifo_read_leaves_the_frame_whole(tmp_path):
    data = b"n,s\n" + b"".join(b"%d,text %d\n" % (i, i) for i in range(200_000))
    fifo = tmp_path / "slow.csv"
    os.mkfifo(fifo)
    ticks = []
    previous = signal.signal(signal.SIGALRM, lambda *_: ticks.append(True))
    writer = subprocess.Popen([sys.executable, "-c", SLOW_WRITER, str(fifo)],
                              stdin=subprocess.PIPE, env=plain_child_env())
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
        writer.stdin.write(data)
        writer.stdin.close()
        frame = v.CsvReader().read(str(fifo))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        writer.wait()
    assert ticks and frame.shape() == (200_000, 2)
    assert frame.column_by_index(0).at(199_999) == 199_999
    assert frame.column_by_index(1).at(12_345) == "text 12345"


# Two Python threads read FIFOs that two more Python threads of the same process write, through
# one reader; each must get the frame a read of the same bytes from a file gives. Run in a child
# of its own, so that a read that kept the interpreter lock while it waited ends in a timeout
# rather than hanging the test run.
THREADED_FIFOS = textwrap.dedent(r"""
    import os, sys, threading
    import _velto_cpp as v

    folder = sys.argv[1]
    reader = v.CsvReader()
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder))
    expected = [reader.read(path) for path in files]
    results = [None] * len(files)

    def write(path, fifo):
        with open(path, "rb") as source, open(fifo, "wb") as sink:
            while chunk := source.read(65536):
                sink.write(chunk)

    def read(i, fifo):
        results[i] = reader.read(fifo)

    threads = []
    for i, path in enumerate(files):
        fifo = path + ".fifo"
        os.mkfifo(fifo)
        threads += [threading.Thread(target=read, args=(i, fifo)),
                    threading.Thread(target=write, args=(path, fifo))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    def cells(frame):
        return [frame.column_by_index(i).to_python_list() for i in range(frame.num_cols())]

    print("same" if list(map(cells, results)) == list(map(cells, expected)) else "different")
    """)


def test_two_threads_reading_fifos_through_one_reader_give_the_frames_of_a_serial_read(tmp_path):
    for name, rows in (("a.csv", 150_000), ("b.csv", 90_000)):
        (tmp_path / name).write_bytes(
            b"i,x,s\n" + b"".join(b"%d,%d.5,%s\n" % (i, i, name.encode()) for i in range(rows)))
    result = subprocess.run([sys.executable, "-c", THREADED_FIFOS, str(tmp_path)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "same"
