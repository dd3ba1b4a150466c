"""Dates and timestamps read from CSV: inference with try_parse_dates (every accepted and refused
form, how the kinds meet), dtypes "date" and "timestamp", date_formats, and the same frame on
one thread or several, in batches and through the schema scan."""

import datetime as dt
import random

import pytest

import _velto_cpp as v
from _velto_cpp import DATE, STRING, TIMESTAMP

from helpers import (UTC, batches_of, cells, config, contents, exact_contents, joined, read,
                     scan)

D = dt.date
T = dt.datetime


def read_dates(path, **options):
    return read(path, try_parse_dates=True, **options)


# ---- the forms ----------------------------------------------------------------------------------

@pytest.mark.parametrize("text, dtype, value", [
    ("2026-12-18", DATE, D(2026, 12, 18)),
    ("2024-02-29", DATE, D(2024, 2, 29)),
    ("2026-12-18T10:30", TIMESTAMP, T(2026, 12, 18, 10, 30)),
    ("2026-12-18t10:30:15", TIMESTAMP, T(2026, 12, 18, 10, 30, 15)),
    ("2026-12-18 10:30:15.5", TIMESTAMP, T(2026, 12, 18, 10, 30, 15, 500000)),
    ("2026-12-18 10:30:15.123456789", TIMESTAMP, T(2026, 12, 18, 10, 30, 15, 123456)),
    ("1969-12-31T23:59:59.9999999", TIMESTAMP, T(1969, 12, 31, 23, 59, 59, 999999)),
    ("2026-12-18T10:30Z", TIMESTAMP, T(2026, 12, 18, 10, 30, tzinfo=UTC)),
    ("2026-12-18T10:30:00z", TIMESTAMP, T(2026, 12, 18, 10, 30, tzinfo=UTC)),
    ("2026-12-18T10:30+02:00", TIMESTAMP, T(2026, 12, 18, 8, 30, tzinfo=UTC)),
    ("2026-12-18T10:30+0200", TIMESTAMP, T(2026, 12, 18, 8, 30, tzinfo=UTC)),
    ("2026-12-18T10:30-02", TIMESTAMP, T(2026, 12, 18, 12, 30, tzinfo=UTC)),
    ("2026-12-18T10:30+14:00", TIMESTAMP, T(2026, 12, 17, 20, 30, tzinfo=UTC)),
], ids=lambda x: x if isinstance(x, str) else None)
def test_every_accepted_form_reads_as_its_kind(csv_file, text, dtype, value):
    frame = read_dates(csv_file(f"c\n{text}\n".encode()))
    assert contents(frame) == [("c", dtype, [value])]
    zone = "UTC" if getattr(value, "tzinfo", None) else None
    assert frame.column_by_index(0).time_zone() == zone


@pytest.mark.parametrize("text", [
    "2026-W51-5", "2026-352", "20261218", "2026-12-18T1030", "2026-02-30", "2025-02-29",
    "2026-13-01", "2026-12-18T24:00", "2026-12-18T23:59:60", "2026-12-18T10:30+14:01",
    "2026-12-18T10:30+2", "2026-12-18T10:30:00.", "2026-12-18T10:30:00.1234567890",
    "2026-12-18T10", " 2026-12-18", "2026-12-18 ", "2026-12-18Z", "2026/12/18", "26-12-18",
])
def test_every_refused_form_reads_as_without_the_option(csv_file, text):
    path = csv_file(f"c\n{text}\n".encode())
    assert contents(read_dates(path)) == contents(read(path))
    assert read(path).column_by_index(0).dtype() in (STRING, v.INT64)
    assert scan(path, try_parse_dates=True) == scan(path)


def test_without_the_option_dates_stay_text(csv_file):
    path = csv_file(b"d,t,u\n2026-12-18,2026-12-18 10:00,2026-12-18T10:00Z\n")
    assert read(path).dtypes() == {"d": "string", "t": "string", "u": "string"}
    assert v.CsvConfig().try_parse_dates is False


# ---- how kinds meet -----------------------------------------------------------------------------

DAY = "2026-12-18"
NAIVE = "2026-12-18 06:00"
ZONED = "2026-12-18T06:00Z"


