"""A read on several threads gives exactly the frame, or the error, of a read on one."""

import os
import pwd
import random
import subprocess
import sys

import pytest

import _velto_cpp as v

THREADS = [0, 2, 3, 8]


def generated_csv(seed, rows=12_000):
    """Rows of every kind the reader types, with the surprises put late: a column of integers
    that meets a float near the end, one that meets text, quoted fields holding delimiters,
    doubled quotes and line breaks, blank and CR LF lines, empty fields and short records; and
    a column that widens twice midway, so that records split after each widening were converted
    at the narrower type first; and now and then a record longer than the header."""
    rnd = random.Random(seed)
    lines = ["i,widens,texty,x,b,q,s,mid"]
    for row in range(rows):
        if rnd.random() < 0.01:
            lines.append("" if rnd.random() < 0.5 else "\r")
            continue
        widens = "2.5" if row == rows - 3 else str(rnd.randrange(100))
        texty = "later text" if row == rows - 7 else str(rnd.randrange(-5, 5))
        quoted = rnd.choice(['"a,b"', '"say ""hi"""', '"two\nlines"', "plain", ""])
        fields = [str(row), widens, texty, f"{rnd.uniform(-1e6, 1e6):.4f}",
                  rnd.choice(["true", "FALSE", ""]), quoted, rnd.choice(["x", " y ", ""]),
                  {rows // 3: "0.5", 2 * rows // 3: "text"}.get(row, str(row % 7))]
        if rnd.random() < 0.02:
            fields = fields[: rnd.randrange(1, len(fields))]
        elif rnd.random() < 0.005:
            fields += ["extra"] * rnd.randrange(1, 3)
        lines.append(",".join(fields) + ("\r" if rnd.random() < 0.1 else ""))
    return ("\n".join(lines) + "\n").encode()


def outcome(path, threads, **options):
    config = v.CsvConfig()
    config.threads = threads
    for name, value in options.items():
        setattr(config, name, value)
    try:
        frame = v.CsvReader(config).read(path)
    except (RuntimeError, ValueError) as err:
        return type(err), str(err), getattr(err, "__notes__", None)
    return (
        frame.column_names(),
        [frame.column_by_index(i).dtype() for i in range(frame.num_cols())],
        [frame.column_by_index(i).to_python_list() for i in range(frame.num_cols())],
    )


OPTIONS = {
    "all": {},
    "nrows": {"nrows": 9_000},
    "usecols": {"usecols": ["q", "widens", "q", "i"]},
    "no header": {"has_header": False},
    "missing column": {"usecols": ["i", "nope"]},
    "dtypes": {"dtypes": {"widens": "float64", "x": "float64", "b": "bool", "q": "string"}},
    "dtypes failing": {"dtypes": {"widens": "int64", "texty": "float64", "b": "bool"}},
    "dtypes as null": {"dtypes": {"widens": "int64", "texty": "float64", "b": "bool"},
                       "dtype_errors": "null"},
    "null_values": {"null_values": ["x", "plain", "3", "true", "2.5", "later text"]},
    "missing dtype": {"dtypes": {"nope": "int64"}},
    "bad lines skipped": {"on_bad_lines": "skip"},
    "bad lines skipped, nrows": {"on_bad_lines": "skip", "nrows": 9_000},
    "bad lines failing": {"on_bad_lines": "error"},
}


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("options", OPTIONS.values(), ids=OPTIONS.keys())
def test_threads_give_the_single_threaded_result(csv_file, seed, options):
    path = csv_file(generated_csv(seed))
    expected = outcome(path, 1, **options)
    for threads in THREADS:
        assert outcome(path, threads, **options) == expected, threads


@pytest.mark.parametrize("head, tail", [
    (b"", b'1,2,3,4,true,"open'),
    (b"", b'x,"y""\n'),
    (b"a,a\n", b""),
    (b",b\n", b""),
    # A field longer than the part of the file a thread splits at a time, with line breaks,
    # doubled quotes and delimiters inside, then more records.
    (b"", b'1,2,3,4,true,"' + b'a ""b""\nc,' * 40_000 + b'"\n' + b"5,6,7,8,false\n" * 100),
], ids=["unterminated", "quote-left-open", "duplicate-name", "empty-name", "long-quoted-field"])
def test_threads_give_the_single_threaded_outcome(csv_file, head, tail):
    path = csv_file(head + generated_csv(3, rows=3_000) + tail)
    expected = outcome(path, 1)
    for threads in THREADS:
        assert outcome(path, threads) == expected, threads


@pytest.mark.parametrize("tail, options", [
    (b"", {}),
    (b'1,2,3,4,true,"open\n' + b"5,6\n" * 1_000, {}),
    (b"", {"dtypes": {"widens": "int64"}}),
], ids=["whole", "unterminated", "value-not-of-given-type"])
def test_threads_over_several_read_windows(csv_file, tail, options):
    """A file much longer than what a read holds at a time: the threads read its next bytes
    while they convert, and no record, type or error line may tell."""
    path = csv_file(generated_csv(5, rows=200_000) + tail)
    expected = outcome(path, 1, **options)
    for threads in (2, 3):
        assert outcome(path, threads, **options) == expected, threads


def test_scan_schema_ignores_threads(csv_file):
    path = csv_file(generated_csv(4, rows=500))
    config = v.CsvConfig()
    config.threads = 8
    assert v.CsvReader(config).scan_schema(path) == v.CsvReader().scan_schema(path)


def test_threads_when_a_round_fills_the_bytes_read(csv_file):
    """Records so long that the few the threads split at a time fill most of what a read holds:
    the next bytes read must not land where cells still to be converted lie."""
    rnd = random.Random(6)
    names = ",".join(f"c{i}" for i in range(1000))
    rows = [",".join("x" * rnd.randrange(20, 60) for _ in range(1000)) for _ in range(300)]
    path = csv_file(("\n".join([names, *rows]) + "\n").encode())
    assert outcome(path, 2) == outcome(path, 1)


def test_threads_on_many_columns(csv_file):
    """Parts of a few hundred records across 300 columns of numbers, nulls and a few late
    widenings: each part writes into every column, and the columns' pages are mapped in by the
    parts in turn."""
    rnd = random.Random(7)
    columns = 300
    lines = [",".join(f"c{i}" for i in range(columns))]
    for row in range(4_000):
        cells = [str(rnd.randrange(-1000, 1000)) if rnd.random() > 0.05 else ""
                 for _ in range(columns)]
        if row > 3_500 and rnd.random() < 0.01:
            cells[rnd.randrange(columns)] = "2.5" if rnd.random() < 0.5 else "text"
        lines.append(",".join(cells))
    path = csv_file(("\n".join(lines) + "\n").encode())
    expected = outcome(path, 1)
    for threads in THREADS:
        assert outcome(path, threads) == expected, threads


# Run in a child that may start at most `limit` processes and threads; root ignores that limit,
# so a child of root first becomes the unprivileged user nobody. The CSV comes on stdin, since
# nobody cannot read the test's own folder, and goes into a folder of the child's own.
LIMITED_CHILD = r"""
import os, pwd, resource, sys, tempfile
import _velto_cpp as v

data = sys.stdin.buffer.read()
if os.geteuid() == 0:
    nobody = pwd.getpwnam("nobody")
    os.setgroups([])
    os.setgid(nobody.pw_gid)
    os.setuid(nobody.pw_uid)
limit = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
folder = tempfile.mkdtemp()
path = os.path.join(folder, "data.csv")
try:
    with open(path, "wb") as f:
        f.write(data)
    frames = []
    for threads in (1, 3, 100_000):
        config = v.CsvConfig()
        config.threads = threads
        frame = v.CsvReader(config).read(path)
        frames.append([frame.column_by_index(i).to_python_list() for i in range(frame.num_cols())])
finally:
    os.remove(path)
    os.rmdir(folder)
print("same" if frames[1] == frames[0] and frames[2] == frames[0] else "different")
"""


@pytest.mark.parametrize("limit", [1, 2], ids=["no thread starts", "one thread starts"])
def test_threads_that_cannot_start_leave_the_read_to_those_that_did(limit):
    # Before, the read ended the process (std::terminate) or hung past Ctrl-C.
    if os.geteuid() == 0:
        try:
            pwd.getpwnam("nobody")
        except KeyError:
            pytest.skip("no user nobody to drop to")
    result = subprocess.run([sys.executable, "-c", LIMITED_CHILD, str(limit)],
                            input=generated_csv(7, rows=50_000), capture_output=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr.decode()
    assert result.stdout.decode().strip() == "same"
