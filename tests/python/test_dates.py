"""DATE and TIMESTAMP columns: their Python values, their naive or UTC kind through every
operation, NumPy and Arrow exports and imports, from_dict, and the cleaning operations on them."""

import datetime as dt
import pickle

import pytest

import _velto_cpp as v
from _velto_cpp import (BOOL, DATE, FLOAT64, INT64, NULL_TYPE, STRING, TIMESTAMP, Column, DType,
                        Frame)

from helpers import UTC, column_of, contents, make_frame

np = pytest.importorskip("numpy")
pa = pytest.importorskip("pyarrow")

CAST_ERROR = "Unable to cast Python instance of type "
INCOMPATIBLE = "Fill value is incompatible with target column type"
PLUS_2 = dt.timezone(dt.timedelta(hours=2))

DATES = [dt.date(1, 1, 1), dt.date(9999, 12, 31), dt.date(1970, 1, 1), dt.date(1969, 12, 31),
         dt.date(2024, 2, 29), dt.date(2000, 2, 29), dt.date(1900, 3, 1), dt.date(1066, 10, 14)]
DATETIMES = [dt.datetime(1, 1, 1), dt.datetime(9999, 12, 31, 23, 59, 59, 999999),
             dt.datetime(1970, 1, 1), dt.datetime(1969, 12, 31, 23, 59, 59, 999999),
             dt.datetime(2024, 2, 29, 12, 30, 15, 250), dt.datetime(1900, 2, 28, 23)]


# ---- Python values ------------------------------------------------------------------------------

@pytest.mark.parametrize("dtype, time_zone, cells", [
    (DATE, None, DATES),
    (TIMESTAMP, None, DATETIMES),
    (TIMESTAMP, "UTC", [moment.replace(tzinfo=UTC) for moment in DATETIMES]),
], ids=["date", "naive", "utc"])
def test_cells_come_back_as_they_went_in(dtype, time_zone, cells):
    column = column_of(dtype, *cells, None, name="c", time_zone=time_zone)
    assert column.dtype() == dtype and column.time_zone() == time_zone
    assert [column.at(i) for i in range(column.size())] == [*cells, None]
    back = column.to_python_list()
    assert back == [*cells, None]
    assert [type(cell) for cell in back[:-1]] == [type(cell) for cell in cells]
    assert {getattr(cell, "tzinfo", None) for cell in back[:-1]} == {UTC if time_zone else None}
    assert column.get_null_mask().tolist() == [False] * len(cells) + [True]


@pytest.mark.parametrize("time_zone, value, stored", [
    ("UTC", dt.datetime(2024, 1, 1, 2, tzinfo=PLUS_2), dt.datetime(2024, 1, 1, tzinfo=UTC)),
    ("UTC", dt.datetime(1970, 1, 1, 1, 59, 59, 999999, tzinfo=PLUS_2),
     dt.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=UTC)),
    ("UTC", dt.date(2024, 2, 29), dt.datetime(2024, 2, 29, tzinfo=UTC)),
    (None, dt.date(1969, 7, 20), dt.datetime(1969, 7, 20)),
], ids=["aware to utc", "aware before 1970", "date at utc midnight", "date at naive midnight"])
def test_timestamp_columns_convert_what_they_take(time_zone, value, stored):
    assert column_of(TIMESTAMP, value, time_zone=time_zone).at(0) == stored


class NoOffset(dt.tzinfo):
    def utcoffset(self, moment):
        return None


