"""One file read in byte ranges (CsvReader.count_range, record_starts, range_schema,
merge_schemas, read_range, split_ranges): wherever the raw ranges are cut, the ranges start at
records, their schemas merge into the file's types, and their frames put end to end are the frame
read gives; the reads the ranges refuse, files changed under a plan, and where errors are placed."""

import gzip
import os
import pickle
import random
import subprocess
from pathlib import Path

import pytest

import _velto_cpp as v
from helpers import config, exact_contents, joined, read

# Quotes, CR LF and LF lines, quoted line breaks (CR LF among them), doubled quotes, blank lines
# of both kinds, a lone CR in an unquoted field, records of fewer and more fields than the
# header, and columns that widen late (x meets 2.5, y its first value, flag a text).
TRICKY = (b'\xef\xbb\xbfid,text,x,flag,y\r\n'
          b'1,"a\r\nb",7,true,\r\n'
          b'\r\n'
          b'2,"say ""hi""\n,x",8,FALSE,\r\n'
          b'3,plain,9\n'
          b'\n'
          b'4,"""",-3,true,,extra\r\n'
          b'5,"x\ny\n\nz",10,false,\r\n'
          b'6,a\rb,11,true,"q,\nr"\n'
          b'7,"",2.5,,\r\n'
          b'8,"""\n""",12,maybe,word\n'
          b'9,end,13,true,')

OPTIONS = {
    "defaults": {},
    "no-header": {"has_header": False},
    "selected": {"usecols": ["y", "id", "y", "flag"], "null_values": ["maybe"],
                 "dtypes": {"id": v.INT64}},
    "skip-long": {"on_bad_lines": "skip", "threads": 3},
    "latin-1": {"encoding": "latin-1", "delimiter": "§"},
}


def record_starts_of(data: bytes) -> set:
    """Where records start: the file's start, and just past each LF outside quoted runs."""
    starts, quoted = {0}, False
    for i, byte in enumerate(data):
        if byte == ord('"'):
            quoted = not quoted
        elif byte == ord("\n") and not quoted:
            starts.add(i + 1)
    return starts


def ranges_of(path, cuts, **options):
    reader = v.CsvReader(config(**options))
    bounds = [0, *cuts, os.path.getsize(path)]
    counts = [reader.count_range(path, a, b) for a, b in zip(bounds, bounds[1:])]
    return v.CsvReader.record_starts(counts)


def read_in_ranges(path, ranges, **options):
    reader = v.CsvReader(config(**options))
    schema = v.CsvReader.merge_schemas([reader.range_schema(path, part) for part in ranges])
    return schema, [reader.read_range(path, part, schema) for part in ranges]


def assert_ranges_read_as_whole(path, ranges, **options):
    data = Path(path).read_bytes()
    starts = record_starts_of(data) | {len(data)}
    assert ranges[0].start == 0 and ranges[-1].end == len(data)
    for part, following in zip(ranges, ranges[1:]):
        assert part.end == following.start
    for part in ranges:
        assert part.start in starts and part.start <= part.end
        assert part.line == data[:part.start].count(b"\n") + 1
    schema, frames = read_in_ranges(path, ranges, **options)
    whole = read(path, **options)
    assert joined(frames) == exact_contents(whole)
    assert schema.names() == whole.column_names()
    assert schema.dtypes() == [whole.column_by_index(i).dtype() for i in range(whole.num_cols())]


@pytest.mark.parametrize("options", OPTIONS.values(), ids=OPTIONS.keys())
def test_a_split_at_every_byte_reads_as_the_whole_file(csv_file, options):
    data = TRICKY.replace(b",", "§".encode("latin-1")) if "delimiter" in options else TRICKY
    path = csv_file(data)
    for cut in range(len(data) + 1):
        assert_ranges_read_as_whole(path, ranges_of(path, [cut], **options), **options)


