"""Pathological CSV files: each case writes its file and checks what reading it gives.

Shared by the tests and by bench/bench_pathological.py, which times each check in a fresh
interpreter. CASES maps a case's name to its (write, check) pair. `scale` shrinks every size
(1.0 is full size); the answers follow the size.
"""

import pytest

from _velto_cpp import FLOAT64, INT64, STRING

from helpers import read, scan


def count(n, scale):
    return max(1, int(n * scale))


def cell(frame, column=0, row=0):
    return frame.column_by_index(column).at(row)


def write_quoted_field_with_line_breaks(path, scale):
    lines = count(1_000_000, scale)
    with open(path, "wb") as out:
        out.write(b'x,y\n"')
        out.write((b"a" * 49 + b"\n") * lines)
        out.write(b'",7\n')


def check_quoted_field_with_line_breaks(path, scale):
    lines = count(1_000_000, scale)
    frame = read(str(path))
    assert frame.shape() == (1, 2)
    text = cell(frame)
    assert len(text) == 50 * lines and text.count("\n") == lines
    assert cell(frame, 1) == 7


def write_header_of_many_columns(path, scale):
    columns = count(100_000, scale)
    names = [f"c{i}" for i in range(columns)]
    path.write_bytes(",".join(names).encode() + b"\n" +
                     ",".join(map(str, range(columns))).encode() + b"\n")


def check_header_of_many_columns(path, scale):
    columns = count(100_000, scale)
    names = [f"c{i}" for i in range(columns)]
    frame = read(str(path))
    assert frame.shape() == (1, columns)
    assert frame.column_names() == names
    assert set(frame.dtypes().values()) == {"int64"}
    assert cell(frame, columns - 1) == columns - 1
    assert list(scan(str(path))) == names


def write_long_line_without_line_break(path, scale):
    size = count(10_000_000, scale)
    path.write_bytes(b"x" * (size - 2) + b",9")


def check_long_line_without_line_break(path, scale):
    size = count(10_000_000, scale)
    frame = read(str(path), has_header=False)
    assert frame.shape() == (1, 2)
    assert cell(frame) == "x" * (size - 2) and cell(frame, 1) == 9
    named = read(str(path))
    assert named.shape() == (0, 2) and named.column_names()[1] == "9"


def write_many_blank_lines(path, scale):
    blanks = count(1_000_000, scale)
    path.write_bytes(b"a\n" + b"\n" * blanks + b"1\n" + b"\r\n" * blanks + b"2")


def check_many_blank_lines(path, scale):
    blanks = count(1_000_000, scale)
    frame = read(str(path))
    assert frame.shape() == (2, 1) and frame.column_by_index(0).dtype() == INT64
    assert frame.column_by_index(0).to_python_list() == [1, 2]
    assert read(str(path), nrows=1).column_by_index(0).to_python_list() == [1]
    assert scan(str(path)) == {"a": "int64"}


def write_only_carriage_returns(path, scale):
    size = count(1_000_000, scale)
    path.write_bytes(b"\r" * size)


def check_only_carriage_returns(path, scale):
    # CRs outside quotes and no LF, as in a file whose lines end in CR alone: refused at once.
    for call, options in ((read, {}), (read, {"has_header": False}), (scan, {})):
        with pytest.raises(RuntimeError) as err:
            call(str(path), **options)
        assert str(err.value) == "CSV lines end in CR alone; convert them to LF or CR LF"
        assert err.value.__notes__ == ["at line 1 (byte offset 0)"]


def write_nul_bytes_in_fields(path, scale):
    rows = count(100_000, scale)
    path.write_bytes(b"a\0,b,c\n" + b"12\0 junk,x\0y,2.5\0e\n" * rows)


def check_nul_bytes_in_fields(path, scale):
    rows = count(100_000, scale)
    frame = read(str(path))
    assert frame.shape() == (rows, 3)
    # A NUL byte ends a number's text; a string keeps every byte.
    assert [frame.column_by_index(i).dtype() for i in range(3)] == [INT64, STRING, FLOAT64]
    assert cell(frame, 0, rows - 1) == 12 and cell(frame, 1, rows - 1) == "x\0y"
    assert cell(frame, 2, rows - 1) == 2.5
    assert frame.column_names() == ["a\0", "b", "c"]


def write_doubled_quotes(path, scale):
    quotes = count(100_000, scale)
    path.write_bytes(b'q\n"' + b'""' * quotes + b'"\n')


def check_doubled_quotes(path, scale):
    quotes = count(100_000, scale)
    frame = read(str(path))
    assert frame.shape() == (1, 1) and cell(frame) == '"' * quotes


def write_quote_never_closed(path, scale):
    size = count(100_000_000, scale)
    with open(path, "wb") as out:
        out.write(b'a,"b\n')
        chunk = b"1,2,3\n" * 100_000
        for _ in range(size // len(chunk) + 1):
            out.write(chunk)


def check_quote_never_closed(path, scale):
    size = count(100_000_000, scale)
    for call in (read, scan):
        with pytest.raises(RuntimeError) as err:
            call(str(path))
        # The header itself opens the quote, so the record at fault starts the file.
        assert str(err.value) == "Unterminated quoted CSV record"
        assert err.value.__notes__ == ["at line 1 (byte offset 0)"]


def write_invalid_utf8(path, scale):
    path.write_bytes(b"n\xff,m\n\xc3(,1\nok,2\n")


def check_invalid_utf8(path, scale):
    frame = read(str(path))
    assert frame.shape() == (2, 2) and frame.has_column(b"n\xff")
    column = frame.column_by_name(b"n\xff")
    assert column.dtype() == STRING and not column.is_null(0)
    # Only the hand-over to Python decodes.
    for call in (frame.column_names, frame.dtypes, lambda: column.at(0), column.name,
                 column.to_python_list, lambda: scan(str(path))):
        with pytest.raises(UnicodeDecodeError):
            call()
    assert cell(frame, 0, 1) == "ok" and frame.column_by_index(1).to_python_list() == [1, 2]


CASES = {name: (globals()["write_" + name], globals()["check_" + name]) for name in (
    "quoted_field_with_line_breaks",
    "header_of_many_columns",
    "long_line_without_line_break",
    "many_blank_lines",
    "only_carriage_returns",
    "nul_bytes_in_fields",
    "doubled_quotes",
    "quote_never_closed",
    "invalid_utf8",
)}