@pytest.mark.parametrize("dtype, time_zone, value, error, message", [
    (DATE, None, "2024-01-01", RuntimeError, CAST_ERROR + "<class 'str'>"),
    (DATE, None, 19000, RuntimeError, CAST_ERROR + "<class 'int'>"),
    (TIMESTAMP, None, 1.5, RuntimeError, CAST_ERROR + "<class 'float'>"),
    (TIMESTAMP, None, np.datetime64("2024-01-01"), RuntimeError, CAST_ERROR),
    (DATE, None, dt.datetime(2024, 1, 1), ValueError,
     "Column 'c' holds dates and cannot take a naive timestamp"),
    (TIMESTAMP, None, dt.datetime(2024, 1, 1, tzinfo=UTC), ValueError,
     "Column 'c' holds naive timestamps and cannot take a UTC timestamp"),
    (TIMESTAMP, "UTC", dt.datetime(2024, 1, 1), ValueError,
     "Column 'c' holds UTC timestamps and cannot take a naive timestamp"),
    (TIMESTAMP, "UTC", dt.datetime(2024, 1, 1, tzinfo=NoOffset()), ValueError,
     "Column 'c' holds UTC timestamps and cannot take a naive timestamp"),
    (INT64, None, dt.date(2024, 1, 1), RuntimeError, CAST_ERROR + "<class 'datetime.date'>"),
    (BOOL, None, dt.datetime(2024, 1, 1), RuntimeError, CAST_ERROR),
], ids=["text", "int", "float", "numpy datetime", "datetime in date", "aware in naive",
        "naive in utc", "no offset is naive", "date in int", "datetime in bool"])
def test_refused_values_leave_the_column_unchanged(dtype, time_zone, value, error, message):
    column = Column("c", dtype, time_zone=time_zone)
    with pytest.raises(error) as err:
        column.push_back(value)
    assert str(err.value).startswith(message) and column.size() == 0


class NotATime(dt.datetime):
    """What pandas.NaT is to Python: a datetime not equal to itself, its fields meaning nothing."""

    def __eq__(self, other):
        return False

    __hash__ = dt.datetime.__hash__


def test_a_datetime_unequal_to_itself_is_a_null():
    missing = NotATime(1, 1, 1)
    column = column_of(TIMESTAMP, missing, dt.datetime(2024, 1, 1))
    assert column.to_python_list() == [None, dt.datetime(2024, 1, 1)]
    frame = Frame.from_dict({"c": [missing, dt.datetime(2024, 1, 1, tzinfo=UTC)]})
    assert frame.column_by_name("c").time_zone() == "UTC" and contents(frame)[0][2][0] is None
    assert contents(v.fill_nulls(frame, missing))[0][2][0] is None


def test_string_columns_take_dates_as_iso_text():
    column = column_of(STRING, dt.date(2024, 2, 29), dt.datetime(1969, 12, 31, 23, 59, 59, 5),
                       dt.datetime(2024, 1, 1, 2, tzinfo=PLUS_2))
    assert column.to_python_list() == ["2024-02-29", "1969-12-31T23:59:59.000005",
                                       "2024-01-01T00:00:00Z"]


