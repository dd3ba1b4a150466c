import datetime as dt
import gc
import math
import struct
import subprocess
import sys

import pytest

from _velto_cpp import (BOOL, DATE, FLOAT64, INT64, NULL_TYPE, STRING, Column, DType, Frame,
                        drop_duplicates)

from helpers import column_of, every_kind_frame, exact_contents, make_frame

pa = pytest.importorskip("pyarrow")
np = pytest.importorskip("numpy")


def arrow_cells(array) -> list:
    return [("float", x.hex()) if isinstance(x, float) else x for x in array.to_pylist()]


# Export


def test_frame_exports_every_type_as_its_arrow_type():
    table = pa.table(every_kind_frame())
    assert table.schema == pa.schema([
        ("s", pa.large_string()), ("i", pa.int64()), ("x", pa.float64()), ("b", pa.bool_()),
        ("n", pa.null()), ("d", pa.date32()), ("t", pa.timestamp("us")),
        ("u", pa.timestamp("us", tz="UTC")),
    ])
    assert all(field.nullable for field in table.schema)
    exported = [(name, arrow_cells(table[name])) for name in table.column_names]
    assert exported == [(name, cells) for name, _, cells in exact_contents(every_kind_frame())]


def test_column_exports_its_field_and_array():
    column = column_of(STRING, "a", None, name="city")
    assert pa.field(column) == pa.field("city", pa.large_string())
    array = pa.array(column)
    assert array.type == pa.large_string() and array.to_pylist() == ["a", None]
    assert array.null_count == 1


@pytest.mark.parametrize(
    "dtype, values, arrow_type",
    [(INT64, [1, 2], pa.int64()), (FLOAT64, [0.5], pa.float64()), (BOOL, [True], pa.bool_()),
     (STRING, ["x", "", "yz"], pa.large_string()), (NULL_TYPE, [], pa.null()),
     (INT64, [], pa.int64()), (STRING, [], pa.large_string())],
    ids=["int", "float", "bool", "string", "empty null", "empty int", "empty string"],
)
def test_columns_without_nulls_export_no_validity_bitmap(dtype, values, arrow_type):
    array = pa.array(column_of(dtype, *values))
    array.validate(full=True)
    assert array.type == arrow_type and array.to_pylist() == values
    assert array.buffers()[0] is None


def test_exports_share_the_cells_instead_of_copying_them():
    numbers = column_of(FLOAT64, *range(100))
    text = column_of(STRING, "ab", "cd")
    for column, buffers in ((numbers, [1]), (text, [1, 2])):
        first, second = pa.array(column), pa.array(column)
        for i in buffers:
            assert first.buffers()[i].address == second.buffers()[i].address


def test_validity_bitmap_follows_the_nulls():
    cells = [None if i % 3 == 0 else i for i in range(130)]
    array = pa.array(column_of(INT64, *cells))
    array.validate(full=True)
    assert array.to_pylist() == cells and array.null_count == 44


@pytest.mark.parametrize(
    "cells",
    [[b"\xff"], [b"ok", b"\xc3\x28"], [b"\xc3", b"\xa9"], [b"\xed\xa0\x80"], [b"\xf4\x90\x80\x80"]],
    ids=["stray byte", "bad continuation", "character split over two cells", "surrogate",
         "above U+10FFFF"],
)
def test_text_that_is_not_utf8_exports_as_binary(cells):
    array = pa.array(column_of(STRING, *cells))
    assert array.type == pa.large_binary() and array.to_pylist() == cells


def test_the_utf8_answer_is_dropped_when_the_column_changes():
    column = column_of(STRING, "é")
    copy = Frame()
    copy.add_column(column)  # shares the cells, and their UTF-8 answer, until one side changes
    assert pa.array(column).type == pa.large_string()
    column.push_back(b"\xff")
    assert pa.array(column).type == pa.large_binary()
    assert pa.table(copy).schema.field("c").type == pa.large_string()


