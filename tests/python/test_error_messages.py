"""Every message the module raises, with its Python class: the text of an error is part of the
contract, so each case triggers one and compares it byte for byte. A message that only a broken
invariant (a logic error), an allocation failure or a module built without an optional library
can raise is left out; so are the Arrow validation faults that only hand-made C structs reach
(tests/cpp/test_arrow.cpp holds those)."""

import datetime as dt
import gzip
import os
import pickle
import struct
import subprocess

import pyarrow as pa
import pytest

import _velto_cpp as v
from helpers import column_of, config, make_frame


def reader(**options) -> v.CsvReader:
    return v.CsvReader(config(**options))


def read(path, **options) -> v.Frame:
    return reader(**options).read(path)


def frame_ab() -> v.Frame:
    return make_frame(("a", v.INT64, [1, None]), ("b", v.STRING, ["x", None]))


def unpickled_column(*parts):
    return v._column_from_parts(*parts)


def ranges_of(path, **options):
    return reader(**options).split_ranges(path, 1)


def changed_between_batches(write):
    path = write(b"a\n1\n2\n3\n")
    batches = reader().iter_batches(path, batch_size=1)
    next(batches)
    # Another file takes the name: the batches do not read on from it.
    os.replace(write(b"a\n1\n2\n3\n4\n", name="other.csv"), path)
    next(batches)


def changed_between_ranges(write):
    path = write(b"a\n1\n")
    (whole,) = ranges_of(path)
    with open(path, "ab") as file:
        file.write(b"2\n")
    reader().range_schema(path, whole)


def closed_batches(write):
    batches = reader().iter_batches(write(b"a\n1\n"))
    batches.close()
    batches.schema()


def through_pipe(write, call):
    """call(path of a FIFO that another process fills with a small CSV file)."""
    source = write(b"a\n1\n")
    fifo = os.path.join(os.path.dirname(source), "pipe.csv")
    os.mkfifo(fifo)
    with subprocess.Popen(["cp", source, fifo]) as writer:
        try:
            call(fifo)
        finally:
            # Should the call not have read the pipe to its end, the writer waits for a reader.
            writer.kill()


def set_config(**options):
    config(**options)


def count(path, start, end, size, quotes=0, line_feeds=0):
    return v.CsvRangeCount(start, end, size, 0, quotes, line_feeds, [0, None], [0, 0])


def arrow_import(array, name="c"):
    v.Frame.from_arrow(pa.table({name: array}))


def from_buffers(arrow_type, length, *buffers):
    return pa.Array.from_buffers(arrow_type, length, [None, *map(pa.py_buffer, buffers)])


class NullRows:
    """A stream of a struct type (a table's) whose second row is null as a whole."""

    def __arrow_c_stream__(self, requested_schema=None):
        rows = pa.chunked_array([pa.array([{"a": 1}, None])])
        return rows.__arrow_c_stream__(requested_schema)


def failing_stream():
    def batches():
        yield pa.record_batch({"a": [1]})
        raise ValueError("no more")

    return pa.RecordBatchReader.from_batches(pa.schema({"a": pa.int64()}), batches())


def far_date():
    days = v.cast_types(make_frame(("d", v.INT64, [3_000_000])), {"d": "date"})
    days.column_by_name("d").at(0)


def far_timestamp():
    micros = v.cast_types(make_frame(("t", v.INT64, [-(2**62)])), {"t": "timestamp"})
    micros.column_by_name("t").at(0)


# (trigger, class, message): a trigger takes the csv_file fixture's writer; "{tmp}" in a message
# stands for the folder it writes in.
CORE = {
    "frame index": (lambda w: v.Frame().column_by_index(0), IndexError,
                    "Column index out of range"),
    "column index": (lambda w: column_of(v.INT64, 1).is_null(1), IndexError,
                     "Column index out of range"),
    "frame name": (lambda w: v.Frame().column_by_name("x"), IndexError, "Column not found: x"),
    "subset name": (lambda w: v.drop_nulls(frame_ab(), ["x"]), IndexError,
                    "Column not found: x"),
    "utc non-timestamp": (lambda w: v.Column("c", v.INT64, time_zone="UTC"), ValueError,
                          "Only a TIMESTAMP column can be UTC"),
    "push into naive": (lambda w: column_of(v.TIMESTAMP).push_back(
        dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc)), ValueError,
        "Column 'c' holds naive timestamps and cannot take a UTC timestamp"),
    "push into dates": (lambda w: column_of(v.DATE).push_back(dt.datetime(2020, 1, 1)),
                        ValueError, "Column 'c' holds dates and cannot take a naive timestamp"),
    "push into utc": (lambda w: column_of(v.TIMESTAMP, time_zone="UTC").push_back(
        dt.datetime(2020, 1, 1)), ValueError,
        "Column 'c' holds UTC timestamps and cannot take a naive timestamp"),
    "parts too short": (lambda w: unpickled_column(b"c", 1, 2, b"", b"\0" * 8, b""), ValueError,
                        "Column parts do not fit a column of 2 cells"),
    "parts of no type": (lambda w: unpickled_column(b"c", 99, 1, b"\1", b"", b""), ValueError,
                         "Column parts of an unknown type (99) must be empty"),
}