@pytest.mark.parametrize("dtype, time_zone, message", [
    (TIMESTAMP, "Europe/Paris", "time_zone must be None or 'UTC'"),
    (TIMESTAMP, "utc", "time_zone must be None or 'UTC'"),
    (INT64, "UTC", "Only a TIMESTAMP column can be UTC"),
    (DATE, "UTC", "Only a TIMESTAMP column can be UTC"),
], ids=["unknown zone", "lower case", "int", "date"])
def test_only_timestamp_columns_are_utc(dtype, time_zone, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        Column("c", dtype, time_zone=time_zone)


def test_the_time_zone_is_a_keyword():
    with pytest.raises(TypeError):
        Column("c", TIMESTAMP, "UTC")
    assert Column("c", TIMESTAMP).time_zone() is None and Column("c", INT64).time_zone() is None


@pytest.mark.parametrize("dtype, count, message", [
    (DATE, 2932897, "Date +10000-01-01 lies outside Python's years 1 to 9999"),
    (DATE, -719163, "Date 0000-12-31 lies outside Python's years 1 to 9999"),
    (TIMESTAMP, 253402300800000000,
     "Timestamp +10000-01-01T00:00:00 lies outside Python's years 1 to 9999"),
    (TIMESTAMP, -62135596800000001,
     "Timestamp 0000-12-31T23:59:59.999999 lies outside Python's years 1 to 9999"),
], ids=["date after", "date before", "timestamp after", "timestamp before"])
def test_cells_python_cannot_hold_raise(dtype, count, message):
    frame = v.cast_types(make_frame(("c", INT64, [count])), {"c": dtype.name.lower()})
    column = frame.column_by_name("c")
    for read_out in (lambda: column.at(0), column.to_python_list):
        with pytest.raises(ValueError) as err:
            read_out()
        assert str(err.value) == message


# ---- Memory -------------------------------------------------------------------------------------

def test_memory_usage_counts_four_bytes_a_date_and_eight_a_timestamp():
    count = 1024  # the capacity that appending one at a time ends with
    ints, dates, stamps = (column_of(dtype, *[cell] * count).memory_usage() for dtype, cell in
                           [(INT64, 1), (DATE, dt.date(2024, 1, 1)),
                            (TIMESTAMP, dt.datetime(2024, 1, 1))])
    assert ints - dates == 4 * count and stamps == ints


# ---- from_dict ----------------------------------------------------------------------------------

@pytest.mark.parametrize("cells, dtype, time_zone, expected", [
    ([None, dt.date(2024, 1, 1)], DATE, None, [None, dt.date(2024, 1, 1)]),
    ([dt.datetime(2024, 1, 1, 6), dt.date(2024, 1, 2)], TIMESTAMP, None,
     [dt.datetime(2024, 1, 1, 6), dt.datetime(2024, 1, 2)]),
    ([dt.datetime(2024, 1, 1, tzinfo=PLUS_2), None], TIMESTAMP, "UTC",
     [dt.datetime(2023, 12, 31, 22, tzinfo=UTC), None]),
], ids=["date", "datetime before date", "aware"])
def test_from_dict_infers_dates_and_timestamps(cells, dtype, time_zone, expected):
    column = Frame.from_dict({"c": cells}).column_by_name("c")
    assert column.dtype() == dtype and column.time_zone() == time_zone
    assert column.to_python_list() == expected


@pytest.mark.parametrize("cells, hint, error, message", [
    ([dt.date(2024, 1, 1), dt.datetime(2024, 1, 1)], None, ValueError,
     "Column 'c' holds dates and cannot take a naive timestamp"),
    ([dt.datetime(2024, 1, 1), dt.datetime(2024, 1, 1, tzinfo=UTC)], None, ValueError,
     "Column 'c' holds naive timestamps and cannot take a UTC timestamp"),
    ([dt.datetime(2024, 1, 1, tzinfo=UTC), dt.datetime(2024, 1, 1)], None, ValueError,
     "Column 'c' holds UTC timestamps and cannot take a naive timestamp"),
    (["2024-01-01"], DATE, RuntimeError, CAST_ERROR + "<class 'str'>"),
    ([dt.date(2024, 1, 1), "2024-01-01"], None, RuntimeError, CAST_ERROR + "<class 'str'>"),
    (["2024-01-01T00:00"], TIMESTAMP, RuntimeError, CAST_ERROR + "<class 'str'>"),
    ([dt.date(2024, 1, 1)], INT64, RuntimeError, CAST_ERROR),
], ids=["datetime after date", "aware after naive", "naive after aware", "text for date hint",
        "text after date", "text for timestamp hint", "date for int hint"])
def test_from_dict_refuses_what_the_column_cannot_hold(cells, hint, error, message):
    with pytest.raises(error) as err:
        Frame.from_dict({"c": cells}, {"c": hint} if hint else {})
    assert str(err.value).startswith(message)


@pytest.mark.parametrize("hint, cells, expected", [
    (TIMESTAMP, [dt.date(2024, 1, 1), None], [dt.datetime(2024, 1, 1), None]),
    (TIMESTAMP, [dt.date(2024, 1, 1), dt.datetime(2024, 1, 1, 5, tzinfo=PLUS_2)],
     [dt.datetime(2024, 1, 1, tzinfo=UTC), dt.datetime(2024, 1, 1, 3, tzinfo=UTC)]),
    (DATE, [None, dt.date(1, 1, 1)], [None, dt.date(1, 1, 1)]),
    (STRING, [dt.date(2024, 1, 1), dt.datetime(2024, 1, 1, 12)],
     ["2024-01-01", "2024-01-01 12:00:00"]),
], ids=["dates at midnight", "zone from the first datetime", "date", "text is str()"])
def test_from_dict_hints(hint, cells, expected):
    column = Frame.from_dict({"c": cells}, {"c": hint}).column_by_name("c")
    assert column.dtype() == hint and column.to_python_list() == expected


# ---- The kind of a timestamp column travels -----------------------------------------------------

def utc_frame():
    return make_frame(("u", TIMESTAMP, [dt.datetime(2024, 1, 1, tzinfo=UTC), None,
                                        dt.datetime(2024, 1, 1, tzinfo=UTC)], "UTC"),
                      ("s", STRING, [" a ", "b", " a "]))


@pytest.mark.parametrize("operation", [
    lambda f: f.clone(),
    lambda f: pickle.loads(pickle.dumps(f, protocol=5)),
    v.drop_nulls,
    v.drop_duplicates,
    lambda f: v.drop_nulls(v.drop_duplicates(f, keep="none")),
    lambda f: v.fill_nulls(f, None),
    lambda f: v.fill_nulls(f, dt.datetime(2020, 1, 1, tzinfo=UTC)),
    v.strip_whitespace,
    v.normalize_case,
    lambda f: v.rename_columns(f, {"s": "t"}),
    lambda f: v.cast_types(f, {"s": "int64", "u": "timestamp"}),
    lambda f: v.cast_types(v.cast_types(f, {"u": "string"}), {"u": "timestamp"}),
    lambda f: Frame.from_arrow(pa.table(f)),
], ids=["clone", "pickle", "drop_nulls", "drop_duplicates", "to no rows",
        "fill_nulls none", "fill_nulls", "strip_whitespace", "normalize_case", "rename", "cast",
        "cast through text", "arrow"])
def test_a_utc_column_stays_utc_through_every_operation(operation):
    column = operation(utc_frame()).column_by_name("u")
    assert column.dtype() == TIMESTAMP and column.time_zone() == "UTC"
    assert all(cell is None or cell.tzinfo is UTC for cell in column.to_python_list())


def test_type_names():
    frame = make_frame(("d", DATE, []), ("t", TIMESTAMP, []), ("u", TIMESTAMP, [], "UTC"))
    assert frame.dtypes() == {"d": "date", "t": "timestamp", "u": "timestamp"}


# ---- Cleaning operations ------------------------------------------------------------------------

def test_drop_nulls_keeps_placeholders_in_null_slots():
    frame = make_frame(("t", TIMESTAMP, [None, dt.datetime(2024, 1, 1), None]),
                       ("d", DATE, [dt.date(2024, 1, 1), None, None]),
                       ("k", INT64, [1, 2, None]))
    frame.column_by_name("t").to_numpy_datetime()[0] = np.datetime64(5, "us")  # a null's slot
    kept = v.drop_nulls(frame, ["k"])
    assert contents(kept) == [(name, dtype, cells[:2]) for name, dtype, cells in contents(frame)]
    assert np.isnat(kept.column_by_name("t").to_numpy_datetime()[0])
    assert kept.column_by_name("d").to_numpy_datetime().tolist() == [dt.date(2024, 1, 1), None]


@pytest.mark.parametrize("dtype, epoch", [(DATE, dt.date(1970, 1, 1)),
                                          (TIMESTAMP, dt.datetime(1970, 1, 1))])
def test_a_null_is_no_duplicate_of_the_epoch(dtype, epoch):
    frame = make_frame(("c", dtype, [epoch, None, epoch, None, epoch.replace(day=2)]))
    assert contents(v.drop_duplicates(frame))[0][2] == [epoch, None, epoch.replace(day=2)]
    assert contents(v.drop_duplicates(frame, keep="none"))[0][2] == [epoch.replace(day=2)]


FILLS = {
    "date": (DATE, None, dt.date(2024, 2, 29), dt.date(2024, 2, 29)),
    "date from text": (DATE, None, "2024-02-29", dt.date(2024, 2, 29)),
    "naive": (TIMESTAMP, None, dt.datetime(1969, 12, 31, 23), dt.datetime(1969, 12, 31, 23)),
    "naive from date": (TIMESTAMP, None, dt.date(2024, 2, 29), dt.datetime(2024, 2, 29)),
    "naive from text": (TIMESTAMP, None, "2024-02-29 10:00", dt.datetime(2024, 2, 29, 10)),
    "utc from aware": (TIMESTAMP, "UTC", dt.datetime(2024, 1, 1, 1, tzinfo=PLUS_2),
                       dt.datetime(2023, 12, 31, 23, tzinfo=UTC)),
    "utc from date": (TIMESTAMP, "UTC", dt.date(2024, 2, 29), dt.datetime(2024, 2, 29, tzinfo=UTC)),
    "utc from text": (TIMESTAMP, "UTC", "2024-02-29T10:00+01:00",
                      dt.datetime(2024, 2, 29, 9, tzinfo=UTC)),
    "utc from date text": (TIMESTAMP, "UTC", "2024-02-29", dt.datetime(2024, 2, 29, tzinfo=UTC)),
    "text from date": (STRING, None, dt.date(1, 1, 1), "0001-01-01"),
    "text from naive": (STRING, None, dt.datetime(2024, 2, 29, 0, 0, 0, 10),
                        "2024-02-29T00:00:00.000010"),
    "text from aware": (STRING, None, dt.datetime(2024, 1, 1, tzinfo=PLUS_2),
                        "2023-12-31T22:00:00Z"),
}


@pytest.mark.parametrize("dtype, time_zone, value, stored", FILLS.values(), ids=FILLS.keys())
def test_fill_values_for_dates(dtype, time_zone, value, stored):
    frame = make_frame(("c", dtype, [None], time_zone), ("n", INT64, [None]))
    filled = v.fill_nulls(frame, value, subset=["c"])
    assert contents(filled)[0][2] == [stored]
    assert filled.column_by_name("c").time_zone() == time_zone
    assert filled.column_by_name("n").is_null(0)


@pytest.mark.parametrize("dtype, time_zone, value", [
    (DATE, None, dt.datetime(2024, 1, 1)), (DATE, None, 5), (DATE, None, "x"),
    (DATE, None, "2024-02-29T10:00"), (DATE, None, "2023-02-29"),
    (TIMESTAMP, None, dt.datetime(2024, 1, 1, tzinfo=UTC)), (TIMESTAMP, None, "2024-01-01T00:00Z"),
    (TIMESTAMP, "UTC", dt.datetime(2024, 1, 1)), (TIMESTAMP, "UTC", "2024-01-01 10:00"),
    (TIMESTAMP, None, 1.5), (TIMESTAMP, None, True),
    (INT64, None, dt.date(2024, 1, 1)), (FLOAT64, None, dt.datetime(2024, 1, 1)),
    (BOOL, None, dt.date(2024, 1, 1)), (NULL_TYPE, None, dt.date(2024, 1, 1)),
], ids=["datetime in date", "int in date", "text in date", "timestamp text in date",
        "no such day", "aware in naive", "utc text in naive", "naive in utc", "naive text in utc",
        "float in timestamp", "bool in timestamp", "date in int", "datetime in float",
        "date in bool", "date in null"])
def test_fill_values_a_column_cannot_hold_are_refused(dtype, time_zone, value):
    with pytest.raises(ValueError, match=f"^{INCOMPATIBLE}$"):
        v.fill_nulls(make_frame(("c", dtype, [], time_zone)), value)


CASTS = {
    "date to text": (DATE, None, [dt.date(2024, 2, 29), None, dt.date(1, 1, 1)], "string",
                     ["2024-02-29", None, "0001-01-01"], None),
    "naive to text": (TIMESTAMP, None, [dt.datetime(1969, 12, 31, 23, 59, 59, 999999),
                                        dt.datetime(2024, 1, 1)], "string",
                      ["1969-12-31T23:59:59.999999", "2024-01-01T00:00:00"], None),
    "utc to text": (TIMESTAMP, "UTC", [dt.datetime(2024, 1, 1, tzinfo=PLUS_2)], "string",
                    ["2023-12-31T22:00:00Z"], None),
    "date to timestamp": (DATE, None, [dt.date(1969, 12, 31), None], "timestamp",
                          [dt.datetime(1969, 12, 31), None], None),
    "naive to date": (TIMESTAMP, None, [dt.datetime(1969, 12, 31, 23, 59, 59, 999999),
                                        dt.datetime(2024, 2, 29)], "date",
                      [dt.date(1969, 12, 31), dt.date(2024, 2, 29)], None),
    "utc to date": (TIMESTAMP, "UTC", [dt.datetime(2024, 1, 1, 1, tzinfo=PLUS_2)], "date",
                    [dt.date(2023, 12, 31)], None),
    "date to int": (DATE, None, [dt.date(1969, 12, 31), None, dt.date(1970, 1, 2)], "int64",
                    [-1, None, 1], None),
    "timestamp to int": (TIMESTAMP, "UTC", [dt.datetime(1969, 12, 31, 23, 59, 59, 999999,
                                                        tzinfo=UTC)], "int64", [-1], None),
    "int to date": (INT64, None, [-1, 2**31, -(2**31) - 1, None], "date",
                    [dt.date(1969, 12, 31), None, None, None], None),
    "int to timestamp": (INT64, None, [-1, 0], "timestamp",
                         [dt.datetime(1969, 12, 31, 23, 59, 59, 999999), dt.datetime(1970, 1, 1)],
                         None),
    "null to date": (NULL_TYPE, None, [None, 5], "date", [None, None], None),
    "null to timestamp": (NULL_TYPE, None, [None], "timestamp", [None], None),
    "text to date": (STRING, None, ["2024-02-29", "2023-02-29", " 2024-01-01", "2024-01-01T00:00",
                                    "", None], "date",
                     [dt.date(2024, 2, 29), None, None, None, None, None], None),
    "text to naive": (STRING, None, ["x", "2024-02-29 13:05", "2024-02-29", "2024-02-29T13:05Z"],
                      "timestamp", [None, dt.datetime(2024, 2, 29, 13, 5),
                                    dt.datetime(2024, 2, 29), None], None),
    "text to utc": (STRING, None, ["x", "2024-01-01T12:00:00+02:00", "2024-01-01 10:00",
                                   "2024-01-01"], "timestamp",
                    [None, dt.datetime(2024, 1, 1, 10, tzinfo=UTC), None, None], "UTC"),
    "date to date": (DATE, None, [dt.date(2024, 1, 1)], "date", [dt.date(2024, 1, 1)], None),
    "utc to timestamp": (TIMESTAMP, "UTC", [dt.datetime(2024, 1, 1, tzinfo=UTC)], "timestamp",
                         [dt.datetime(2024, 1, 1, tzinfo=UTC)], "UTC"),
}


@pytest.mark.parametrize("dtype, time_zone, cells, target, expected, zone_after", CASTS.values(),
                         ids=CASTS.keys())
def test_casts_to_and_from_dates(dtype, time_zone, cells, target, expected, zone_after):
    cast = v.cast_types(make_frame(("c", dtype, cells, time_zone)), {"c": target})
    column = cast.column_by_name("c")
    assert cast.dtypes() == {"c": target}
    assert column.to_python_list() == expected and column.time_zone() == zone_after


def test_dates_far_out_have_no_midnight_timestamp():
    days = make_frame(("c", INT64, [2**31 - 1, -(2**31), 106751991]))
    stamps = v.cast_types(v.cast_types(days, {"c": "date"}), {"c": "timestamp"})
    assert stamps.column_by_name("c").get_null_mask().tolist() == [True, True, False]


@pytest.mark.parametrize("dtype, target", [
    (DATE, "bool"), (DATE, "float64"), (TIMESTAMP, "float64"), (TIMESTAMP, "bool"),
    (FLOAT64, "date"), (BOOL, "timestamp"),
])
def test_casts_between_dates_and_floats_or_bools_are_refused(dtype, target):
    with pytest.raises(ValueError) as err:
        v.cast_types(make_frame(("c", dtype, [])), {"c": target})
    assert str(err.value) == f"Cannot cast {dtype.name.lower()} to {target}"


# The text a cast to TIMESTAMP reads (the reader's rules), and what it gives.
READS = {
    "date": ("2024-02-29", dt.datetime(2024, 2, 29)),
    "minutes": ("2024-02-29T13:05", dt.datetime(2024, 2, 29, 13, 5)),
    "lower t": ("2024-02-29t13:05:06", dt.datetime(2024, 2, 29, 13, 5, 6)),
    "space": ("2024-02-29 13:05:06.5", dt.datetime(2024, 2, 29, 13, 5, 6, 500000)),
    "nine digits round down": ("2024-02-29 00:00:00.123456789",
                               dt.datetime(2024, 2, 29, 0, 0, 0, 123456)),
    "before 1970 rounds down": ("1969-12-31T23:59:59.9999999",
                                dt.datetime(1969, 12, 31, 23, 59, 59, 999999)),
    "year 1": ("0001-01-01T00:00", dt.datetime(1, 1, 1)),
    "Z": ("2024-01-01T00:00Z", dt.datetime(2024, 1, 1, tzinfo=UTC)),
    "z": ("2024-01-01T00:00:00z", dt.datetime(2024, 1, 1, tzinfo=UTC)),
    "+hh:mm": ("2024-01-01T00:00+01:30", dt.datetime(2023, 12, 31, 22, 30, tzinfo=UTC)),
    "+hhmm": ("2024-01-01T00:00+0130", dt.datetime(2023, 12, 31, 22, 30, tzinfo=UTC)),
    "+hh": ("2024-01-01T00:00+01", dt.datetime(2023, 12, 31, 23, tzinfo=UTC)),
    "-14:00": ("2024-01-01T00:00-14:00", dt.datetime(2024, 1, 1, 14, tzinfo=UTC)),
    "+14:00": ("2024-01-01T00:00+14:00", dt.datetime(2023, 12, 31, 10, tzinfo=UTC)),
    "week date": ("2024-W01-1", None),
    "ordinal date": ("2024-060", None),
    "basic form": ("20240229", None),
    "basic time": ("2024-02-29T1305", None),
    "february 30": ("2024-02-30", None),
    "february 29 of 2023": ("2023-02-29", None),
    "month 13": ("2024-13-01", None),
    "hour 24": ("2024-01-01T24:00", None),
    "second 60": ("2024-01-01T23:59:60", None),
    "offset past 14:00": ("2024-01-01T00:00+14:01", None),
    "offset of 15 hours": ("2024-01-01T00:00-15", None),
    "offset minutes 60": ("2024-01-01T00:00+01:60", None),
    "hour alone": ("2024-01-01T10", None),
    "point without digits": ("2024-01-01T10:00:00.", None),
    "ten fraction digits": ("2024-01-01T10:00:00.1234567890", None),
    "fraction without seconds": ("2024-01-01T10:00.5", None),
    "space before": (" 2024-01-01", None),
    "space after": ("2024-01-01 ", None),
    "one-digit month": ("2024-1-01", None),
    "signed year": ("+2024-01-01", None),
    "other separator": ("2024-01-01_10:00", None),
    "zone name": ("2024-01-01T10:00 UTC", None),
}


@pytest.mark.parametrize("text, expected", READS.values(), ids=READS.keys())
def test_texts_read_as_timestamps_by_the_readers_rules(text, expected):
    frame = make_frame(("c", STRING, [text]))
    column = v.cast_types(frame, {"c": "timestamp"}).column_by_name("c")
    assert column.at(0) == expected
    assert column.time_zone() == ("UTC" if expected is not None and expected.tzinfo else None)
    as_date = v.cast_types(frame, {"c": "date"}).column_by_name("c").at(0)
    assert as_date == (expected.date() if len(text) == 10 and expected else None)


# ---- Arrow --------------------------------------------------------------------------------------


@pytest.mark.parametrize("array, expected", [
    (pa.array([19782, None, -719162], pa.date32()),
     [dt.date(2024, 2, 29), None, dt.date(1, 1, 1)]),
    (pa.array([-86_400_000, None, 0], pa.date64()),
     [dt.date(1969, 12, 31), None, dt.date(1970, 1, 1)]),
    (pa.array([-1, None], pa.timestamp("s")), [dt.datetime(1969, 12, 31, 23, 59, 59), None]),
    (pa.array([-1], pa.timestamp("ms")), [dt.datetime(1969, 12, 31, 23, 59, 59, 999000)]),
    (pa.array([-1], pa.timestamp("us")), [dt.datetime(1969, 12, 31, 23, 59, 59, 999999)]),
    (pa.array([-1000, None], pa.timestamp("ns")), [dt.datetime(1969, 12, 31, 23, 59, 59, 999999),
                                                   None]),
    (pa.array([0], pa.timestamp("ms", tz="UTC")), [dt.datetime(1970, 1, 1, tzinfo=UTC)]),
    (pa.array([0], pa.timestamp("s", tz="America/New_York")),
     [dt.datetime(1970, 1, 1, tzinfo=UTC)]),
    (pa.array([3_600_000_000], pa.timestamp("us", tz="+05:30")),
     [dt.datetime(1970, 1, 1, 1, tzinfo=UTC)]),
], ids=["date32", "date64", "s", "ms", "us", "ns", "utc", "named zone", "offset zone"])
def test_arrow_dates_and_timestamps_import(array, expected):
    column = Frame.from_arrow(pa.table({"c": array})).column_by_name("c")
    assert column.dtype() == (DATE if pa.types.is_date(array.type) else TIMESTAMP)
    assert column.to_python_list() == expected
    assert column.time_zone() == ("UTC" if getattr(array.type, "tz", None) else None)
    if column.dtype() == TIMESTAMP:
        assert np.isnat(column.to_numpy_datetime()[column.get_null_mask()]).all()


@pytest.mark.parametrize("array, message", [
    (pa.array([1], pa.date64()), "Column 'c' holds a date64 value that is not a whole day"),
    (pa.array([86_400_000 * 2**31], pa.date64()),
     "Column 'c' holds a date64 value beyond the DATE range"),
    (pa.array([1001], pa.timestamp("ns")),
     "Column 'c' holds a timestamp[ns] value that is not a whole microsecond"),
    (pa.array([2**62], pa.timestamp("s")),
     "Column 'c' holds a timestamp beyond the TIMESTAMP range"),
    (pa.array([-(2**62)], pa.timestamp("ms", tz="UTC")),
     "Column 'c' holds a timestamp beyond the TIMESTAMP range"),
], ids=["date64 part of a day", "date64 far out", "ns part of a microsecond", "s far out",
        "ms far back"])
def test_arrow_values_a_column_cannot_hold_are_refused(array, message):
    with pytest.raises(ValueError) as err:
        Frame.from_arrow(pa.table({"c": array}))
    assert str(err.value) == message


@pytest.mark.parametrize("arrow_type", [pa.timestamp("ns"), pa.date64()])
def test_the_slot_of_a_null_is_not_looked_at_on_import(arrow_type):
    # The null cell's slot holds 1, a part of a microsecond and of a day.
    values = pa.py_buffer((1).to_bytes(8, "little") + (86_400_000).to_bytes(8, "little"))
    array = pa.Array.from_buffers(arrow_type, 2, [pa.py_buffer(b"\x02"), values])
    column = Frame.from_arrow(pa.table({"c": array})).column_by_name("c")
    assert column.is_null(0) and not column.is_null(1)


@pytest.mark.parametrize("dtype, time_zone, cells", [
    (DATE, None, [dt.date(2024, 1, 1), None]),
    (TIMESTAMP, "UTC", [dt.datetime(2024, 1, 1, tzinfo=UTC), None]),
])
def test_arrow_exports_share_the_cells(dtype, time_zone, cells):
    column = column_of(dtype, *cells, time_zone=time_zone)
    first, second = pa.array(column), pa.array(column)
    assert first.buffers()[1].address == second.buffers()[1].address
    assert first.to_pylist() == cells and first.null_count == 1


def test_polars_sees_dates_and_timestamps():
    pl = pytest.importorskip("polars")
    frame = make_frame(("d", DATE, [dt.date(1969, 12, 31)]),
                       ("t", TIMESTAMP, [dt.datetime(2024, 2, 29, 1)]),
                       ("u", TIMESTAMP, [dt.datetime(2024, 2, 29, 1, tzinfo=UTC)], "UTC"))
    df = pl.DataFrame(frame)
    assert df.schema == {"d": pl.Date, "t": pl.Datetime("us"), "u": pl.Datetime("us", "UTC")}
    assert df.row(0) == (dt.date(1969, 12, 31), dt.datetime(2024, 2, 29, 1),
                         dt.datetime(2024, 2, 29, 1, tzinfo=dt.timezone.utc))
