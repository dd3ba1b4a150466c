"""CsvReader.read: names, row limits, column selection, ragged rows and file errors."""

import gzip
import os
import pathlib
import random
import subprocess
import sys
import textwrap

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING

from helpers import (ENTRY_POINTS, SANITIZED, columns, config, names_of, read,
                     read_maybe_through_pipe, rows, scan)


def test_typed_columns(csv_file):
    frame = read(csv_file(b"id,score,ok\n1,2.5,true\n2,,FALSE\n3,7,true\n"))
    assert frame.shape() == (3, 3)
    assert [frame.column_by_index(i).dtype() for i in range(3)] == [INT64, FLOAT64, BOOL]
    assert columns(frame) == {"id": [1, 2, 3], "score": [2.5, None, 7.0],
                              "ok": [True, False, True]}


@pytest.mark.parametrize("data, options, expected", [
    (b"", {}, {}),
    (b"", {"has_header": False}, {}),
    (b"a,b\n", {}, {"a": [], "b": []}),
    (b"a,b\n1,2\n", {"nrows": 0}, {"a": [], "b": []}),
    (b"1,2\n", {"has_header": False, "nrows": 0}, {}),
    (b"a,b\n", {"usecols": []}, {}),
], ids=["empty", "empty-no-header", "header-only", "nrows-0", "nrows-0-no-header",
        "usecols-empty"])
def test_frames_without_rows(csv_file, data, options, expected):
    frame = read(csv_file(data), **options)
    assert columns(frame) == expected
    assert all(frame.column_by_index(i).dtype() == STRING for i in range(frame.num_cols()))


def test_generated_names_and_ragged_rows(csv_file):
    frame = read(csv_file(b"1,2,3\n4,5\n6,7,8,9\n"), has_header=False)
    assert columns(frame) == {"col_0": [1, 4, 6], "col_1": [2, 5, 7], "col_2": [3, None, 8]}


# Records longer than the header (or, without one, than the first record): on_bad_lines
# "truncate" drops their extra fields, "skip" leaves them out (they count toward nrows and take
# part in inference no more than blank lines), "error" fails the read at the first. Short
# records are padded with nulls in every mode.
BAD_LINES = b"a,b\n1,2\n3,x,5\n6\n\n7,8\n"


@pytest.mark.parametrize("compress", [lambda data: data, gzip.compress], ids=["plain", "gzip"])
@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("data, options, expected", [
    (BAD_LINES, {}, {"a": [1, 3, 6, 7], "b": ["2", "x", None, "8"]}),
    (BAD_LINES, {"on_bad_lines": "skip"}, {"a": [1, 6, 7], "b": [2, None, 8]}),
    (BAD_LINES, {"on_bad_lines": "skip", "nrows": 2}, {"a": [1, 6], "b": [2, None]}),
    (BAD_LINES, {"on_bad_lines": "skip", "usecols": ["a"]}, {"a": [1, 6, 7]}),
    (b"1,2\n3,x,5\n6\n", {"on_bad_lines": "skip", "has_header": False},
     {"col_0": [1, 6], "col_1": [2, None]}),
    (b'a,b\n"1,2",3\n4,"5,6"\n', {"on_bad_lines": "error"}, {"a": ["1,2", "4"], "b": ["3", "5,6"]}),
    (b"a,b\n1,2\n9,9,9\n3,4\n" + b"5,6\n" * 50_000 + b"2.5,7\n", {"on_bad_lines": "skip"},
     {"a": [1.0, 3.0] + [5.0] * 50_000 + [2.5], "b": [2, 4] + [6] * 50_000 + [7]}),
    (BAD_LINES, {"on_bad_lines": "error"}, ("CSV record has 3 fields, more than the 2 columns",
                                           "at line 3 (byte offset 8)")),
    (BAD_LINES, {"on_bad_lines": "error", "usecols": ["a"]},
     ("CSV record has 3 fields, more than the 2 columns", "at line 3 (byte offset 8)")),
    (b"1,2\n3,4\n\n5,6,\n", {"on_bad_lines": "error", "has_header": False},
     ("CSV record has 3 fields, more than the 2 columns", "at line 4 (byte offset 9)")),
], ids=["truncate", "skip", "skip-nrows", "skip-usecols", "skip-no-header", "quoted-delimiters",
        "skip-then-widen", "error", "error-usecols", "error-no-header"])