@pytest.mark.parametrize("options", OPTIONS.values(), ids=OPTIONS.keys())
def test_random_splits_in_many_ranges_read_as_the_whole_file(csv_file, options):
    data = TRICKY.replace(b",", "§".encode("latin-1")) if "delimiter" in options else TRICKY
    path = csv_file(data * 3)
    rng = random.Random(35)
    for _ in range(40):
        cuts = sorted(rng.randrange(len(data) * 3 + 1) for _ in range(rng.randrange(1, 9)))
        assert_ranges_read_as_whole(path, ranges_of(path, cuts, **options), **options)
    for n in (1, 2, 7, len(data) * 3 + 5):
        ranges = v.CsvReader(config(**options)).split_ranges(path, n)
        assert len(ranges) == n
        assert_ranges_read_as_whole(path, ranges, **options)


def test_a_range_without_a_record_start_reads_no_rows_with_the_schema(csv_file):
    path = csv_file(b'a,b\n1,"long\n\n\nnote"\n2.5,x\n')
    reader = v.CsvReader()
    ranges = ranges_of(path, [10, 14])
    assert [(part.start, part.end) for part in ranges] == [(0, 20), (20, 20), (20, 26)]
    schema = v.CsvReader.merge_schemas([reader.range_schema(path, part) for part in ranges])
    assert reader.range_schema(path, ranges[1]).dtypes() == [v.NULL_TYPE, v.NULL_TYPE]
    assert schema.dtypes() == [v.FLOAT64, v.STRING]
    empty = reader.read_range(path, ranges[1], schema)
    assert exact_contents(empty) == [("a", v.FLOAT64, []), ("b", v.STRING, [])]


def test_without_a_header_every_range_has_the_first_records_columns(csv_file):
    path = csv_file(b"\n1,2\n3,4,5\n6\n")
    ranges = ranges_of(path, [5, 11], has_header=False)
    assert [(part.start, part.end) for part in ranges] == [(0, 5), (5, 11), (11, 13)]
    _, frames = read_in_ranges(path, ranges, has_header=False)
    assert [exact_contents(frame) for frame in frames] == [
        [("col_0", v.INT64, [1]), ("col_1", v.INT64, [2])],
        [("col_0", v.INT64, [3]), ("col_1", v.INT64, [4])],
        [("col_0", v.INT64, [6]), ("col_1", v.INT64, [None])],
    ]


def test_a_column_without_values_stays_null_type_until_the_merge(csv_file):
    path = csv_file(b"a,b\n1,\n2,\xff\n3,\n")
    reader = v.CsvReader()
    ranges = ranges_of(path, [7])
    schemas = [reader.range_schema(path, part) for part in ranges]
    assert [schema.dtypes() for schema in schemas] == [[v.INT64, v.NULL_TYPE],
                                                      [v.INT64, v.STRING]]
    assert [schema.binary() for schema in schemas] == [[False, False], [False, True]]
    merged = v.CsvReader.merge_schemas(schemas)
    assert merged == v.CsvReader.merge_schemas(schemas[::-1])
    assert (merged.dtypes(), merged.binary()) == ([v.INT64, v.STRING], [False, True])
    only_first = v.CsvReader.merge_schemas(schemas[:1])
    assert only_first.dtypes() == [v.INT64, v.STRING]


def test_counts_ranges_and_schemas_pickle_as_their_fields(csv_file):
    path = csv_file(b'a,b\n1,"x\ny"\n2,z\n')
    reader = v.CsvReader()
    count = reader.count_range(path, 3, 10)
    assert (count.start, count.end, count.quotes, count.line_feeds) == (3, 10, 1, 2)
    # Past the LF at 3 under an even count of quotes before; past the quoted LF at 8 under an odd.
    assert count.record_start == [4, 9] and count.line_feeds_before == [1, 2]
    assert count.size == os.path.getsize(path)
    assert count.changed_ns == os.stat(path).st_mtime_ns
    part = reader.split_ranges(path, 1)[0]
    schema = reader.range_schema(path, part)
    for thing in (count, part, schema):
        for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(thing, protocol)) == thing
    assert repr(part) == (f"CsvRange(start=0, end={count.size}, line=1, size={count.size}, "
                          f"changed_ns={count.changed_ns})")
    assert repr(schema) == "CsvSchema('a': int64, 'b': string)"
    assert repr(count).startswith("CsvRangeCount(start=3, end=10, ")


def plan(path):
    return v.CsvReader().split_ranges(path, 1)[0]


