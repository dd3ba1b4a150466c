"""Reading a file in batches (CsvReader.iter_batches, CsvBatches) and the typing pass on its own
(CsvReader.read_schema): every batch carries the whole file's types, and the batches put end to
end are the frame read gives, whatever the options; errors, closing, threads and files changed
while they are read."""

import gzip
import os
import subprocess
import sys
import threading
import time

import pytest

import _velto_cpp as v
from helpers import SANITIZED, batches_of, config, exact_contents, joined, read


def assert_batches_read_as_whole(path, batch_size, **options):
    batches = batches_of(path, batch_size, **options)
    whole = read(path, **options)
    assert joined(batches) == exact_contents(whole)
    sizes = [batch.num_rows() for batch in batches]
    assert all(size == batch_size for size in sizes[:-1])
    assert 0 < sizes[-1] <= batch_size or sizes == [0]
    schema = v.CsvReader(config(**options)).read_schema(path)
    assert schema == whole.dtypes()
    assert list(schema) == list(dict.fromkeys(whole.column_names()))
    return batches


def generated(rows=2_000):
    """A file whose types only its last rows settle: x widens to float64 near the end, y is empty
    until the last rows and then text, z holds quoted line breaks and doubled quotes, blank lines
    and ragged records come and go, and s holds text with a null marker."""
    lines = ["id,x,y,z,s"]
    for i in range(rows):
        x = "2.5" if i == rows - 3 else str(i * 7 - 50)
        y = "late" if i >= rows - 2 else ""
        z = f'"line\n{i} ""q"""' if i % 11 == 0 else ("" if i % 5 else "plain")
        s = "NA" if i % 13 == 0 else f"t{i % 7}"
        if i % 17 == 0:
            lines.append("")
        if i % 23 == 0:
            lines.append(f"{i},{x}")  # short: nulls after it
        elif i % 29 == 0:
            lines.append(f"{i},{x},{y},{z},{s},extra")  # long
        else:
            lines.append(f"{i},{x},{y},{z},{s}")
    return ("\n".join(lines) + "\n").encode()


@pytest.fixture
def late_file(csv_file):
    return csv_file(generated())


@pytest.mark.parametrize("batch_size", [1, 7, 256, 1999, 2000, 5000])
@pytest.mark.parametrize("threads", [1, 2])
def test_batches_put_end_to_end_are_the_whole_read(late_file, batch_size, threads):
    batches = assert_batches_read_as_whole(late_file, batch_size, threads=threads)
    assert batches[0].dtypes() == {"id": "int64", "x": "float64", "y": "string", "z": "string",
                                   "s": "string"}


@pytest.mark.parametrize("options", [
    {"usecols": ["z", "x", "z"]},
    {"nrows": 1001},
    {"nrows": 0},
    {"nrows": 5, "has_header": False},
    {"nrows": 0, "has_header": False},
    {"dtypes": {"x": "string", "id": "float64"}},
    {"dtypes": {"id": "int64", "x": "float64", "y": "string", "z": "string", "s": "string"}},
    {"null_values": ["NA", "t3"]},
    {"has_header": False},
    {"on_bad_lines": "skip"},
    {"trim_headers": False, "delimiter": ","},
    {"usecols": ["s"], "dtypes": {"s": "bool"}, "dtype_errors": "null"},
], ids=["usecols", "nrows-mid-batch", "nrows-0", "nrows-no-header", "nrows-0-no-header",
        "dtypes-some", "dtypes-all", "null-values", "no-header", "skip-long", "untrimmed",
        "dtype-errors-null"])
@pytest.mark.parametrize("threads", [1, 2])
def test_every_option_gives_the_whole_read(late_file, options, threads):
    assert_batches_read_as_whole(late_file, 300, threads=threads, **options)


