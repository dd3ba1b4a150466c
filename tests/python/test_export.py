import datetime as dt
import gc
import subprocess
import sys

import pytest

from _velto_cpp import (BOOL, DATE, FLOAT64, INT64, NULL_TYPE, STRING, TIMESTAMP, Column, DType,
                        Frame)

from helpers import column_of, make_frame

np = pytest.importorskip("numpy")


def test_float_export_with_a_null():
    column = column_of(FLOAT64, 1.5, None, 2.5)
    view = column.to_numpy_float()
    assert view.dtype == np.float64 and view.shape == (3,) and view.flags.c_contiguous
    assert view.tolist() == [1.5, 0.0, 2.5]
    assert column.get_null_mask().tolist() == [False, True, False]
    assert column.to_python_list() == [1.5, None, 2.5]


@pytest.mark.parametrize(
    "dtype, values, method, dtype_out",
    [(FLOAT64, [0.5, -2.0], "to_numpy_float", np.float64),
     (INT64, [7, -(2**63)], "to_numpy_int", np.int64)],
    ids=["float", "int"],
)
def test_views_share_the_column_memory(dtype, values, method, dtype_out):
    column = column_of(dtype, *values, None)
    view = getattr(column, method)()
    other = getattr(column, method)()
    assert view.dtype == dtype_out and view.base is column and view.flags.writeable
    assert not view.flags.owndata and np.shares_memory(view, other)
    view[0] = 9
    view[2] = 4  # writing into a null cell's slot leaves it null
    assert column.at(0) == 9 and other[0] == 9
    assert column.at(2) is None and column.is_null(2)


@pytest.mark.parametrize("dtype, method", [(FLOAT64, "to_numpy_float"), (INT64, "to_numpy_int")])
def test_empty_column_exports_an_empty_array_without_base(dtype, method):
    array = getattr(Column("c", dtype), method)()
    assert array.shape == (0,) and array.base is None


@pytest.mark.parametrize(
    "dtype, method, message",
    [(INT64, "to_numpy_float", "Not a FLOAT64 column"),
     (BOOL, "to_numpy_int", "Not an INT64 column"),
     (STRING, "to_numpy_bool", "Not a BOOL column"),
     (DType(7), "to_numpy_float", "Not a FLOAT64 column"),
     (TIMESTAMP, "to_numpy_int", "Not an INT64 column"),
     (DATE, "to_numpy_float", "Not a FLOAT64 column"),
     (INT64, "to_numpy_datetime", "Not a DATE or TIMESTAMP column"),
     (STRING, "to_numpy_datetime", "Not a DATE or TIMESTAMP column"),
     (DType(7), "to_numpy_datetime", "Not a DATE or TIMESTAMP column")],
    ids=["int as float", "bool as int", "string as bool", "unknown as float", "timestamp as int",
         "date as float", "int as datetime", "string as datetime", "unknown as datetime"],
)
def test_wrong_column_type_is_refused(dtype, method, message):
    with pytest.raises(RuntimeError) as err:
        getattr(Column("c", dtype), method)()
    assert str(err.value) == message


def test_bool_export_is_a_copy():
    column = column_of(BOOL, True, None, False, 1)
    array = column.to_numpy_bool()
    assert array.dtype == np.bool_ and array.tolist() == [True, False, False, True]
    array[0] = False
    assert column.at(0) is True and column.to_numpy_bool()[0]
    assert column.to_python_list() == [True, None, False, True]


@pytest.mark.parametrize(
    "dtype, values, expected",
    [(STRING, ["", None, "é"], ["", None, "é"]),
     (INT64, [None, -5], [None, -5]),
     (FLOAT64, [float("inf"), None], [float("inf"), None]),
     (NULL_TYPE, [None, None, None], [None, None, None]),
     (NULL_TYPE, [1], [None])],
    ids=["string", "int", "float", "null", "null type with a value"],
)
def test_python_list_and_mask(dtype, values, expected):
    column = column_of(dtype, *values)
    assert column.to_python_list() == expected
    assert column.get_null_mask().tolist() == [v is None for v in values]


def test_float_list_keeps_nan():
    value = column_of(FLOAT64, float("nan")).to_python_list()[0]
    assert value != value


def test_list_of_invalid_utf8_raises():
    column = column_of(STRING, "ok", b"\xff")
    with pytest.raises(UnicodeDecodeError):
        column.to_python_list()


def test_unknown_dtype_column_exports_nones_and_mask():
    column = Column("c", DType(7))
    assert column.to_python_list() == [] and column.get_null_mask().tolist() == []


def test_view_survives_appends_to_its_column():
    column = column_of(INT64, 1, 2, 3)
    view = column.to_numpy_int()
    for i in range(100_000):
        column.push_back(i)
    assert view.tolist() == [1, 2, 3]
    view[1] = 20  # the old view is still valid memory; the grown column no longer sees it
    assert view[1] == 20 and column.size() == 100_003
    fresh = column.to_numpy_int()
    assert fresh[:3].tolist() == [1, 2, 3] and fresh[-1] == 99_999
    fresh[0] = -1
    assert column.at(0) == -1