def test_bad_lines(csv_file, data, options, expected, threads, compress):
    path = csv_file(compress(data))
    if isinstance(expected, tuple):
        with pytest.raises(RuntimeError) as err:
            read(path, threads=threads, **options)
        assert (str(err.value), err.value.__notes__) == (expected[0], [expected[1]])
    else:
        assert columns(read(path, threads=threads, **options)) == expected
    # The schema scan reads every record as truncate would.
    if options.get("has_header", True):
        assert scan(path, **options)["a"] == scan(path)["a"]


def test_on_bad_lines_attribute():
    cfg = v.CsvConfig()
    for rule in ["error", "skip", "truncate"]:
        cfg.on_bad_lines = rule
        assert cfg.on_bad_lines == rule
    with pytest.raises(ValueError) as err:
        cfg.on_bad_lines = "warn"
    assert str(err.value) == "Unknown on_bad_lines: warn"
    with pytest.raises(TypeError):
        cfg.on_bad_lines = 1
    assert cfg.on_bad_lines == "truncate"


def test_names_past_ten_have_no_leading_zeros(csv_file):
    frame = read(csv_file(b",".join(b"1" for _ in range(12)) + b"\n"), has_header=False)
    assert frame.column_names()[9:] == ["col_9", "col_10", "col_11"]


def test_column_no_row_reaches_is_null_strings(csv_file):
    frame = read(csv_file(b"a,b,c\n1\n2,x\n"))
    assert columns(frame) == {"a": [1, 2], "b": [None, "x"], "c": [None, None]}
    assert frame.column_by_name("c").dtype() == STRING


def test_bom_without_header_stays_in_the_first_cell(csv_file):
    frame = read(csv_file(b"\xef\xbb\xbf1,2\n3,4\n"), has_header=False)
    assert columns(frame) == {"col_0": ["\ufeff1", "3"], "col_1": [2, 4]}


def test_cr_only_line_in_an_lf_file_is_blank_too(csv_file):
    frame = read(csv_file(b"a,b\n1,2\n\r\n\r\r\n3,4\n"))
    assert columns(frame) == {"a": [1, 3], "b": [2, 4]}


@pytest.mark.parametrize("nrows, expected", [
    (1, [1]), (2, [1, 2]), (3, [1, 2, 3]), (9, [1, 2, 3]), (2**64 - 1, [1, 2, 3]),
])
def test_nrows_counts_only_data_records(csv_file, nrows, expected):
    frame = read(csv_file(b"a\n\n1\n\r\n\n2\n3\n"), nrows=nrows)
    assert columns(frame) == {"a": expected}


def test_nrows_still_reads_the_next_record(csv_file):
    path = csv_file(b'a\n1\n2\n"open\n')
    assert columns(read(path, nrows=1)) == {"a": [1]}
    with pytest.raises(RuntimeError) as err:
        read(path, nrows=2)
    assert str(err.value) == "Unterminated quoted CSV record"


def test_rows_past_nrows_do_not_change_types(csv_file):
    frame = read(csv_file(b"a,b\n1,x\n2.5,y\n"), nrows=1)
    assert frame.dtypes() == {"a": "int64", "b": "string"}


@pytest.mark.parametrize("usecols, expected", [
    (["b", "a"], {"b": ["x", "y"], "a": [1, 2]}),
    (["c"], {"c": [True, None]}),
], ids=["reordered", "one"])
def test_usecols(csv_file, usecols, expected):
    frame = read(csv_file(b"a,b,c\n1,x,true\n2,y\n"), usecols=usecols)
    assert columns(frame) == expected


def test_usecols_repeats_a_column(csv_file):
    frame = read(csv_file(b"a,b\n1,x\n2,y\n"), usecols=["b", "a", "b"])
    assert frame.column_names() == ["b", "a", "b"]
    assert rows(frame) == [["x", 1, "x"], ["y", 2, "y"]]
    assert frame.column_by_index(2).at(1) == "y"