CSV = {
    "missing file": (lambda w: read(w(b"", name="x.csv")[:-5] + "none.csv"), RuntimeError,
                     "Cannot open file: {tmp}/none.csv"),
    "directory": (lambda w: read(os.path.dirname(w(b""))), RuntimeError,
                  "Cannot open file: {tmp}"),
    "broken gzip": (lambda w: read(w(gzip.compress(b"a\n1\n")[:-12] + b"\xff" * 12)),
                    RuntimeError, "Cannot read file: {tmp}/input.csv"),
    "broken zstd": (lambda w: read(w(b"\x28\xb5\x2f\xfd" + b"\xff" * 16)), RuntimeError,
                    "Cannot read file: {tmp}/input.csv"),
    "cr alone": (lambda w: read(w(b"a\r1\r")), RuntimeError,
                 "CSV lines end in CR alone; convert them to LF or CR LF"),
    "unterminated quote": (lambda w: read(w(b'a\n"1\n')), RuntimeError,
                           "Unterminated quoted CSV record"),
    "too many fields": (lambda w: read(w(b"a,b\n1,2,3\n"), on_bad_lines="error"), RuntimeError,
                        "CSV record has 3 fields, more than the 2 columns"),
    "empty header name": (lambda w: read(w(b"a,\n1,2\n")), RuntimeError,
                          "CSV header contains an empty column name"),
    "duplicate header name": (lambda w: reader().scan_schema(w(b"a,a\n")), RuntimeError,
                              "Duplicate column name: a"),
    "given type refused": (lambda w: read(w(b"a\nx\n"), dtypes={"a": "int64"}), RuntimeError,
                           'Cannot read "x" as int64 in column "a"'),
    "usecols missing": (lambda w: read(w(b"a\n1\n"), usecols=["x"]), RuntimeError,
                        "Column not found: x"),
    "dtypes missing": (lambda w: reader(dtypes={"x": "int64"}).read_schema(w(b"a\n1\n")),
                       RuntimeError, "Column not found: x"),
    "batches usecols missing": (lambda w: next(reader(usecols=["x"]).iter_batches(w(b"a\n1\n"))),
                                RuntimeError, "Column not found: x"),
    "format and dtype": (lambda w: read(w(b"d\n2020-01-01\n"), dtypes={"d": "int64"},
                                        date_formats={"d": "%Y-%m-%d"}), ValueError,
                         'Column "d" has a date format, and dtypes gives it int64'),
    "unknown encoding": (lambda w: read(w(b"a\n"), encoding="klingon"), RuntimeError,
                         "Unsupported encoding: klingon"),
    "bad utf-16": (lambda w: read(w("a\n".encode("utf-16-le") + b"\x00\xdc"),
                                  encoding="utf-16-le"), RuntimeError,
                   "Invalid utf-16-le text in file: {tmp}/input.csv"),
    "unknown dtype": (lambda w: set_config(dtypes={"a": "text"}), ValueError,
                      "Unknown dtype: text"),
    "null dtype": (lambda w: set_config(dtypes={"a": v.NULL_TYPE}), ValueError,
                   "Unknown dtype: null"),
    "delimiter": (lambda w: set_config(delimiter='"'), ValueError,
                  "The delimiter cannot be a double quote, CR or LF"),
    "on_bad_lines": (lambda w: set_config(on_bad_lines="warn"), ValueError,
                     "Unknown on_bad_lines: warn"),
    "dtype_errors": (lambda w: set_config(dtype_errors="ignore"), ValueError,
                     "Unknown dtype_errors: ignore"),
    "batch size": (lambda w: reader().iter_batches(w(b"a\n1\n"), batch_size=0), ValueError,
                   "batch_size must be at least 1"),
    "closed batches": (closed_batches, RuntimeError, "These batches are closed"),
    "file changed in batches": (changed_between_batches, RuntimeError,
                                "File changed while reading: {tmp}/input.csv"),
    "pipe batches untyped": (lambda w: through_pipe(w, lambda p: reader().iter_batches(p)),
                             ValueError, "A pipe is read once: reading it in batches needs "
                             "dtypes for every loaded column, and none is given for a"),
    "ranges nrows": (lambda w: ranges_of(w(b"a\n1\n"), nrows=1), ValueError,
                     "A file read in ranges cannot have nrows"),
    "ranges utf-16": (lambda w: ranges_of(w(b"a\n1\n"), encoding="utf-16"), ValueError,
                      "Cannot split utf-16 text into ranges: its quote and line feed are not "
                      "single bytes"),
    "ranges pipe": (lambda w: through_pipe(w, ranges_of), RuntimeError,
                    "Cannot split a pipe into ranges: {tmp}/pipe.csv"),
    "ranges gzip": (lambda w: ranges_of(w(gzip.compress(b"a\n1\n"))), RuntimeError,
                    "Cannot split a compressed file into ranges: {tmp}/input.csv"),
    "range outside": (lambda w: reader().count_range(w(b"a\n1\n"), 0, 10), ValueError,
                      "The range 0 to 10 is not within the file's 4 bytes"),
    "range n": (lambda w: reader().split_ranges(w(b"a\n1\n"), 0), ValueError,
                "n must be at least 1"),
    "file changed in ranges": (changed_between_ranges, RuntimeError,
                               "File changed while reading: {tmp}/input.csv"),
    "no counts": (lambda w: v.CsvReader.record_starts([]), ValueError, "No counts to combine"),
    "counts of two files": (lambda w: v.CsvReader.record_starts(
        [count(w, 0, 2, 4), count(w, 2, 4, 5)]), RuntimeError,
        "File changed between the counts of its ranges"),
    "counts with a gap": (lambda w: v.CsvReader.record_starts(
        [count(w, 0, 1, 4), count(w, 2, 4, 4)]), ValueError,
        "The counts do not cover the file from its first byte to its last, in order"),
    "no schemas": (lambda w: v.CsvReader.merge_schemas([]), ValueError, "No schemas to merge"),
    "schemas differ": (lambda w: v.CsvReader.merge_schemas(
        [v.CsvSchema(["a"], [v.INT64], [False]), v.CsvSchema(["b"], [v.INT64], [False])]),
        ValueError, "The schemas name different columns"),
    "schema of other columns": (lambda w: reader().read_range(
        w(b"a\n1\n"), ranges_of(w(b"a\n1\n"))[0], v.CsvSchema(["b"], [v.INT64], [False])),
        ValueError, "The schema does not name the columns read"),
    "range usecols missing": (lambda w: reader(usecols=["x"]).read_range(
        w(b"a\n1\n"), ranges_of(w(b"a\n1\n"))[0], v.CsvSchema(["a"], [v.INT64], [False])),
        RuntimeError, "Column not found: x"),
}