REFUSALS = [
    ({"nrows": 5}, ValueError, "A file read in ranges cannot have nrows"),
    ({"encoding": "utf-16"}, ValueError,
     "Cannot split utf-16 text into ranges: its quote and line feed are not single bytes"),
    ({"encoding": "UTF_16be"}, ValueError,
     "Cannot split UTF_16be text into ranges: its quote and line feed are not single bytes"),
]


@pytest.mark.parametrize("options, error, message", REFUSALS, ids=["nrows", "utf-16", "utf-16-be"])
def test_options_a_range_cannot_honour_are_refused_by_every_step(csv_file, options, error,
                                                                  message):
    path = csv_file(b"a\n1\n")
    part = plan(path)
    schema = v.CsvSchema(["a"], [v.INT64], [False])
    reader = v.CsvReader(config(**options))
    for step in (lambda: reader.count_range(path, 0, 4), lambda: reader.split_ranges(path, 2),
                 lambda: reader.range_schema(path, part),
                 lambda: reader.read_range(path, part, schema)):
        with pytest.raises(error) as raised:
            step()
        assert str(raised.value) == message


def test_compressed_files_and_pipes_are_refused(csv_file, tmp_path):
    path = csv_file(gzip.compress(b"a\n1\n"), "input.csv.gz")
    with pytest.raises(RuntimeError) as raised:
        v.CsvReader().count_range(path, 0, 1)
    assert str(raised.value) == f"Cannot split a compressed file into ranges: {path}"
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)
    with subprocess.Popen(["sh", "-c", f"printf 'a\\n1\\n' > {fifo} 2>/dev/null"]) as writer:
        with pytest.raises(RuntimeError) as raised:
            v.CsvReader().split_ranges(str(fifo), 2)
    assert writer.returncode is not None
    assert str(raised.value) == f"Cannot split a pipe into ranges: {fifo}"


@pytest.mark.parametrize("call, error, message", [
    (lambda reader, path: reader.count_range(path, 3, 2), ValueError,
     "The range 3 to 2 is not within the file's 6 bytes"),
    (lambda reader, path: reader.count_range(path, 0, 7), ValueError,
     "The range 0 to 7 is not within the file's 6 bytes"),
    (lambda reader, path: reader.split_ranges(path, 0), ValueError, "n must be at least 1"),
    (lambda reader, path: v.CsvReader.record_starts([]), ValueError, "No counts to combine"),
    (lambda reader, path: v.CsvReader.record_starts([reader.count_range(path, 0, 3)]),
     ValueError, "The counts do not cover the file from its first byte to its last, in order"),
    (lambda reader, path: v.CsvReader.record_starts([reader.count_range(path, 3, 6),
                                                     reader.count_range(path, 0, 3)]),
     ValueError, "The counts do not cover the file from its first byte to its last, in order"),
    (lambda reader, path: v.CsvReader.merge_schemas([]), ValueError, "No schemas to merge"),
    (lambda reader, path: v.CsvReader.merge_schemas([v.CsvSchema(["a"], [v.INT64], [False]),
                                                     v.CsvSchema(["b"], [v.INT64], [False])]),
     ValueError, "The schemas name different columns"),
    (lambda reader, path: v.CsvSchema(["a"], [], [False]), ValueError,
     "A schema needs one dtype and one binary flag per name"),
    (lambda reader, path: reader.read_range(path, plan(path),
                                            v.CsvSchema(["b", "a"], [v.INT64] * 2, [False] * 2)),
     ValueError, "The schema does not name the columns read"),
], ids=["backwards", "past-end", "no-ranges", "no-counts", "short", "out-of-order",
        "no-schemas", "other-columns", "uneven-schema", "schema-not-the-files"])
def test_steps_given_what_does_not_fit_raise(csv_file, call, error, message):
    path = csv_file(b"a,b\n1\n")
    with pytest.raises(error) as raised:
        call(v.CsvReader(), path)
    assert str(raised.value) == message