def test_usecols_of_a_hundred_thousand_names(csv_file):
    names = [f"c{i}" for i in range(100_000)]
    path = csv_file(",".join(names).encode() + b"\n" + ",".join(map(str, range(100_000))).encode())
    frame = read(path, usecols=names[::-1])
    assert frame.column_names() == names[::-1]
    assert frame.column_by_index(0).at(0) == 99_999
    assert read(path, usecols=["c0"] * 100_000).shape() == (1, 100_000)
    with pytest.raises(RuntimeError) as err:
        read(path, usecols=names + ["missing"])
    assert str(err.value) == "Column not found: missing"


def test_usecols_without_header_use_generated_names(csv_file):
    frame = read(csv_file(b"1,x\n2,y\n"), has_header=False, usecols=["col_1"])
    assert columns(frame) == {"col_1": ["x", "y"]}


@pytest.mark.parametrize("data, options, message", [
    (b"a,b\n1,2\n", {"usecols": ["a", "z", "y"]}, "Column not found: z"),
    (b"", {"usecols": ["id"]}, "Column not found: id"),
    (b"1,2\n", {"has_header": False, "usecols": ["a"]}, "Column not found: a"),
    (b'a\n1\n"open', {"usecols": ["z"]}, "Unterminated quoted CSV record"),
    (b"a,a\n", {"usecols": ["z"]}, "Duplicate column name: a"),
], ids=["missing", "empty-file", "generated", "broken-record-first", "header-first"])
def test_selection_errors(csv_file, data, options, message):
    with pytest.raises(RuntimeError) as err:
        read(csv_file(data), **options)
    assert str(err.value) == message
    # Only a format error says where.
    assert hasattr(err.value, "__notes__") == message.startswith(("Unterminated", "Duplicate"))


@pytest.mark.parametrize("threads", [1, 2])
def test_format_error_far_into_a_file_says_where(csv_file, threads):
    # Past the first read window, after records that span two lines, blank lines and CR LF
    # line ends.
    groups = 400_000
    head = b"a,b\n" + b'1,"x\ny"\n\n2,3\r\n' * groups
    with pytest.raises(RuntimeError) as err:
        read(csv_file(head + b'2,"open\n3,4\n'), threads=threads)
    assert str(err.value) == "Unterminated quoted CSV record"
    assert err.value.__notes__ == [f"at line {2 + 4 * groups} (byte offset {len(head)})"]


def test_scan_error_past_its_first_read_says_where(csv_file):
    head = b"a,b\n" + (b"1," + b"x" * 2000 + b"\n") * 60
    with pytest.raises(RuntimeError) as err:
        v.CsvReader().scan_schema(csv_file(head + b'2,"open\n'))
    assert str(err.value) == "Unterminated quoted CSV record"
    assert err.value.__notes__ == [f"at line 62 (byte offset {len(head)})"]


def test_reader_keeps_its_own_copy_of_the_config(csv_file):
    path = csv_file(b"a;b\n1;2\n")
    cfg = config(delimiter=";")
    reader = v.CsvReader(cfg)
    cfg.delimiter = ","
    cfg.usecols = ["zzz"]
    assert reader.read(path).column_names() == ["a", "b"]
    assert v.CsvReader(config=cfg).scan_schema(path) == {"a;b": "string"}


def test_reader_constructor_arguments(csv_file):
    # Without a config the reader takes CsvConfig's defaults: a header, commas.
    assert columns(v.CsvReader().read(csv_file(b"a,b\n1,x\n"))) == {"a": [1], "b": ["x"]}
    with pytest.raises(TypeError):
        v.CsvReader(config="x")
    # pybind11 3 refuses None before any reference conversion is attempted.
    with pytest.raises(TypeError):
        v.CsvReader(None)


class FsPath:
    """An os.PathLike of its own, whose __fspath__ gives what it was made with."""

    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("kind", [
    str, lambda p: p.encode(), lambda p: bytearray(p.encode()), pathlib.Path,
    lambda p: FsPath(p), lambda p: FsPath(p.encode()),
], ids=["str", "bytes", "bytearray", "pathlib", "pathlike-str", "pathlike-bytes"])
def test_path_kinds(csv_file, entry, kind):
    result = ENTRY_POINTS[entry](kind(csv_file(b"a\n1\n")))
    if entry == "read":
        assert columns(result) == {"a": [1]}
    else:
        assert result == {"a": "int64"}


