"""Helpers shared by the test files: frames built from plain lists and read back as plain lists,
and CSV reads with their options given as keywords. Fixtures live in conftest.py."""

import datetime as dt
import os
import subprocess

import _velto_cpp as v

# Set by the sanitizer run; the few tests that start a fresh interpreter skip there, since the
# child would need the sanitizer runtime preloaded as well and proves nothing more.
SANITIZED = os.environ.get("VELTO_SANITIZED") == "1"


def column_of(dtype: v.DType, *cells, name: str = "c", time_zone=None) -> v.Column:
    """A Column holding the given cells, pushed one by one; None pushes a null."""
    column = v.Column(name, dtype, time_zone=time_zone)
    for cell in cells:
        column.push_back(cell)
    return column


def make_frame(*columns) -> v.Frame:
    """A Frame from (name, dtype, cells) triples, or (name, dtype, cells, time_zone) for a UTC
    TIMESTAMP column; None cells become nulls."""
    frame = v.Frame()
    for name, dtype, cells, *zone in columns:
        frame.add_column(column_of(dtype, *cells, name=name, time_zone=zone[0] if zone else None))
    return frame


def _cells_of(column: v.Column) -> list:
    return [column.at(row) for row in range(column.size())]


def contents(frame: v.Frame) -> list:
    """Every column of a frame as (name, dtype, cells), in order; cells as Column.at reads them
    (so a UTC column's cells are aware datetimes, unequal to naive ones)."""
    return [(column.name(), column.dtype(), _cells_of(column))
            for column in map(frame.column_by_index, range(frame.num_cols()))]


def cells(frame: v.Frame) -> list:
    """The cells of each column (None for null), in column order; names are not read."""
    return [_cells_of(frame.column_by_index(i)) for i in range(frame.num_cols())]


def columns(frame: v.Frame) -> dict:
    """Column name to the list of its cells, in column order (names assumed distinct)."""
    return dict(zip(frame.column_names(), cells(frame)))


def rows(frame: v.Frame) -> list:
    return [list(row) for row in zip(*cells(frame))]


def config(**options) -> v.CsvConfig:
    cfg = v.CsvConfig()
    for name, value in options.items():
        setattr(cfg, name, value)
    return cfg


def read(path: str, **options) -> v.Frame:
    return v.CsvReader(config(**options)).read(path)


def read_maybe_through_pipe(path, tmp_path, through_pipe: bool, **options) -> v.Frame:
    """read(path), or the same bytes read from a FIFO that another process (cp) writes: a pipe
    cannot be read twice, so the reader keeps what it read for a second pass; the writer is
    another process since a read may hold the interpreter lock throughout."""
    if not through_pipe:
        return read(str(path), **options)
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    with subprocess.Popen(["cp", str(path), str(fifo)]) as writer:
        frame = read(str(fifo), **options)
    assert writer.returncode == 0
    return frame


def scan(path: str, **options) -> dict:
    return v.CsvReader(config(**options)).scan_schema(path)


def names_of(frame_or_schema) -> list:
    if isinstance(frame_or_schema, dict):
        return list(frame_or_schema)
    return frame_or_schema.column_names()


# Header rules hold for read and scan_schema alike; tests take one of these by parameter.
ENTRY_POINTS = {"read": read, "scan_schema": scan}


def _exact(cell):
    # NaN equals nothing and -0.0 equals 0.0: floats compare by their bits instead.
    return ("float", cell.hex()) if isinstance(cell, float) else cell


def exact_contents(frame: v.Frame) -> list:
    """contents() with floats compared bit for bit, so NaN and -0.0 count as themselves."""
    return [(name, dtype, [_exact(cell) for cell in cells])
            for name, dtype, cells in contents(frame)]


def batches_of(path: str, batch_size: int, **options) -> list:
    return list(v.CsvReader(config(**options)).iter_batches(path, batch_size=batch_size))


def joined(frames) -> list:
    """The frames' exact contents put end to end; every frame must have the same names and
    types."""
    first = exact_contents(frames[0])
    for frame in frames[1:]:
        for column, (name, dtype, cells) in zip(first, exact_contents(frame), strict=True):
            assert (column[0], column[1]) == (name, dtype)
            column[2].extend(cells)
    return first


UTC = dt.timezone.utc


def every_kind_frame() -> v.Frame:
    """One column of each type (and both kinds of TIMESTAMP), with a null in each and the values
    that round trips lose first: the int64 bounds, NaN, -0.0, infinity, empty text beside null
    text, multi-byte text, the first and last days Python holds, the last microsecond before
    1970."""
    return make_frame(
        ("s", v.STRING, ["a", None, "", "é€😀"]),
        ("i", v.INT64, [-(2**63), None, 0, 2**63 - 1]),
        ("x", v.FLOAT64, [float("nan"), None, -0.0, float("inf")]),
        ("b", v.BOOL, [True, None, False, True]),
        ("n", v.NULL_TYPE, [None, None, None, None]),
        ("d", v.DATE, [dt.date(1, 1, 1), None, dt.date(1969, 12, 31), dt.date(9999, 12, 31)]),
        ("t", v.TIMESTAMP, [dt.datetime(1, 1, 1), None, dt.datetime(1969, 12, 31, 23, 59, 59,
                                                                    999999),
                            dt.datetime(9999, 12, 31, 23, 59, 59, 999999)]),
        ("u", v.TIMESTAMP, [dt.datetime(1, 1, 1, tzinfo=UTC), None,
                            dt.datetime(2024, 2, 29, 12, 30, tzinfo=UTC),
                            dt.datetime(9999, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)], "UTC"),
    )