@pytest.mark.parametrize("texts, dtype, values", [
    ([DAY, ""], DATE, [D(2026, 12, 18), None]),
    ([DAY, NAIVE], TIMESTAMP, [T(2026, 12, 18), T(2026, 12, 18, 6)]),
    ([ZONED, ""], TIMESTAMP, [T(2026, 12, 18, 6, tzinfo=UTC), None]),
    ([DAY, ZONED], STRING, [DAY, ZONED]),
    ([NAIVE, ZONED], STRING, [NAIVE, ZONED]),
    ([DAY, NAIVE, ZONED], STRING, [DAY, NAIVE, ZONED]),
    ([DAY, "7"], STRING, [DAY, "7"]),
    ([NAIVE, "1.5"], STRING, [NAIVE, "1.5"]),
    ([ZONED, "true"], STRING, [ZONED, "true"]),
    ([DAY, "text"], STRING, [DAY, "text"]),
], ids=["date-null", "date-naive", "utc-null", "date-utc", "naive-utc", "all-three",
        "date-int", "naive-float", "utc-bool", "date-text"])
@pytest.mark.parametrize("reverse", [False, True], ids=["in-order", "reversed"])
def test_kinds_meet_in_their_type_whatever_the_order(csv_file, texts, dtype, values, reverse):
    if reverse:
        texts, values = texts[::-1], values[::-1]
    # An empty field alone on its line is a blank record: it is quoted.
    path = csv_file(("c\n" + "\n".join(text or '""' for text in texts) + "\n").encode())
    frame = read_dates(path)
    assert contents(frame) == [("c", dtype, values)]
    assert scan(path, try_parse_dates=True) == frame.dtypes()


def test_null_markers_are_nulls_among_dates(csv_file):
    path = csv_file(b"d\n2026-12-18\nNA\n\n2026-12-19\n")
    assert contents(read_dates(path, null_values=["NA"])) == [
        ("d", DATE, [D(2026, 12, 18), None, D(2026, 12, 19)])]


# ---- late widening, threads and batches ---------------------------------------------------------

def dated_csv(seed, rows=30_000):
    """Columns of every date kind with the surprises late: a date column that meets a naive
    timestamp near the end (naive TIMESTAMP), one that meets a UTC timestamp (text), UTC
    timestamps with offsets, a date column with nulls and quoted fields, and numbers."""
    rnd = random.Random(seed)
    lines = ["d,widens,texty,z,q,n"]
    for row in range(rows):
        day = dt.date(1900, 1, 1) + dt.timedelta(days=rnd.randrange(80_000))
        widens = f"{day} 12:{row % 60:02}:07.25" if row == rows - 5 else str(day)
        texty = f"{day}T00:00Z" if row == rows - 9 else str(day)
        sign = rnd.choice("+-")
        z = f"{day}T{row % 24:02}:{row % 60:02}:{row % 59:02}.{row:06}{sign}0{row % 10}:30"
        q = rnd.choice([f'"{day}"', "", "NA", str(day)])
        lines.append(f"{day},{widens},{texty},{z},{q},{row * 3}")
        if rnd.random() < 0.01:
            lines.append("")
    return ("\n".join(lines) + "\n").encode()


@pytest.fixture(scope="module")
def dated_path(tmp_path_factory):
    path = tmp_path_factory.mktemp("dates") / "dated.csv"
    path.write_bytes(dated_csv(5))
    return str(path)


def test_late_records_widen_every_kind(dated_path):
    frame = read_dates(dated_path, null_values=["NA"])
    assert frame.dtypes() == {"d": "date", "widens": "timestamp", "texty": "string",
                              "z": "timestamp", "q": "date", "n": "int64"}
    widens = frame.column_by_name("widens")
    assert widens.time_zone() is None and frame.column_by_name("z").time_zone() == "UTC"
    # Dates read before the widening come back at midnight.
    day = frame.column_by_name("d").at(0)
    assert widens.at(0) == dt.datetime(day.year, day.month, day.day)


@pytest.mark.parametrize("threads", [2, 3])
def test_threads_read_what_one_thread_reads(dated_path, threads):
    one = read_dates(dated_path, null_values=["NA"])
    assert exact_contents(read_dates(dated_path, null_values=["NA"], threads=threads)) == (
        exact_contents(one))
    assert scan(dated_path, try_parse_dates=True)["z"] == "timestamp"


@pytest.mark.parametrize("batch_size, threads", [(7, 1), (4096, 2), (30_000, 1)])
def test_batches_put_end_to_end_are_the_whole_read(dated_path, batch_size, threads):
    options = {"try_parse_dates": True, "null_values": ["NA"], "threads": threads}
    batches = batches_of(dated_path, batch_size, **options)
    assert joined(batches) == exact_contents(read(dated_path, **options))
    # Early batches have the whole file's types, the zones with them.
    assert batches[0].column_by_name("widens").dtype() == TIMESTAMP
    assert batches[0].column_by_name("z").time_zone() == "UTC"