@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_path_like_names_the_file_in_errors(tmp_path, entry):
    missing = tmp_path / "missing.csv"
    with pytest.raises(RuntimeError) as err:
        ENTRY_POINTS[entry](missing)
    assert str(err.value) == f"Cannot open file: {missing}"


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("kind", [bytes, os.fsdecode, lambda raw: pathlib.Path(os.fsdecode(raw))],
                         ids=["bytes", "str", "pathlib"])
def test_paths_with_bytes_that_are_not_utf8(tmp_path, entry, kind):
    # os.fsdecode keeps such bytes as surrogates (os.listdir gives such names); they name the
    # same file again, and the message shows them as os.fsdecode does, still a RuntimeError.
    raw = os.fsencode(tmp_path) + b"/caf\xe9.csv"
    with pytest.raises(RuntimeError) as err:
        ENTRY_POINTS[entry](kind(raw))
    assert str(err.value) == "Cannot open file: " + os.fsdecode(raw)
    with open(raw, "wb") as out:
        out.write(b"a\n1\n")
    assert names_of(ENTRY_POINTS[entry](kind(raw))) == ["a"]


@pytest.mark.parametrize("call, error, message", [
    (lambda path: v.CsvReader().read(path), RuntimeError, "Duplicate column name: \udcff"),
    (lambda path: v.CsvReader(config(encoding="utf-16")).read(path), RuntimeError,
     "Invalid utf-16 text in file: {path}"),
    (lambda path: read(path, has_header=False).column_by_name(b"\xfe"), IndexError,
     "Column not found: \udcfe"),
    (lambda path: v.cast_types(read(path, has_header=False), {b"col_0": b"\xfe"}), ValueError,
     "Unknown target dtype for column 'col_0': \udcfe"),
], ids=["header name", "path in a text error", "frame lookup", "cast target"])
def test_messages_quoting_bytes_that_are_not_utf8_keep_their_class(tmp_path, call, error,
                                                                   message):
    raw = os.fsencode(tmp_path) + b"/\xff.csv"
    with open(raw, "wb") as out:
        out.write(b"\xff,\xff\n1,2\n3")
    with pytest.raises(error) as err:
        call(raw)
    assert str(err.value) == message.format(path=os.fsdecode(raw))


@pytest.mark.parametrize("entry", ENTRY_POINTS)
@pytest.mark.parametrize("path, error", [
    (42, TypeError), (None, TypeError), (["a.csv"], TypeError),
    (FsPath(42), TypeError), (FsPath(LookupError("from __fspath__")), LookupError),
], ids=["int", "none", "list", "fspath-gives-int", "fspath-raises"])
def test_paths_refused(entry, path, error):
    with pytest.raises(error) as err:
        ENTRY_POINTS[entry](path)
    if error is LookupError:
        assert str(err.value) == "from __fspath__"


@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_path_is_positional_only(csv_file, entry):
    path = csv_file(b"a\n1\n")
    with pytest.raises(TypeError):
        getattr(v.CsvReader(), entry)(path=path)


@pytest.mark.parametrize("method", ["read", "scan_schema"])
def test_missing_file_and_directory(tmp_path, method):
    for path in (str(tmp_path / "missing.csv"), str(tmp_path)):
        with pytest.raises(RuntimeError) as err:
            getattr(v.CsvReader(), method)(path)
        assert str(err.value) == "Cannot open file: " + path


@pytest.mark.parametrize("method", ["read", "scan_schema"])
@pytest.mark.parametrize("kind", [str, bytes], ids=["str", "bytes"])
def test_path_with_nul_names_no_file(csv_file, method, kind):
    # The part before the NUL names a readable file, which must not be read in its place.
    path = csv_file(b"a\n1\n")
    given = path + "\0junk"
    with pytest.raises(RuntimeError) as err:
        getattr(v.CsvReader(), method)(given if kind is str else given.encode())
    # The message reaches Python as a C string, so it ends at the NUL.
    assert str(err.value) == "Cannot open file: " + path


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_unreadable_file(csv_file):
    path = csv_file(b"a\n1\n")
    os.chmod(path, 0)
    with pytest.raises(RuntimeError) as err:
        read(path)
    assert str(err.value) == "Cannot open file: " + path