DATE_FORMATS = {
    "lone %": ("%Y-%m-%d%", "it ends in a lone %"),
    "unknown directive": ("%Y-%m-%d %q", "%q is not one of %Y %m %d %H %M %S %f %z"),
    "repeat": ("%Y-%m-%d %Y", "%Y appears twice"),
    "no day": ("%Y-%m", "it needs %Y, %m and %d"),
    "minutes alone": ("%Y-%m-%d %M", "%M needs %H"),
}
CSV.update({
    f"date format {name}": (lambda w, f=fmt: set_config(date_formats={"d": f}), ValueError,
                            f'Invalid date format "{fmt}" for column "d": {reason}')
    for name, (fmt, reason) in DATE_FORMATS.items()
})

OPS = {
    "keep": (lambda w: v.drop_duplicates(frame_ab(), keep="any"), ValueError,
             "keep must be 'first', 'last', or 'none'"),
    "case": (lambda w: v.normalize_case(frame_ab(), case_type="camel"), ValueError,
             "case must be 'lower', 'upper', or 'title'"),
    "fill": (lambda w: v.fill_nulls(frame_ab(), "x", ["a"]), ValueError,
             "Fill value is incompatible with target column type"),
    "cast name": (lambda w: v.cast_types(frame_ab(), {"a": "int32"}), ValueError,
                  "Unknown target dtype for column 'a': int32"),
    "cast date": (lambda w: v.cast_types(make_frame(("d", v.DATE, [None])), {"d": "bool"}),
                  ValueError, "Cannot cast date to bool"),
}