def test_the_arrow_stream_of_batches_carries_the_zone(dated_path):
    pa = pytest.importorskip("pyarrow")
    batches = v.CsvReader(config(try_parse_dates=True)).iter_batches(dated_path, batch_size=10_000)
    reader = pa.RecordBatchReader.from_stream(batches)
    assert reader.schema.field("z").type == pa.timestamp("us", "UTC")
    assert reader.schema.field("widens").type == pa.timestamp("us")
    assert reader.schema.field("d").type == pa.date32()
    assert sum(batch.num_rows for batch in reader) == 30_000


# ---- dtypes ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("given, member", [
    ("date", DATE), ("timestamp", TIMESTAMP), (DATE, DATE), (TIMESTAMP, TIMESTAMP)])
def test_dtypes_take_date_types_by_name_and_member(given, member):
    assert config(dtypes={"a": given}).dtypes == {"a": member}


def test_dtypes_read_dates_and_timestamps_strictly(csv_file):
    path = csv_file(b"d,t,u\n2026-12-18,2026-12-18,2026-12-18T01:00+01\n,2026-12-18 10:00,\n")
    frame = read(path, dtypes={"d": "date", "t": TIMESTAMP, "u": "timestamp"})
    assert contents(frame) == [
        ("d", DATE, [D(2026, 12, 18), None]),
        ("t", TIMESTAMP, [T(2026, 12, 18), T(2026, 12, 18, 10)]),
        ("u", TIMESTAMP, [T(2026, 12, 18, tzinfo=UTC), None]),
    ]
    assert scan(path, dtypes={"d": "date", "t": "timestamp"}) == {
        "d": "date", "t": "timestamp", "u": "string"}


@pytest.mark.parametrize("data, dtype, message, line", [
    (b"d\n2026-12-18\n2026-12-18 10:00\n", "date",
     'Cannot read "2026-12-18 10:00" as date in column "d"', 3),
    (b"d\n2026-02-30\n", "date", 'Cannot read "2026-02-30" as date in column "d"', 2),
    (b"t\n\n2026-12-18\n2026-12-18T10:00Z\n", "timestamp",
     'Cannot read "2026-12-18T10:00Z" as timestamp in column "t"', 4),
    (b"t\n2026-12-18T10:00-01\n2026-12-18T10:00\n", "timestamp",
     'Cannot read "2026-12-18T10:00" as timestamp in column "t"', 3),
], ids=["timestamp-as-date", "no-such-day", "naive-then-utc", "utc-then-naive"])
@pytest.mark.parametrize("threads", [1, 2])
def test_a_given_type_fails_at_the_first_field_of_another_kind(csv_file, data, dtype, message,
                                                               line, threads):
    path = csv_file(data)
    with pytest.raises(RuntimeError) as error:
        read(path, dtypes={data.split(b"\n")[0].decode(): dtype}, threads=threads)
    assert str(error.value) == message
    assert error.value.__notes__[0].startswith(f"at line {line} ")


def test_a_given_timestamp_takes_its_zone_from_its_first_value_across_rounds_and_batches(
        tmp_path):
    rows = ["t,n"] + [f",{i}" for i in range(20_000)] + ["2026-12-18T10:00+01:00,1"]
    rows += [f"2026-12-18T10:{i % 60:02}Z,{i}" for i in range(20_000)] + ["2026-12-18 10:00,2"]
    path = tmp_path / "zones.csv"
    path.write_bytes(("\n".join(rows) + "\n").encode())
    for threads in [1, 2]:
        with pytest.raises(RuntimeError) as error:
            read(str(path), dtypes={"t": "timestamp"}, threads=threads)
        assert str(error.value) == 'Cannot read "2026-12-18 10:00" as timestamp in column "t"'
        assert error.value.__notes__[0].startswith(f"at line {len(rows)} ")
    nulled = read(str(path), dtypes={"t": "timestamp"}, dtype_errors="null", threads=2)
    assert nulled.column_by_name("t").time_zone() == "UTC"
    assert cells(nulled)[0][20_000] == T(2026, 12, 18, 9, tzinfo=UTC)
    assert cells(nulled)[0][-1] is None
    batches = batches_of(str(path), 1000, dtypes={"t": "timestamp"}, dtype_errors="null")
    assert joined(batches) == exact_contents(nulled)
    assert batches[0].column_by_name("t").time_zone() == "UTC"