@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs Linux /proc")
def test_read_error_is_not_the_end_of_the_file():
    # The process's own memory file opens but fails to read at offset 0.
    for method in ("read", "scan_schema"):
        with pytest.raises(RuntimeError) as err:
            getattr(v.CsvReader(), method)("/proc/self/mem")
        assert str(err.value) == "Cannot read file: /proc/self/mem"


def test_quoted_fields_in_string_and_number_columns(csv_file):
    frame = read(csv_file(b'n,s\n"1","a""b"\n"",""\n" 2","x\r\ny"\r\n'))
    assert columns(frame) == {"n": [1, None, 2], "s": ['a"b', None, "x\r\ny"]}


def test_memory_usage_follows_the_cells(csv_file):
    small = read(csv_file(b"a,b\n1,x\n2,\n", "small.csv"))
    more_rows = read(csv_file(b"a,b\n" + b"1,x\n2,\n" * 1000, "rows.csv"))
    longer = read(csv_file(b"a,b\n1," + b"x" * 10_000 + b"\n2,\n", "longer.csv"))
    # More cells, or longer texts, take more; and no less than their values: 8 bytes an integer,
    # a byte a character. What storage adds on top is its own business.
    assert small.memory_usage() < more_rows.memory_usage()
    assert small.memory_usage() < longer.memory_usage()
    assert more_rows.memory_usage() >= 2000 * 8 and longer.memory_usage() >= 10_000
    for frame in (small, more_rows, longer):
        assert frame.clone().memory_usage() == frame.memory_usage()


# Texts whose kind and value are plain to see, so that a column of them has an expected type and
# expected cells whatever order they come in: (text, kind, value as int64, value as float64).
POOL = [
    ("", None, None, None),
    ("7", "int", 7, 7.0),
    ("-12", "int", -12, -12.0),
    ("99999999999999999999", "int", None, 1e20),  # too big for int64: null there, not in floats
    ("2.5", "float", None, 2.5),
    ("-0.125", "float", None, -0.125),
    ("1e3", "float", None, 1000.0),
    ("true", "bool", None, None),
    ("FALSE", "bool", None, None),
    ("x y", "text", None, None),
    ('"a,b"', "text", None, None),
]


def expected_column(picks):
    kinds = {POOL[p][1] for p in picks} - {None}
    if not kinds:
        return "string", [None] * len(picks)
    if kinds == {"int"}:
        return "int64", [POOL[p][2] for p in picks]
    if kinds <= {"int", "float"}:
        return "float64", [POOL[p][3] for p in picks]
    if kinds == {"bool"}:
        return "bool", [None if POOL[p][1] is None else POOL[p][0].lower() == "true" for p in picks]
    texts = [POOL[p][0].replace('"', "") for p in picks]
    return "string", [t or None for t in texts]


@pytest.mark.parametrize("seed", range(12))
def test_types_settle_wherever_the_widening_text_comes(csv_file, seed):
    rng = random.Random(seed)
    rows = rng.choice([1, 2, 5, 40, 300])
    picks = [[rng.choice(range(len(POOL)) if rng.random() < 0.3 else [0, 1, 2, 4])
              for _ in range(rows)] for _ in range(6)]
    # A column's widening text comes late, early or never; a short record leaves the last columns
    # out, which reads as empty fields.
    widths = [6 if rng.random() < 0.9 else rng.randint(1, 5) for _ in range(rows)]
    for row, width in enumerate(widths):
        for col in picks[width:]:
            col[row] = 0
    lines = [",".join(POOL[col[row]][0] for col in picks[:width]) for row, width in enumerate(widths)]
    frame = read(csv_file(("a,b,c,d,e,f\n" + "\n".join(lines) + "\n").encode()))
    kept = [row for row, line in enumerate(lines) if line]  # an empty line is no record
    assert frame.num_rows() == len(kept)
    for name, col in zip("abcdef", picks):
        dtype, values = expected_column([col[row] for row in kept])
        column = frame.column_by_name(name)
        assert (frame.dtypes()[name], column.to_python_list()) == (dtype, values), name