@pytest.mark.parametrize("threads", [1, 2])
def test_gzip_and_latin1_files_give_the_whole_read(tmp_path, threads):
    text = generated().decode().replace("plain", "pl\u00e4in")
    gz = tmp_path / "in.csv.gz"
    gz.write_bytes(gzip.compress(text.encode("latin-1")))
    assert_batches_read_as_whole(str(gz), 333, threads=threads, encoding="latin-1")


@pytest.mark.parametrize("data, sizes", [
    (b"", [0]),
    (b"a,b\n", [0]),
    (b"a,b\n\n\n", [0]),
    (b"a\n1\n2\n3\n4\n", [2, 2]),
    (b"a\r\n1\r\n\r\n2\r\n3", [2, 1]),
], ids=["empty", "header-only", "blank-lines", "exact-multiple", "crlf"])
def test_small_files_give_batches_of_the_size_asked(csv_file, data, sizes):
    path = csv_file(data)
    batches = assert_batches_read_as_whole(path, 2)
    assert [batch.num_rows() for batch in batches] == sizes


def test_a_string_column_with_bytes_that_are_not_utf8_is_binary_in_every_arrow_batch(csv_file):
    pa = pytest.importorskip("pyarrow")
    path = csv_file(b"s,n\n" + b"".join(b"ok%d,%d\n" % (i, i) for i in range(10)) + b"b\xff,1\n")
    with v.CsvReader().iter_batches(path, batch_size=4) as batches:
        table = pa.RecordBatchReader.from_stream(batches).read_all()
    assert table.schema == pa.schema([("s", pa.large_binary()), ("n", pa.int64())])
    assert table.column("s").to_pylist()[-1] == b"b\xff"
    assert table.num_rows == 11


@pytest.mark.parametrize("late", [False, True], ids=["early", "late"])
@pytest.mark.parametrize("threads", [1, 2])
def test_only_string_columns_with_a_cell_that_is_not_utf8_are_binary(csv_file, threads, late):
    """The typing pass looks at a block's bytes as a whole: a block that is not all UTF-8 must not
    make binary a column whose own cells are (accented, quoted, or next to the bad cell)."""
    pa = pytest.importorskip("pyarrow")
    rows = 40_000
    bad = rows - 5 if late else 3
    lines = [b"accented,quoted,widened,plain"]
    for i in range(rows):
        quoted = b'"b\xff ""q"""' if i == bad else b'"ok ""q"""'
        widened = b"x\xfe" if i == bad + 1 else b"%d" % i
        lines.append(b"caf\xc3\xa9 %d,%s,%s,p%d" % (i % 9, quoted, widened, i))
    path = csv_file(b"\n".join(lines) + b"\n")
    with v.CsvReader(config(threads=threads)).iter_batches(path, batch_size=9_999) as batches:
        schema = pa.RecordBatchReader.from_stream(batches).schema
    assert schema == pa.schema([("accented", pa.large_string()), ("quoted", pa.large_binary()),
                                ("widened", pa.large_binary()), ("plain", pa.large_string())])
    assert pa.table(read(path, threads=threads)).schema == schema


def test_the_arrow_stream_carries_the_whole_files_types(late_file):
    pa = pytest.importorskip("pyarrow")
    batches = v.CsvReader().iter_batches(late_file, batch_size=500)
    reader = pa.RecordBatchReader.from_stream(batches)
    sizes = [batch.num_rows for batch in reader]
    assert sizes == [500, 500, 500, 500]
    assert reader.schema.field("x").type == pa.float64()
    assert pa.table(read(late_file)).schema == reader.schema


def test_schema_is_the_typing_pass_and_read_schema_honours_every_option(late_file):
    batches = v.CsvReader(config(usecols=["y", "x"])).iter_batches(late_file)
    assert batches.schema() == {"y": "string", "x": "float64"}
    reader = v.CsvReader(config(usecols=["x"], nrows=10))
    assert reader.read_schema(late_file) == {"x": "int64"}