def test_the_null_count_is_counted_anew_when_the_column_changes():
    column = column_of(DATE, dt.date(2024, 1, 1))
    copy = Frame()
    copy.add_column(column)  # shares the cells, and their count, until one side changes
    assert pa.array(column).null_count == 0 and pa.array(column).buffers()[0] is None
    column.push_null()
    assert pa.array(column).null_count == 1 and pa.array(column).to_pylist()[1] is None
    assert pa.table(copy).column("c").null_count == 0


def test_duplicate_names_export_as_they_are():
    frame = make_frame(("a", INT64, [1]), ("a", STRING, ["x"]))
    table = pa.table(frame)
    assert table.column_names == ["a", "a"]
    assert [column.to_pylist() for column in table.columns] == [[1], ["x"]]


@pytest.mark.parametrize(
    "frame, cells",
    [(Frame(), []), (make_frame(("a", INT64, []), ("b", STRING, [])), [[], []])],
    ids=["no columns", "no rows"],
)
def test_empty_frames_export(frame, cells):
    table = pa.table(frame)
    assert table.num_rows == 0 and [column.to_pylist() for column in table.columns] == cells


def test_columns_of_unequal_length_are_refused_by_name():
    frame = make_frame(("a", INT64, [1, 2, 3]), ("b", STRING, ["x", "y"]))
    with pytest.raises(ValueError) as err:
        frame.__arrow_c_stream__()
    assert str(err.value) == "Column 'b' has 2 rows where the frame has 3"


@pytest.mark.parametrize("export", [
    lambda frame: frame.__arrow_c_stream__(),
    lambda frame: frame.column_by_index(1).__arrow_c_array__(),
    lambda frame: frame.column_by_index(1).__arrow_c_schema__(),
], ids=["frame", "column array", "column schema"])
def test_a_column_of_unknown_type_is_refused_by_name(export):
    frame = Frame()
    frame.add_column(column_of(INT64))
    frame.add_column(Column("odd", DType(7)))
    with pytest.raises(ValueError) as err:
        export(frame)
    assert str(err.value) == "Column 'odd' has a type unknown to Arrow export"


def test_a_requested_schema_is_answered_with_the_columns_own_types():
    # The interface lets a producer answer with its own types; consumers cast if they must.
    frame = make_frame(("a", INT64, [1]))
    requested = pa.schema([("a", pa.float64())]).__arrow_c_schema__()
    reader = pa.RecordBatchReader._import_from_c_capsule(frame.__arrow_c_stream__(requested))
    assert reader.schema == pa.schema([("a", pa.int64())])
    pair = column_of(STRING, "x").__arrow_c_array__(pa.large_binary().__arrow_c_schema__())
    assert pa.Array._import_from_c_capsule(*pair).type == pa.large_string()


def test_capsules_that_no_one_consumes_free_their_share():
    column = column_of(INT64, 1, 2)
    for _ in range(3):
        column.__arrow_c_schema__()
        column.__arrow_c_array__()
        make_frame(("a", STRING, ["x"])).__arrow_c_stream__()
    column.push_back(3)
    assert column.to_python_list() == [1, 2, 3]