@pytest.mark.parametrize("nulls", [0, 3, 700, 9000, 17_000])
def test_the_first_value_sets_the_zone_wherever_the_threads_cut(tmp_path, nulls):
    rows = ["t,n"] + [f",{i}" for i in range(nulls)] + ["2026-12-18 10:00,0"]
    rows += [",1"] * 300 + ["2026-12-18T10:00Z,2"] * 3000
    path = tmp_path / "cut.csv"
    path.write_bytes(("\n".join(rows) + "\n").encode())
    for threads in [1, 2, 3]:
        with pytest.raises(RuntimeError) as error:
            read(str(path), dtypes={"t": "timestamp"}, threads=threads)
        assert str(error.value) == 'Cannot read "2026-12-18T10:00Z" as timestamp in column "t"'
        assert error.value.__notes__[0].startswith(f"at line {nulls + 303} ")


# ---- date_formats -----------------------------------------------------------------------------

def test_date_formats_read_their_columns_whatever_try_parse_dates_says(csv_file):
    path = csv_file(b"d,t,u,x\n18/12/2026,18.12.2026 07:05:09.5,20261218T1030+0100,2026-12-18\n"
                    b"1/2/2026,,20261218T1030Z,\n")
    formats = {"d": "%d/%m/%Y", "t": "%d.%m.%Y %H:%M:%S.%f", "u": "%Y%m%dT%H%M%z"}
    for dates in [False, True]:
        frame = read(path, date_formats=formats, try_parse_dates=dates)
        assert contents(frame)[:3] == [
            ("d", DATE, [D(2026, 12, 18), D(2026, 2, 1)]),
            ("t", TIMESTAMP, [T(2026, 12, 18, 7, 5, 9, 500000), None]),
            ("u", TIMESTAMP, [T(2026, 12, 18, 9, 30, tzinfo=UTC), T(2026, 12, 18, 10, 30, tzinfo=UTC)]),
        ]
        assert frame.dtypes()["x"] == ("date" if dates else "string")
    assert scan(path, date_formats=formats) == {
        "d": "date", "t": "timestamp", "u": "timestamp", "x": "string"}
    with pytest.raises(RuntimeError, match='Cannot read "2026-12-18" as date in column "x"'):
        read(path, date_formats={"x": "%d/%m/%Y"})
    nulled = read(path, date_formats={"x": "%d/%m/%Y"}, dtype_errors="null")
    assert cells(nulled)[3] == [None, None]


@pytest.mark.parametrize("format, reason", [
    ("%d %b %Y", "%b is not one of %Y %m %d %H %M %S %f %z"),
    ("%d/%m/%y", "%y is not one of %Y %m %d %H %M %S %f %z"),
    ("%Y-%m-%d %", "it ends in a lone %"),
    ("%Y-%m-%d %d", "%d appears twice"),
    ("%m/%Y", "it needs %Y, %m and %d"),
    ("%Y-%m-%d %M", "%M needs %H"),
    ("%Y-%m-%dT%H%z%S", "%S needs %M"),
], ids=["month-name", "short-year", "lone-percent", "twice", "no-day", "minute-alone",
        "second-alone"])
def test_bad_formats_are_refused_when_set(format, reason):
    cfg = config(date_formats={"kept": "%Y%m%d"})
    with pytest.raises(ValueError) as err:
        cfg.date_formats = {"d": format}
    assert str(err.value) == f'Invalid date format "{format}" for column "d": {reason}'
    assert cfg.date_formats == {"kept": "%Y%m%d"}


def test_a_date_format_meets_dtypes_and_missing_names(csv_file):
    path = csv_file(b"d\n18/12/2026\n")
    assert read(path, date_formats={"d": "%d/%m/%Y"}, dtypes={"d": "date"}).dtypes() == {
        "d": "date"}
    with pytest.raises(ValueError) as err:
        read(path, date_formats={"d": "%d/%m/%Y"}, dtypes={"d": "timestamp"})
    assert str(err.value) == 'Column "d" has a date format, and dtypes gives it timestamp'
    with pytest.raises(RuntimeError) as err:
        read(path, date_formats={"e": "%d/%m/%Y"})
    assert str(err.value) == "Column not found: e"