@pytest.mark.parametrize("data, options, message", [
    (b"a,b\n1,2\n3,\"4\n", {}, "Unterminated quoted CSV record"),
    (b"a,b\n1,2\n3,4,5\n", {"on_bad_lines": "error"}, "CSV record has 3 fields, more than the 2 columns"),
    (b"a,b\n1,2\n3,4\n", {"usecols": ["c"]}, "Column not found: c"),
    (b"a,a\n1,2\n", {}, "Duplicate column name: a"),
    (b"a,b\n1,2\n3,x\n", {"dtypes": {"b": "int64"}}, 'Cannot read "x" as int64 in column "b"'),
], ids=["unterminated", "too-long", "usecols-missing", "duplicate", "dtype"])
def test_the_typing_pass_raises_what_read_raises_before_any_batch(csv_file, data, options,
                                                                   message):
    path = csv_file(data)
    with pytest.raises(RuntimeError) as from_read:
        read(path, **options)
    batches = v.CsvReader(config(**options)).iter_batches(path, batch_size=1)
    for attempt in range(2):  # a failed reader fails again alike
        with pytest.raises(RuntimeError) as from_batches:
            next(batches)
        assert str(from_batches.value) == str(from_read.value) == message
        assert getattr(from_batches.value, "__notes__", None) == getattr(
            from_read.value, "__notes__", None)
    with pytest.raises(RuntimeError, match=message):
        v.CsvReader(config(**options)).read_schema(path)


def test_without_a_typing_pass_the_batch_that_meets_a_fault_raises_it(csv_file):
    path = csv_file(b"a,b\n1,2\n3,4\n5,x\n7,8\n")
    batches = v.CsvReader(config(dtypes={"a": "int64", "b": "int64"})).iter_batches(
        path, batch_size=2)
    assert next(batches).num_rows() == 2
    with pytest.raises(RuntimeError, match='Cannot read "x" as int64 in column "b"') as error:
        next(batches)
    assert error.value.__notes__ == ["at line 4 (byte offset 12)"]


@pytest.mark.parametrize("batch_size", [0, -1])
def test_a_batch_size_below_one_is_refused(csv_file, batch_size):
    with pytest.raises(ValueError if batch_size == 0 else TypeError):
        v.CsvReader().iter_batches(csv_file(b"a\n1\n"), batch_size=batch_size)


def test_a_missing_file_fails_at_once(tmp_path):
    missing = str(tmp_path / "none.csv")
    with pytest.raises(RuntimeError, match="Cannot open file: "):
        v.CsvReader().iter_batches(missing)


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


@pytest.mark.parametrize("ending", ["close", "with", "exhaustion", "deletion"])
def test_the_file_is_let_go_at_the_end(late_file, ending):
    before = open_descriptors()
    batches = v.CsvReader(config(threads=2)).iter_batches(late_file, batch_size=100)
    next(batches)
    assert open_descriptors() > before
    if ending == "close":
        batches.close()
        batches.close()
    elif ending == "with":
        with batches as same:
            assert same is batches
    elif ending == "exhaustion":
        assert len(list(batches)) == 19
    else:
        del batches
    assert open_descriptors() == before
    if ending != "deletion":
        with pytest.raises(StopIteration):
            next(batches)


def write_slowly(fifo, head: bytes, tail: bytes, go_on: threading.Event):
    with open(fifo, "wb") as pipe:
        pipe.write(head)
        pipe.flush()
        go_on.wait(30)
        pipe.write(tail)