def windowed_text(rows):
    """A file several read windows long whose columns widen only near the end or in the middle,
    so that they are read again from the start, with line breaks inside quoted fields."""
    lines = ["a,b,c"]
    for i in range(rows):
        a = "2.5" if i == rows - 1 else str(i)
        b = "x07" if i == rows // 2 else f"{i:03d}"
        c = f'"line {i}\nnext"' if i % 50_000 == 7 else f"c{i}"
        lines.append(f"{a},{b},{c}")
    return "\n".join(lines) + "\n"


@pytest.mark.parametrize("through_pipe", [False, True])
def test_file_larger_than_the_read_window(tmp_path, through_pipe):
    rows = 400_000  # about 8 MB
    path = tmp_path / "big.csv"
    path.write_text(windowed_text(rows))
    frame = read_maybe_through_pipe(path, tmp_path, through_pipe)
    assert frame.dtypes() == {"a": "float64", "b": "string", "c": "string"}
    assert frame.column_by_name("a").to_python_list() == [float(i) for i in range(rows - 1)] + [2.5]
    b = frame.column_by_name("b").to_python_list()
    assert b[:3] == ["000", "001", "002"] and b[rows // 2] == "x07" and b[-1] == str(rows - 1)
    c = frame.column_by_name("c").to_python_list()
    assert c[7] == "line 7\nnext" and c[350_007] == "line 350007\nnext" and c[-1] == f"c{rows - 1}"


@pytest.mark.parametrize("threads", [1, 2])
def test_quoted_records_across_read_windows(csv_file, threads):
    # Nearly every line break sits inside a quoted field, so wherever a read of the file ends, a
    # record almost surely runs past it.
    rows = 300_000  # about 7 MB
    cell = "\n".join("q" * 8)
    text = "".join(f'{i},"{cell}"\n' for i in range(rows))
    frame = read(csv_file(("n,t\n" + text).encode()), threads=threads)
    assert frame.column_by_name("n").to_python_list() == list(range(rows))
    assert frame.column_by_name("t").to_python_list() == [cell] * rows


def test_small_nrows_of_a_large_file(csv_file):
    frame = read(csv_file(windowed_text(400_000).encode()), nrows=3)
    assert columns(frame) == {"a": [0, 1, 2], "b": [0, 1, 2], "c": ["c0", "c1", "c2"]}


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime keeps memory of its own")
def test_rows_longer_than_the_first_ones_cost_no_memory_for_the_rows_they_were_taken_for(
        tmp_path):
    # The first 4 MiB read hold short lines, so the row count is guessed six times too high; the
    # room reserved on the guess must not be held in memory.
    path = tmp_path / "skewed.csv"
    with open(path, "w") as out:
        out.write("n,s\n" + "1,a\n" * 1_000_000 + ("7," + "x" * 100 + "\n") * 260_000)
    # The peak of this process alone: ru_maxrss would carry the parent's over from the fork.
    code = textwrap.dedent(f"""
        import _velto_cpp as v
        def peak():
            with open("/proc/self/status") as status:
                return next(int(line.split()[1]) * 1024 for line in status
                            if line.startswith("VmHWM:"))
        before = peak()
        frame = v.CsvReader().read({str(path)!r})
        print(peak() - before, frame.memory_usage(), frame.num_rows())
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.path.dirname(v.__file__)})
    assert result.returncode == 0, result.stderr
    growth, frame_bytes, rows = map(int, result.stdout.split())
    assert rows == 1_260_000
    # The frame, one copy of a column as it is trimmed, and the read window.
    assert growth < 2 * frame_bytes + (16 << 20)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtime reserves far more address space")
def test_memory_exhaustion_on_read_leaves_the_interpreter_usable(tmp_path):
    big = tmp_path / "big.csv"
    with open(big, "wb") as out:
        out.truncate(1 << 30)  # sparse: no disk used
    small = tmp_path / "small.csv"
    small.write_bytes(b"a\n1\n")
    code = textwrap.dedent(f"""
        import resource
        import _velto_cpp as v
        size = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        limit = size + (256 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        try:
            v.CsvReader().read({str(big)!r})
        except MemoryError:
            print("MemoryError")
        frame = v.CsvReader().read({str(small)!r})
        print(frame.column_by_index(0).to_python_list())
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            env={**os.environ, "PYTHONPATH": os.path.dirname(v.__file__)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["MemoryError", "[1]"]