def test_the_module_imports_no_arrow_library():
    code = """
import sys
for name in ("pyarrow", "polars", "pandas", "duckdb", "numpy"):
    sys.modules[name] = None  # importing any of them now fails
import pickle
import _velto_cpp as v
frame = v.Frame.from_dict({"a": [1, None], "s": ["x", "y"]})
frame.__arrow_c_stream__()
frame.column_by_index(0).__arrow_c_array__()
pickle.loads(pickle.dumps(frame, protocol=5))
print("ok")
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.stdout.strip() == "ok", result.stderr


# What Arrow holds never changes or dangles, whatever happens to the source afterwards.


def grow(frame, column):
    for i in range(100_000):
        column.push_back(i)


def write_through_a_new_view(frame, column):
    column.to_numpy_int()[:] = -1


def delete_everything(frame, column):
    del frame, column


@pytest.mark.parametrize("change", [grow, write_through_a_new_view, delete_everything],
                         ids=["append", "new view", "delete"])
@pytest.mark.parametrize("consumer", ["pyarrow", "polars"])
def test_exported_data_survives_the_source(change, consumer):
    if consumer == "polars":
        pl = pytest.importorskip("polars")
        to_external, read = pl.DataFrame, lambda data: data["n"].to_list()
    else:
        to_external, read = pa.table, lambda data: data["n"].to_pylist()
    frame = make_frame(("n", INT64, [1, 2, 3]), ("s", STRING, ["a", "b", "c"]))
    column = frame.column_by_name("n")
    exported = to_external(frame)
    change(frame, column)
    del frame, column
    gc.collect()
    assert read(exported) == [1, 2, 3]


def test_a_view_taken_before_the_export_cannot_reach_arrow():
    frame = make_frame(("n", INT64, [1, 2, 3]))
    view = frame.column_by_name("n").to_numpy_int()
    table = pa.table(frame)
    view[0] = 100
    del frame
    gc.collect()
    view[1] = 200
    assert table["n"].to_pylist() == [1, 2, 3] and view.tolist() == [100, 200, 3]


def test_a_stream_read_after_its_frame_is_gone():
    frame = make_frame(("s", STRING, ["x" * 100, None]), ("f", FLOAT64, [1.5, 2.5]))
    capsule = frame.__arrow_c_stream__()
    frame.column_by_name("s").push_back("y")
    del frame
    gc.collect()
    reader = pa.RecordBatchReader._import_from_c_capsule(capsule)
    assert reader.read_all().to_pydict() == {"s": ["x" * 100, None], "f": [1.5, 2.5]}


# The consumers users hand frames to. Each gives its own Python values back; nulls become None.


def no_nan(cell):
    return None if cell is None or (isinstance(cell, float) and math.isnan(cell)) else cell


def read_pyarrow(frame):
    return pa.table(frame).to_pydict()


def read_polars(frame):
    pl = pytest.importorskip("polars")
    return pl.DataFrame(frame).to_dict(as_series=False)


def read_pandas(frame):
    pd = pytest.importorskip("pandas")
    data = pd.DataFrame.from_arrow(frame)
    # pandas reads nulls as NaN or NA depending on the column's dtype.
    return {name: [None if pd.isna(cell) else cell for cell in data[name]] for name in data}


def read_duckdb(frame):
    duckdb = pytest.importorskip("duckdb")
    with duckdb.connect() as connection:
        relation = connection.sql("SELECT * FROM frame")
        rows = relation.fetchall()
        return {name: [row[i] for row in rows] for i, name in enumerate(relation.columns)}


@pytest.mark.parametrize("read", [read_pyarrow, read_polars, read_pandas, read_duckdb],
                         ids=["pyarrow", "polars", "pandas", "duckdb"])
def test_every_consumer_reads_the_same_values(read):
    frame = make_frame(
        ("s", STRING, ["a", None, "", "é"]),
        ("i", INT64, [1, None, -(2**53), 7]),
        ("x", FLOAT64, [1.5, None, -0.25, 1e300]),
        ("b", BOOL, [True, None, False, True]),
        ("n", NULL_TYPE, [None, None, None, None]),
    )
    data = read(frame)
    assert list(data) == ["s", "i", "x", "b", "n"]
    assert {name: [no_nan(cell) for cell in cells] for name, cells in data.items()} == {
        "s": ["a", None, "", "é"],
        "i": [1, None, -(2**53), 7],
        "x": [1.5, None, -0.25, 1e300],
        "b": [True, None, False, True],
        "n": [None, None, None, None],
    }


# Import


@pytest.mark.parametrize(
    "array, dtype, cells",
    [(pa.array([-128, None, 127], pa.int8()), INT64, [-128, None, 127]),
     (pa.array([-(2**15), 2**15 - 1], pa.int16()), INT64, [-(2**15), 2**15 - 1]),
     (pa.array([-(2**31), None], pa.int32()), INT64, [-(2**31), None]),
     (pa.array([-(2**63), 2**63 - 1], pa.int64()), INT64, [-(2**63), 2**63 - 1]),
     (pa.array([255, None], pa.uint8()), INT64, [255, None]),
     (pa.array([2**16 - 1], pa.uint16()), INT64, [2**16 - 1]),
     (pa.array([2**32 - 1], pa.uint32()), INT64, [2**32 - 1]),
     (pa.array([2**63 - 1, None], pa.uint64()), INT64, [2**63 - 1, None]),
     (pa.array([1.5, None, float("inf")], pa.float32()), FLOAT64, [1.5, None, float("inf")]),
     (pa.array([0.1, None], pa.float64()), FLOAT64, [0.1, None]),
     (pa.array([True, None, False], pa.bool_()), BOOL, [True, None, False]),
     (pa.array(["a", None, ""], pa.string()), STRING, ["a", None, ""]),
     (pa.array(["a", None, ""], pa.large_string()), STRING, ["a", None, ""]),
     (pa.array(["short", None, "longer than twelve bytes"], pa.string_view()), STRING,
      ["short", None, "longer than twelve bytes"]),
     (pa.array([b"\xff", None], pa.binary()), STRING, [b"\xff", None]),
     (pa.array([b"\xff", None], pa.large_binary()), STRING, [b"\xff", None]),
     (pa.array([b"\xff" * 20, b""], pa.binary_view()), STRING, [b"\xff" * 20, b""]),
     (pa.nulls(3), NULL_TYPE, [None, None, None])],
    ids=lambda value: str(value.type) if isinstance(value, pa.Array) else None,
)
def test_each_arrow_type_imports_as_its_dtype(array, dtype, cells):
    frame = Frame.from_arrow(pa.table({"c": array}))
    column = frame.column_by_name("c")
    assert column.dtype() == dtype
    # Text cells come back as str when valid UTF-8; bytes cells are compared through pyarrow.
    if cells and isinstance(next((c for c in cells if c is not None), None), bytes):
        assert pa.array(column).to_pylist() == cells
    else:
        assert column.to_python_list() == cells


def test_null_slots_hold_the_placeholder_whatever_arrow_left_there():
    valid = pa.py_buffer(bytes([0b101]))
    values = pa.py_buffer(struct.pack("<3q", 5, 6, 7))
    numbers = pa.Array.from_buffers(pa.int64(), 3, [valid, values])
    offsets = pa.py_buffer(struct.pack("<4i", 0, 0, 3, 6))
    text = pa.Array.from_buffers(pa.string(), 3, [valid, offsets, pa.py_buffer(b"defghi")])
    frame = Frame.from_arrow(pa.table({"n": numbers, "s": text}))
    assert frame.column_by_name("n").to_numpy_int().tolist() == [5, 0, 7]
    assert frame.column_by_name("s").to_python_list() == ["", None, "ghi"]
    # A null text cell equals an empty one only when it holds no bytes.
    assert drop_duplicates(frame, subset=["s"]).num_rows() == 2


@pytest.mark.parametrize(
    "array, type_name",
    [(pa.array([1], pa.duration("ms")), "duration[ms]"),
     (pa.array([1], pa.time64("ns")), "time64[ns]"),
     (pa.array([pa.MonthDayNano([1, 2, 3])], pa.month_day_nano_interval()),
      "month_day_nano_interval"),
     (pa.array(np.array([1.5], np.float16)), "halffloat"),
     (pa.array([1], pa.time32("s")), "time32[s]"),
     (pa.array([[1]]), "list"),
     (pa.array([{"a": 1}]), "struct"),
     (pa.array(["x"]).dictionary_encode(), "dictionary<values=string, indices=int32>"),
     (pa.array([1], pa.decimal128(5, 2)), "decimal(5,2)"),
     (pa.array([b"ab"], pa.binary(2)), "fixed_size_binary[2]")],
    ids=lambda value: value if isinstance(value, str) else None,
)
def test_other_arrow_types_are_refused_naming_column_and_type(array, type_name):
    table = pa.table({"ok": pa.array([1] * len(array)), "bad": array})
    with pytest.raises(TypeError) as err:
        Frame.from_arrow(table)
    assert str(err.value) == f"Column 'bad' has Arrow type {type_name}, which has no velto type"


def test_unsigned_values_above_the_int64_range_are_refused():
    table = pa.table({"u": pa.array([1, None, 2**63], pa.uint64())})
    with pytest.raises(OverflowError) as err:
        Frame.from_arrow(table)
    assert str(err.value) == "Column 'u' holds an unsigned value above the int64 range"


def from_buffers(arrow_type, length, *buffers):
    """A pyarrow array over the given buffers, which pyarrow makes without a full check."""
    return pa.Array.from_buffers(arrow_type, length, [None, *map(pa.py_buffer, buffers)])


def view(length, index, offset):
    return struct.pack("<i4sii", length, b"abcd", index, offset)


# Each source kind pyarrow has for a table, as the import sees it.
SOURCES = {
    "table": lambda table: table,
    "sliced table": lambda table: pa.concat_tables([table, table]).slice(1, 1),
    "record batch": lambda table: table.to_batches()[0],
    "struct array": lambda table: table.to_struct_array(),
    "batch reader": lambda table: pa.RecordBatchReader.from_batches(table.schema,
                                                                    table.to_batches()),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("arrow_type, length, buffers, fault", [
    (pa.string(), 2, [struct.pack("3i", 0, 3, 1), b"abc"],
     "has Arrow string offsets that are negative or decrease"),
    (pa.string(), 2, [struct.pack("3i", 0, -1_000_000, 3), b"abc"],
     "has Arrow string offsets that are negative or decrease"),
    (pa.large_string(), 2, [struct.pack("3q", 0, 2**60, 3), b"abc"],
     "has Arrow string offsets that are negative or decrease"),
    (pa.string_view(), 1, [view(20, 0, 2**30), bytes(64)],
     "has a string view past the end of its buffer"),
    (pa.string_view(), 1, [view(20, 1, 0), bytes(64)],
     "has a string view into a buffer it does not have"),
    (pa.string_view(), 1, [view(-5, 0, 0), bytes(64)],
     "has a string view of negative length"),
], ids=["offsets backwards", "offset -1,000,000", "offset 2**60", "view 1 GiB past its buffer",
        "view into no buffer", "view of negative length"])
def test_arrow_data_that_lies_is_refused_before_a_cell_is_copied(arrow_type, length, buffers,
                                                                 fault, source):
    # pyarrow makes these arrays, and its own full check refuses each of them (even their repr
    # may crash); a frame made of them would crash the process in strip_whitespace or
    # drop_duplicates.
    array = from_buffers(arrow_type, length, *buffers)
    with pytest.raises(pa.ArrowException):
        array.validate(full=True)
    table = pa.table({"ok": ["x"] * length, "s": array})
    with pytest.raises(ValueError) as err:
        Frame.from_arrow(SOURCES[source](table))
    assert str(err.value) == f"Column 's' {fault}"


@pytest.mark.parametrize("source", SOURCES)
def test_every_pyarrow_source_kind_imports(source):
    table = pa.table({"n": [1, None, 3], "s": ["a", None, "ccc"],
                      "v": pa.array(["x" * 20, None, "y"], pa.string_view())})
    frame = Frame.from_arrow(SOURCES[source](table))
    rows = slice(1, 2) if source == "sliced table" else slice(None)
    assert [frame.column_by_index(i).to_python_list() for i in range(3)] == \
        [table.column(i).to_pylist()[rows] for i in range(3)]


@pytest.mark.parametrize("source", [None, 3, "text", [1, 2], {"a": [1]}],
                         ids=["None", "int", "str", "list", "dict"])
def test_objects_without_an_arrow_stream_are_refused(source):
    with pytest.raises(TypeError) as err:
        Frame.from_arrow(source)
    assert str(err.value).startswith("Frame.from_arrow needs an object with __arrow_c_stream__")


def test_a_stream_that_is_not_a_table_is_refused():
    class IntegerStream:
        def __arrow_c_stream__(self, requested_schema=None):
            return pa.chunked_array([[1, 2]]).__arrow_c_stream__(requested_schema)

    with pytest.raises(ValueError) as err:
        Frame.from_arrow(IntegerStream())
    assert str(err.value) == "Arrow stream is not a table: its type is int64"


def test_slices_and_chunks_import_cell_for_cell():
    cells = [None if i % 7 == 0 else i for i in range(300)]
    texts = [None if i % 5 == 0 else f"t{i}" for i in range(300)]
    flags = [None if i % 11 == 0 else i % 3 == 0 for i in range(300)]
    table = pa.table({"n": cells, "s": texts, "b": flags})
    # Slices starting off a byte boundary, in chunks of lengths that are no multiple of 64.
    chunked = pa.concat_tables([table.slice(3, 70), table.slice(101, 1), table.slice(150, 133)])
    frame = Frame.from_arrow(chunked)
    expected = [cells[3:73] + cells[101:102] + cells[150:283],
                texts[3:73] + texts[101:102] + texts[150:283],
                flags[3:73] + flags[101:102] + flags[150:283]]
    assert [frame.column_by_index(i).to_python_list() for i in range(3)] == expected


@pytest.mark.parametrize("source", ["pyarrow", "polars", "pandas"])
def test_every_producer_gives_the_same_frame(source):
    data = {"s": ["a", None, "é"], "i": [1, 2, 3], "x": [0.5, None, -1.0],
            "b": [True, False, True]}
    if source == "polars":
        producer = pytest.importorskip("polars").DataFrame(data)
    elif source == "pandas":
        producer = pytest.importorskip("pandas").DataFrame(data)
    else:
        producer = pa.table(data)
    frame = Frame.from_arrow(producer)
    assert frame.column_names() == ["s", "i", "x", "b"]
    assert [frame.column_by_index(i).dtype() for i in range(4)] == [STRING, INT64, FLOAT64, BOOL]
    assert [frame.column_by_index(i).to_python_list() for i in range(4)] == list(data.values())


def roundtrip_pyarrow(frame):
    return Frame.from_arrow(pa.table(frame))


def roundtrip_polars(frame):
    return Frame.from_arrow(pytest.importorskip("polars").DataFrame(frame))


@pytest.mark.parametrize("roundtrip", [roundtrip_pyarrow, roundtrip_polars],
                         ids=["pyarrow", "polars"])
@pytest.mark.parametrize(
    "frame",
    [every_kind_frame(),
     make_frame(("i", INT64, [None, None]), ("s", STRING, [None, None]),
                ("x", FLOAT64, [None, None]), ("b", BOOL, [None, None])),
     make_frame(("s", STRING, []), ("i", INT64, []), ("n", NULL_TYPE, [])),
     Frame()],
    ids=["every kind", "all null", "no rows", "no columns"],
)
def test_roundtrips_are_exact(roundtrip, frame):
    assert exact_contents(roundtrip(frame)) == exact_contents(frame)


@pytest.mark.parametrize("roundtrip", [roundtrip_pyarrow, roundtrip_polars],
                         ids=["pyarrow", "polars"])
def test_text_that_is_not_utf8_roundtrips_byte_for_byte(roundtrip):
    cells = [b"\xff\x00", b"", None, b"\xc3"]
    back = roundtrip(make_frame(("bytes", STRING, cells))).column_by_name("bytes")
    assert back.dtype() == STRING and pa.array(back).to_pylist() == cells


def test_duplicate_names_roundtrip_through_pyarrow():
    frame = make_frame(("a", INT64, [1]), ("a", FLOAT64, [2.0]))
    assert exact_contents(roundtrip_pyarrow(frame)) == exact_contents(frame)