def test_view_of_a_frame_column_survives_add_column():
    frame = Frame()
    frame.add_column(column_of(FLOAT64, 0.5, 1.5, name="x"))
    view = frame.column_by_name("x").to_numpy_float()
    for i in range(5_000):
        frame.add_column(column_of(INT64, i, name=f"c{i}"))
    view[0] = 7.0
    assert frame.column_by_name("x").at(0) == 7.0 and view.tolist() == [7.0, 1.5]


@pytest.mark.parametrize("drop", ["frame", "column", "both"])
def test_views_outlive_their_frames_and_columns(drop):
    frame = make_frame(("x", FLOAT64, [1.5, 2.5]), ("n", INT64, [4, 5]))
    column = frame.column_by_index(0)
    floats, ints = column.to_numpy_float(), frame.column_by_name("n").to_numpy_int()
    standalone = column_of(FLOAT64, 2.0).to_numpy_float()
    if drop in ("frame", "both"):
        del frame
    if drop in ("column", "both"):
        del column
    gc.collect()
    floats[0] = 9.0
    ints[1] += 1
    assert floats.tolist() == [9.0, 2.5] and ints.tolist() == [4, 6]
    assert standalone.tolist() == [2.0] and ints.base.at(1) == 6
    if drop == "frame":
        # The column outlives its frame and still grows; the view keeps the cells it had.
        column.push_back(3.5)
        assert column.to_python_list() == [9.0, 2.5, 3.5] and floats.tolist() == [9.0, 2.5]


def test_module_works_without_numpy():
    code = """
import sys
sys.modules["numpy"] = None  # importing numpy now fails
import _velto_cpp as v
c = v.Column("c", v.FLOAT64)
c.push_back(1.5)
f = v.Frame.from_dict({"a": [1, None]})
assert c.to_python_list() == [1.5] and f.column_by_index(0).to_python_list() == [1, None]
try:
    c.to_numpy_float()
except ImportError:
    print("refused")
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.stdout.strip() == "refused", result.stderr


def test_writes_through_a_view_reach_only_its_own_column():
    import _velto_cpp as v

    source = column_of(INT64, 1, 2, name="n")
    frame = Frame()
    frame.add_column(source)
    early_view = frame.column_by_index(0).to_numpy_int()  # taken before any copy is made
    renamed = v.rename_columns(frame, {"n": "m"})
    cloned = frame.clone()
    late_view = renamed.column_by_index(0).to_numpy_int()  # taken from a copy
    source_view = source.to_numpy_int()
    early_view[0], late_view[1], source_view[0] = 10, 20, 30
    assert frame.column_by_index(0).to_python_list() == [10, 2]
    assert renamed.column_by_index(0).to_python_list() == [1, 20]
    assert cloned.column_by_index(0).to_python_list() == [1, 2]
    assert source.to_python_list() == [30, 2]


# Dates and timestamps: the first and last days Python holds, leap days, before 1970.
DATES = [dt.date(1, 1, 1), dt.date(9999, 12, 31), dt.date(1969, 12, 31), dt.date(2024, 2, 29),
         dt.date(1900, 3, 1)]
DATETIMES = [dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59, 999999),
             dt.datetime(1969, 12, 31, 23, 59, 59, 999999), dt.datetime(2024, 2, 29, 12, 30, 15)]


def micros(moment):
    return (moment - dt.datetime(1970, 1, 1)) // dt.timedelta(microseconds=1)


def test_timestamps_export_as_a_view_with_nat_for_nulls():
    column = column_of(TIMESTAMP, *DATETIMES, None)
    view = column.to_numpy_datetime()
    assert view.dtype == np.dtype("datetime64[us]") and view.base is column
    assert not view.flags.owndata and view.flags.writeable
    assert np.shares_memory(view, column.to_numpy_datetime())
    assert view.tolist() == [*DATETIMES, None] and np.isnat(view[-1])
    assert view.view(np.int64).tolist()[:-1] == [micros(moment) for moment in DATETIMES]
    view[0] = np.datetime64("2001-02-03T04:05:06", "us")
    assert column.at(0) == dt.datetime(2001, 2, 3, 4, 5, 6)


def test_utc_timestamps_export_their_utc_values():
    plus_2 = dt.timezone(dt.timedelta(hours=2))
    column = column_of(TIMESTAMP, dt.datetime(2024, 1, 1, 2, tzinfo=plus_2), time_zone="UTC")
    assert column.to_numpy_datetime().tolist() == [dt.datetime(2024, 1, 1)]


def test_dates_export_as_a_new_day_array_with_nat_for_nulls():
    cells = [None, *DATES] * 20  # nulls in more than one word of the validity
    column = column_of(DATE, *cells)
    array = column.to_numpy_datetime()
    assert array.dtype == np.dtype("datetime64[D]") and array.flags.owndata
    assert array.tolist() == cells
    assert np.array_equal(array, np.array(cells, dtype="datetime64[D]"), equal_nan=True)
    array[1] = np.datetime64("2000-01-01")
    assert column.at(1) == DATES[0]


@pytest.mark.parametrize("dtype, unit", [(DATE, "D"), (TIMESTAMP, "us")])
def test_empty_columns_export_empty_arrays(dtype, unit):
    array = Column("c", dtype).to_numpy_datetime()
    assert array.shape == (0,) and array.dtype == np.dtype(f"datetime64[{unit}]")