def test_a_next_while_another_thread_is_inside_one_raises(tmp_path):
    # The first thread waits inside next() for a pipe's writer, which waits for the test.
    fifo = str(tmp_path / "pipe.csv")
    os.mkfifo(fifo)
    row = b"1,abc\n"
    head = b"a,b\n" + row * 1_000_000
    go_on = threading.Event()
    writer = threading.Thread(target=write_slowly, args=(fifo, head, row * 10, go_on))
    writer.start()
    batches = v.CsvReader(config(dtypes={"a": "int64", "b": "string"})).iter_batches(
        fifo, batch_size=10_000_000)
    got = []
    inside = threading.Thread(target=lambda: got.append(next(batches)))
    inside.start()
    time.sleep(0.3)
    with pytest.raises(RuntimeError, match="Another thread is reading from these batches"):
        next(batches)
    with pytest.raises(RuntimeError, match="Another thread is reading from these batches"):
        batches.close()
    go_on.set()
    inside.join()
    writer.join()
    assert got[0].num_rows() == 1_000_010
    with pytest.raises(StopIteration):
        next(batches)


def test_a_pipe_needs_dtypes_for_every_loaded_column(tmp_path):
    fifo = str(tmp_path / "pipe.csv")
    os.mkfifo(fifo)
    go_on = threading.Event()
    go_on.set()
    data = b"a,b,c\n1,x,2.5\n3,y,\n"
    writer = threading.Thread(target=write_slowly, args=(fifo, data, b"", go_on))
    writer.start()
    with pytest.raises(ValueError, match="A pipe is read once: reading it in batches needs "
                                         "dtypes for every loaded column, and none is given for b"):
        v.CsvReader(config(dtypes={"a": "int64"}, usecols=["a", "b"])).iter_batches(fifo)
    writer.join()
    writer = threading.Thread(target=write_slowly, args=(fifo, data, b"", go_on))
    writer.start()
    options = {"dtypes": {"a": "int64", "b": "string"}, "usecols": ["b", "a"]}
    batches = list(v.CsvReader(config(**options)).iter_batches(fifo, batch_size=1))
    writer.join()
    assert joined(batches) == [("b", v.STRING, ["x", "y"]), ("a", v.INT64, [1, 3])]


@pytest.mark.parametrize("change", ["rewrite", "append", "replace"])
def test_a_file_changed_while_reading_raises(tmp_path, change):
    path = tmp_path / "in.csv"
    # More than the read window, so that a later batch reads on.
    path.write_bytes(b"a,b\n" + b"12345,abcdefgh\n" * 600_000)
    batches = v.CsvReader().iter_batches(str(path), batch_size=1000)
    next(batches)
    if change == "rewrite":
        path.write_bytes(b"a,b\n" + b"x,1.5\n" * 600_000)
    elif change == "append":
        with open(path, "ab") as more:
            more.write(b"oops,1\n")
    else:
        os.replace(_copy(path, tmp_path), path)
    with pytest.raises(RuntimeError, match="File changed while reading: "):
        for _ in batches:
            pass


def _copy(path, tmp_path):
    other = tmp_path / "other.csv"
    other.write_bytes(path.read_bytes())
    return other


MEMORY_CHECK = """
import sys
import _velto_cpp as v
config = v.CsvConfig()
config.threads = int(sys.argv[2])
rows = 0
for batch in v.CsvReader(config).iter_batches(sys.argv[1], batch_size=10_000):
    rows += batch.num_rows()
with open("/proc/self/status") as status:
    peak_kb = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
print(rows, peak_kb // 1024)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer run needs its runtime preloaded in a child")
@pytest.mark.parametrize("threads", [1, 2])
def test_a_large_file_reads_in_small_batches_in_little_memory(tmp_path, threads):
    path = tmp_path / "large.csv"
    row = b"1234567,0.25,some text here,true,\n"
    with open(path, "wb") as out:
        out.write(b"a,b,c,d,e\n")
        chunk = row * 100_000
        for _ in range(60):  # about 210 MB
            out.write(chunk)
    try:
        result = subprocess.run([sys.executable, "-c", MEMORY_CHECK, str(path), str(threads)],
                                capture_output=True, text=True, check=True)
    finally:
        path.unlink()
    rows, peak_mb = map(int, result.stdout.split())
    assert rows == 6_000_000
    # The interpreter and the module take about 25 MB, one batch and the read window a few more;
    # the file's 210 MB never show.
    assert peak_mb < 80