def test_a_file_changed_after_its_plan_is_refused(csv_file):
    path = csv_file(b"a\n1\n2\n")
    reader = v.CsvReader()
    early = reader.count_range(path, 0, 3)
    part = plan(path)
    schema = reader.range_schema(path, part)
    with open(path, "ab") as out:
        out.write(b"3\n")
    for step in (lambda: reader.range_schema(path, part),
                 lambda: reader.read_range(path, part, schema)):
        with pytest.raises(RuntimeError) as raised:
            step()
        assert str(raised.value) == f"File changed while reading: {path}"
    late = reader.count_range(path, 3, os.path.getsize(path))
    with pytest.raises(RuntimeError) as raised:
        v.CsvReader.record_starts([early, late])
    assert str(raised.value) == "File changed between the counts of its ranges"


@pytest.mark.parametrize("fault, options", [
    (b'3,"open\n4,z\n', {}),
    (b'3,x\n', {"dtypes": {"b": v.BOOL}}),
    (b'3,z,extra\n', {"on_bad_lines": "error"}),
], ids=["unterminated-quote", "given-type", "too-many-fields"])
def test_errors_in_a_range_are_placed_in_the_file_as_read_places_them(csv_file, fault, options):
    # The fault's record starts the last range, on line 6 past a quoted field of three lines.
    before = b'a,b\n"1\n\n",true\n2,false\n'
    path = csv_file(before + fault)
    with pytest.raises(RuntimeError) as whole:
        read(path, **options)
    assert whole.value.__notes__ == [f"at line 6 (byte offset {len(before)})"]
    last = ranges_of(path, [len(before) - 2], **options)[-1]
    assert (last.start, last.line) == (len(before), 6)
    reader = v.CsvReader(config(**options))
    schema = v.CsvSchema(["a", "b"], [v.INT64, v.STRING], [False, False])
    for step in (lambda: reader.range_schema(path, last),
                 lambda: reader.read_range(path, last, schema)):
        with pytest.raises(RuntimeError) as raised:
            step()
        assert (str(raised.value), raised.value.__notes__) == (str(whole.value),
                                                               whole.value.__notes__)


def test_only_the_first_range_reads_the_header_and_its_byte_order_mark(csv_file):
    # A later range starting with the mark's bytes keeps them, as read keeps them in a cell.
    path = csv_file(b"\xef\xbb\xbfa,b\n1,x\n\xef\xbb\xbf2,y\n")
    for encoding in ("utf-8", "utf-8-sig"):
        ranges = ranges_of(path, [11], encoding=encoding)
        assert [part.start for part in ranges] == [0, 11]
        schema, frames = read_in_ranges(path, ranges, encoding=encoding)
        assert joined(frames) == exact_contents(read(path, encoding=encoding))
        assert frames[1].column_by_name("a").to_python_list() == ["\ufeff2"]


DATES = (b"day,at,utc,given\n"
         b"2026-12-18,2026-12-18T10:00,,2026-01-01T00:00Z\n"
         b"2024-02-29,2024-02-29 23:59:59.5,,2026-01-02T00:00+01:00\n"
         b"2026-12-19,2026-12-19,2026-12-18T10:00:00Z,2026-01-03T00:00Z\n"
         b"1969-12-31,1969-12-31T23:59:59.9999999,1970-01-01T00:00+14:00,\n")


@pytest.mark.parametrize("options", [
    {"try_parse_dates": True},
    {"try_parse_dates": True, "dtypes": {"given": "timestamp"}, "threads": 2},
    {"date_formats": {"day": "%Y-%m-%d"}, "dtypes": {"given": "timestamp"}},
], ids=["inferred", "given-timestamp", "format"])
def test_dates_in_ranges_have_the_whole_files_kinds(csv_file, options):
    # The UTC column has no value before the third record: the ranges before it report it
    # without a type, and only the merge makes it a UTC timestamp; the zone survives a pickle.
    path = csv_file(DATES)
    whole = read(path, **options)
    for cut in range(1, len(DATES)):
        ranges = ranges_of(path, [cut], **options)
        schema, frames = read_in_ranges(path, ranges, **options)
        assert joined(frames) == exact_contents(whole)
        assert pickle.loads(pickle.dumps(schema)) == schema
    assert schema.time_zones() == [whole.column_by_name(name).time_zone()
                                   for name in whole.column_names()]