ARROW = {
    "unsigned": (lambda w: arrow_import(pa.array([2**63], pa.uint64()), "u"), OverflowError,
                 "Column 'u' holds an unsigned value above the int64 range"),
    "date64 part": (lambda w: arrow_import(pa.array([1], pa.date64())), ValueError,
                    "Column 'c' holds a date64 value that is not a whole day"),
    "date64 far": (lambda w: arrow_import(pa.array([86_400_000 * 2**36], pa.date64())),
                   ValueError, "Column 'c' holds a date64 value beyond the DATE range"),
    "nanoseconds": (lambda w: arrow_import(pa.array([1], pa.timestamp("ns"))), ValueError,
                    "Column 'c' holds a timestamp[ns] value that is not a whole microsecond"),
    "timestamp far": (lambda w: arrow_import(pa.array([2**62], pa.timestamp("s"))), ValueError,
                      "Column 'c' holds a timestamp beyond the TIMESTAMP range"),
    "null rows": (lambda w: v.Frame.from_arrow(NullRows()), ValueError,
                  "Arrow batch has rows that are null as a whole"),
    "not a table": (lambda w: v.Frame.from_arrow(pa.chunked_array([[1]])), ValueError,
                    "Arrow stream is not a table: its type is int64"),
    "offsets backwards": (lambda w: arrow_import(
        from_buffers(pa.string(), 2, struct.pack("3i", 0, 3, 1), b"abc")), ValueError,
        "Column 'c' has Arrow string offsets that are negative or decrease"),
    "unequal lengths": (lambda w: make_frame(("a", v.INT64, [1]), ("b", v.INT64, [1, 2]))
                        .__arrow_c_stream__(), ValueError,
                        "Column 'b' has 2 rows where the frame has 1"),
    "null type export": (lambda w: v.Column("n", v.DType(99)).__arrow_c_schema__(), ValueError,
                         "Column 'n' has a type unknown to Arrow export"),
}

PYTHON = {
    "float view": (lambda w: column_of(v.INT64).to_numpy_float(), RuntimeError,
                   "Not a FLOAT64 column"),
    "int view": (lambda w: column_of(v.FLOAT64).to_numpy_int(), RuntimeError,
                 "Not an INT64 column"),
    "bool view": (lambda w: column_of(v.INT64).to_numpy_bool(), RuntimeError,
                  "Not a BOOL column"),
    "datetime view": (lambda w: column_of(v.INT64).to_numpy_datetime(), RuntimeError,
                      "Not a DATE or TIMESTAMP column"),
    "pickled parts": (lambda w: unpickled_column(b"c", 1, 0), ValueError,
                      "A pickled column has six or seven parts"),
    "pickled frame": (lambda w: v._frame_from_parts([], []), TypeError,
                      "_frame_from_parts() takes one argument, a list of columns' parts"),
    "from_arrow source": (lambda w: v.Frame.from_arrow(3), TypeError,
                          "Frame.from_arrow needs an object with __arrow_c_stream__ (a pyarrow "
                          "table, a polars or pandas frame), not int"),
    "arrow type": (lambda w: arrow_import(pa.array([1], pa.duration("ms"))), TypeError,
                   "Column 'c' has Arrow type duration[ms], which has no velto type"),
    "schema lengths": (lambda w: v.CsvSchema(["a", "b"], [v.INT64], [False]), ValueError,
                       "A schema needs one dtype and one binary flag per name"),
    "zone name": (lambda w: v.Column("c", v.TIMESTAMP, time_zone="CET"), ValueError,
                  "time_zone must be None or 'UTC'"),
    "date beyond python": (lambda w: far_date(), ValueError,
                           "Date +10183-09-21 lies outside Python's years 1 to 9999"),
    "timestamp beyond python": (lambda w: far_timestamp(), ValueError,
                                "Timestamp -144169-06-28T09:59:32.612096 lies outside Python's "
                                "years 1 to 9999"),
    "batches made bare": (lambda w: v.CsvBatches(), TypeError,
                          "CsvBatches are made by CsvReader.iter_batches"),
    "bare new": (lambda w: v.Column.__new__(v.Column), TypeError,
                 "cannot create '_velto_cpp.Column' instances without calling the class"),
    "pickle config": (lambda w: pickle.dumps(v.CsvConfig()), TypeError,
                      "cannot pickle '_velto_cpp.CsvConfig' object"),
}

CASES = {f"{layer}: {name}": case
         for layer, table in [("core", CORE), ("csv", CSV), ("ops", OPS), ("arrow", ARROW),
                              ("python", PYTHON)]
         for name, case in table.items()}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_each_error_has_its_class_and_exact_text(case, csv_file, tmp_path):
    trigger, error_class, message = case
    with pytest.raises(Exception) as raised:
        trigger(csv_file)
    assert type(raised.value) is error_class
    assert str(raised.value) == message.replace("{tmp}", str(tmp_path))


@pytest.mark.parametrize("data, line, offset", [
    (b"a\r1\r", 1, 0),
    (b'a\n1\n"2\n', 3, 4),
    (b"a,b\n1,2\n1,2,3\n", 3, 8),
], ids=["cr alone", "unterminated quote", "too many fields"])
def test_format_errors_note_where_the_record_starts(data, line, offset, csv_file):
    with pytest.raises(RuntimeError) as raised:
        read(csv_file(data), on_bad_lines="error")
    assert raised.value.__notes__ == [f"at line {line} (byte offset {offset})"]


def test_a_failing_arrow_stream_passes_its_producers_text_on():
    with pytest.raises(RuntimeError) as raised:
        v.Frame.from_arrow(failing_stream())
    assert str(raised.value).startswith("Arrow stream failed: Invalid: no more.")
