"""CsvConfig.dtypes and CsvConfig.null_values: columns read as a given type, and texts read as
null, in read and scan_schema."""

import gzip
import math
import random

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING

from helpers import columns, config, contents, exact_contents, make_frame, read, scan

THREADS = [1, 2]
NAMES = {STRING: "string", INT64: "int64", FLOAT64: "float64", BOOL: "bool"}

REFUSED = object()

# Texts a column given its type reads as a value of that type, and those it refuses: each must be
# wholly a value. int64: an integer as inference reads one, in range; float64: an integer or a
# float as inference reads them, finite once rounded or an inf/nan word, with numbers below the
# range of a double read as the nearest one; bool: true or false in any case, 1 or 0.
STRICT = [
    (INT64, "08123", 8123), (INT64, " 7", 7), (INT64, "+7", 7), (INT64, "-0", 0),
    (INT64, "-9223372036854775808", -2**63), (INT64, "9223372036854775807", 2**63 - 1),
    (INT64, "9223372036854775808", REFUSED), (INT64, "12345678901234567890", REFUSED),
    (INT64, "7 ", REFUSED), (INT64, "3.9", REFUSED), (INT64, "1e3", REFUSED),
    (INT64, "0x10", REFUSED), (INT64, "12abc", REFUSED), (INT64, "TRUE", REFUSED),
    (INT64, '"1,5"', REFUSED),
    (FLOAT64, "3.9", 3.9), (FLOAT64, "12", 12.0), (FLOAT64, "1e3", 1000.0), (FLOAT64, ".5", 0.5),
    (FLOAT64, " 7", 7.0), (FLOAT64, "12345678901234567890", 1.2345678901234567e19),
    (FLOAT64, "0x1A", 26.0), (FLOAT64, "inf", math.inf), (FLOAT64, "-Infinity", -math.inf),
    (FLOAT64, "1.7976931348623157e308", 1.7976931348623157e308), (FLOAT64, "1e-400", 0.0),
    (FLOAT64, "-4.9e-324", -5e-324), (FLOAT64, "2.2250738585072011e-308", 2.225073858507201e-308),
    (FLOAT64, '"1,5"', REFUSED), (FLOAT64, '"2,25"', REFUSED), (FLOAT64, "1e400", REFUSED),
    (FLOAT64, "-1.8e308", REFUSED), (FLOAT64, "1" * 400, REFUSED), (FLOAT64, "12abc", REFUSED),
    (FLOAT64, "7 ", REFUSED), (FLOAT64, "1.5.2", REFUSED), (FLOAT64, "true", REFUSED),
    (BOOL, "true", True), (BOOL, "FALSE", False), (BOOL, "tRuE", True), (BOOL, "1", True),
    (BOOL, "0", False), (BOOL, "yes", REFUSED), (BOOL, "nan", REFUSED), (BOOL, "01", REFUSED),
    (BOOL, " true", REFUSED), (BOOL, "t", REFUSED), (BOOL, "2", REFUSED), (BOOL, "1.0", REFUSED),
    (STRING, "08123", "08123"), (STRING, " x ", " x "), (STRING, "12345678901234567890",
                                                          "12345678901234567890"),
]


@pytest.mark.parametrize("given, text, value", STRICT,
                         ids=[f"{NAMES[t]}-{x[:24]}" for t, x, _ in STRICT])
def test_given_types_are_strict(csv_file, given, text, value):
    path = csv_file(f"n,c\n1,{text}\n".encode())
    for errors in ["raise", "null"]:
        if value is REFUSED and errors == "raise":
            with pytest.raises(RuntimeError) as err:
                read(path, dtypes={"c": given}, dtype_errors=errors)
            field = text.strip('"')
            field = field if len(field) <= 40 else field[:40] + "..."
            assert str(err.value) == f'Cannot read "{field}" as {NAMES[given]} in column "c"'
            assert err.value.__notes__ == ["at line 2 (byte offset 4)"]
            continue
        got = read(path, dtypes={"c": given}, dtype_errors=errors).column_by_name("c")
        assert got.dtype() == given
        cell = None if value is REFUSED else value
        assert exact_contents(make_frame(("c", given, [got.at(0)]))) == \
            exact_contents(make_frame(("c", given, [cell]))), errors
    # NaN, which equals nothing, reads as NaN.
    assert math.isnan(read(csv_file(b"c\nnan\nNaN\n"), dtypes={"c": FLOAT64})
                      .column_by_name("c").at(1))


def faulty_file(faults, rows=60_000):
    """Rows of three integer columns with the given faults, {row: line}, in place of rows (a
    line of None ends the file with an unterminated quote); and each row's line and byte
    offset."""
    lines, places, offset = ["a,b,c"], [], 6
    for row in range(rows):
        line = faults.get(row, f"{row},{row % 7},{row % 5}")
        if line is None:
            line = '1,2,"open'
        places.append((len(lines) + 1, offset))
        lines.append(line)
        offset += len(line) + 1
        if line == '1,2,"open':
            break
    return ("\n".join(lines) + "\n").encode(), places


# Several faults in one file: the read fails at the first in file order (by record, then by
# field), on any number of threads, plain or compressed.
FAULTS = [
    ({30_000: "1,x,y", 50_000: None}, {"usecols": ["c", "b", "a"]}, 30_000, "x", "b"),
    ({30_000: "1,x,3", 40_000: "1,2,3,4", 50_000: None}, {}, 30_000, "x", "b"),
    ({20_000: "1,2,3,4", 30_000: "1,x,3"}, {}, 20_000, None, None),
    ({5: "1,2,3.5", 45_000: "x,2,3"}, {}, 5, "3.5", "c"),
    ({59_990: "1,2,1e3", 59_995: None}, {}, 59_990, "1e3", "c"),
    ({0: "1,x,3", 10: "y,2,3"}, {"has_header": False}, 0, "x", "col_1"),
]


@pytest.mark.parametrize("faults, options, row, field, column", FAULTS, ids=[
    "leftmost-field", "before-bad-line", "bad-line-first", "first-block",
    "same-block-as-split-error", "first-record-without-header"])
@pytest.mark.parametrize("compress", [lambda data: data, gzip.compress], ids=["plain", "gzip"])
def test_first_error_in_file_order(csv_file, faults, options, row, field, column, compress):
    data, places = faulty_file(faults)
    if options.get("has_header") is False:
        data = data.split(b"\n", 1)[1]
        places = [(line - 1, offset - 6) for line, offset in places]
    names = ["col_0", "col_1", "col_2"] if options.get("has_header") is False else ["a", "b", "c"]
    path = csv_file(compress(data))
    for threads in [1, 2, 3, 8]:
        with pytest.raises(RuntimeError) as err:
            read(path, threads=threads, on_bad_lines="error",
                 dtypes=dict.fromkeys(names, "int64"), **options)
        if field is None:
            assert str(err.value) == "CSV record has 4 fields, more than the 3 columns"
        else:
            assert str(err.value) == f'Cannot read "{field}" as int64 in column "{column}"'
        line, offset = places[row]
        assert err.value.__notes__ == [f"at line {line} (byte offset {offset})"], threads


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("options, expected", [
    ({"usecols": ["a"]}, {"a": [1, 2, 3]}),
    ({"nrows": 1}, {"a": [1], "b": [2]}),
    ({"on_bad_lines": "skip"}, {"a": [1, 3], "b": [2, 4]}),
], ids=["unselected-column", "past-nrows", "skipped-record"])
def test_only_loaded_fields_are_checked(csv_file, options, expected, threads):
    path = csv_file(b"a,b\n1,2\n2,x,9\n3,4\n")
    got = read(path, threads=threads, dtypes={"a": "int64", "b": "int64"}, **options)
    assert columns(got) == expected
    assert scan(path, dtypes={"b": "int64"}, **options) == {"a": "int64", "b": "int64"}


# The field as the file holds it, and as the message shows it: cut to 40 characters, bytes that
# are not UTF-8 as \xNN (a U+FFFD in the text stays itself).
@pytest.mark.parametrize("name, raw, shown", [
    ("c", b"x" * 40, "x" * 40),
    ("c", b"x" * 41, "x" * 40 + "..."),
    ("c", "é".encode() * 45, "é" * 40 + "..."),
    ("c", b"a\xffb\xe2\x82c\xef\xbf\xbd", "a\\xffb\\xe2\\x82c\ufffd"),
    ("c", b'"say ""hi"""', 'say "hi"'),
    ("naïve", b"x", "x"),
], ids=["forty", "cut", "cut-characters", "not-utf8", "quotes", "name"])
def test_error_quotes_the_field(csv_file, name, raw, shown):
    path = csv_file(name.encode() + b"\n" + raw + b"\n")
    with pytest.raises(RuntimeError) as err:
        read(path, dtypes={name: "bool"})
    assert str(err.value) == f'Cannot read "{shown}" as bool in column "{name}"'


def test_dtype_errors_attribute():
    cfg = v.CsvConfig()
    cfg.dtype_errors = "null"
    assert cfg.dtype_errors == "null"
    with pytest.raises(ValueError) as err:
        cfg.dtype_errors = "coerce"
    assert str(err.value) == "Unknown dtype_errors: coerce"
    with pytest.raises(TypeError):
        cfg.dtype_errors = None
    assert cfg.dtype_errors == "null"


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("data, options, expected", [
    (b"zip\n08123\n00501\n", {"dtypes": {"zip": "string"}}, ("zip", STRING, ["08123", "00501"])),
    (b"zip\n08123\n00501\n", {"dtypes": {"zip": "int64"}}, ("zip", INT64, [8123, 501])),
    (b"id\n12345678901234567890\n7\n", {"dtypes": {"id": STRING}},
     ("id", STRING, ["12345678901234567890", "7"])),
    (b"id\n12345678901234567890\n7\n", {}, ("id", INT64, [None, 7])),
    (b'n\n1\n2.5\nx\n""\nNA\n', {"dtypes": {"n": "int64"}, "dtype_errors": "null",
                                 "null_values": ["NA"]}, ("n", INT64, [1, None, None, None, None])),
    (b"n\n1\n2.5\n", {"dtypes": {"n": FLOAT64}}, ("n", FLOAT64, [1.0, 2.5])),
    (b'ok\n1\nTRUE\n0\nfalse\n""\nNA\n', {"dtypes": {"ok": "bool"}, "null_values": ["NA"]},
     ("ok", BOOL, [True, True, False, False, None, None])),
    (b'ok\ntrue\nyes\n1\n', {"dtypes": {"ok": "bool"}, "dtype_errors": "null"},
     ("ok", BOOL, [True, None, True])),
    (b'e\n""\n""\n', {"dtypes": {"e": "int64"}}, ("e", INT64, [None, None])),
    (b"s\n\"\"\n x \n", {"dtypes": {"s": "string"}}, ("s", STRING, [None, " x "])),
    (b'n\n"1"\n"2"\n"3"""\n4\r\n', {"dtypes": {"n": "int64"}, "dtype_errors": "null"},
     ("n", INT64, [1, 2, None, 4])),
], ids=["zip-text", "zip-int", "long-id-text", "long-id-inferred", "int-from-mixed-as-null",
        "float-from-int", "bool-flags", "bool-as-null", "all-empty", "string-empty-and-blanks",
        "quoted-and-cr-lf"])
def test_given_types(csv_file, data, options, expected, threads):
    frame = read(csv_file(data), threads=threads, **options)
    assert contents(frame) == [expected]


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("data, options, expected", [
    (b"a,b,c\n01,2,x\n03,4,y\n",
     {"usecols": ["c", "a", "c"], "dtypes": {"a": "string", "b": "bool"}},
     [("c", STRING, ["x", "y"]), ("a", STRING, ["01", "03"]), ("c", STRING, ["x", "y"])]),
    (b"a,b\n01,2\n03,4\n05,6\n", {"nrows": 2, "dtypes": {"b": "float64"}},
     [("a", INT64, [1, 3]), ("b", FLOAT64, [2.0, 4.0])]),
    (b"01,2\n03\n", {"has_header": False, "dtypes": {"col_0": "string", "col_1": "string"}},
     [("col_0", STRING, ["01", "03"]), ("col_1", STRING, ["2", None])]),
    (b"a,b\n\n", {"dtypes": {"a": "int64"}}, [("a", INT64, []), ("b", STRING, [])]),
], ids=["usecols", "nrows", "no-header", "no-rows"])
def test_given_types_with_other_options(csv_file, data, options, expected, threads):
    assert contents(read(csv_file(data), threads=threads, **options)) == expected


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("data, options, message", [
    (b"a,b\n1,2\n", {"dtypes": {"nope": "int64"}}, "Column not found: nope"),
    (b"a,b\n1,2\n", {"dtypes": {"z": "int64", "y": "int64"}}, "Column not found: y"),
    (b"a,b\n1,2\n", {"usecols": ["x"], "dtypes": {"nope": "int64"}}, "Column not found: x"),
    (b"a,b\n1,2\n", {"usecols": ["a"], "dtypes": {"b": "int64", "nope": "int64"}},
     "Column not found: nope"),
    (b"a,b\n1,\"2\n", {"dtypes": {"nope": "int64"}}, "Unterminated quoted CSV record"),
    (b"", {"dtypes": {"a": "int64"}}, "Column not found: a"),
    (b"a,b\n1,2\n", {"has_header": False, "dtypes": {"a": "int64"}}, "Column not found: a"),
], ids=["missing", "first-missing-by-name", "usecols-first", "unselected-still-checked",
        "broken-record-first", "empty-file", "no-header"])
def test_given_names_the_file_lacks(csv_file, data, options, message, threads):
    with pytest.raises(RuntimeError) as err:
        read(csv_file(data), threads=threads, **options)
    assert str(err.value) == message


def test_dtypes_attribute():
    cfg = v.CsvConfig()
    assert cfg.dtypes is None
    cfg.dtypes = {"a": "string", "b": INT64, "c": "float64", "d": v.BOOL}
    got = cfg.dtypes
    assert got == {"a": STRING, "b": INT64, "c": FLOAT64, "d": BOOL}
    assert all(isinstance(t, v.DType) for t in got.values())
    got["a"] = BOOL
    assert cfg.dtypes["a"] == STRING and cfg.dtypes is not cfg.dtypes
    cfg.dtypes = {}
    assert cfg.dtypes == {}
    cfg.dtypes = None
    assert cfg.dtypes is None


@pytest.mark.parametrize("given, text", [
    ("null", "null"), (v.NULL_TYPE, "null"), ("Int64", "Int64"), ("integer", "integer"),
    ("", ""), ("string ", "string "),
])
def test_unknown_dtypes_are_refused(given, text):
    cfg = v.CsvConfig()
    cfg.dtypes = {"kept": "int64"}
    with pytest.raises(ValueError) as err:
        cfg.dtypes = {"a": "string", "b": given}
    assert str(err.value) == "Unknown dtype: " + text
    assert cfg.dtypes == {"kept": INT64}


@pytest.mark.parametrize("value", [{"a": 1}, {"a": None}, ["a"], "string"])
def test_dtypes_of_other_kinds_are_refused(value):
    with pytest.raises(TypeError):
        v.CsvConfig().dtypes = value


def test_reader_keeps_its_copy(csv_file):
    path = csv_file(b"a\n01\nNA\n")
    cfg = config(dtypes={"a": "string"}, null_values=["NA"])
    reader = v.CsvReader(cfg)
    cfg.dtypes = None
    cfg.null_values = None
    assert columns(reader.read(path)) == {"a": ["01", None]}


def test_scan_schema_reports_given_types(csv_file):
    path = csv_file(b"zip,n,x\n08123,1,a\n00501,2,b\n")
    assert scan(path, dtypes={"zip": STRING, "n": "float64", "nope": "bool"}) == {
        "zip": "string", "n": "float64", "x": "string"}
    # Names are the header's there, whatever has_header says.
    assert scan(path, has_header=False, dtypes={"zip": "int64", "col_0": "bool"}) == {
        "zip": "int64", "n": "int64", "x": "string"}


# ---- null_values --------------------------------------------------------------------------------

LONG = "x" * 70


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("data, markers, expected", [
    (b"n\n1\nNA\n3\n", ["NA"], ("n", INT64, [1, None, 3])),
    (b"x\n1.5\n#NULL!\n\n2\n", ["NA", "#NULL!", "-"], ("x", FLOAT64, [1.5, None, 2.0])),
    (b"b\ntrue\n-\nFALSE\n", ["-"], ("b", BOOL, [True, None, False])),
    (b"s\nabc\nNA\nna\n", ["NA"], ("s", STRING, ["abc", None, "na"])),
    (b"n\n1\n\"NA\"\n\"N\"\"A\"\n", ["NA", 'N"A'], ("n", INT64, [1, None, None])),
    (b"n\n1\n NA\nNA \n", ["NA"], ("n", STRING, ["1", " NA", "NA "])),
    (b"n\n1\n-999\n3\n", ["-999"], ("n", INT64, [1, None, 3])),
    (b"n\nNA\nNA\n", ["NA"], ("n", STRING, [None, None])),
    (b'n\n1\n""\n2\n', [""], ("n", INT64, [1, None, 2])),
    (f"s\n{LONG}\n{LONG}y\n{'x' * 63}\n".encode(), [LONG],
     ("s", STRING, [None, LONG + "y", "x" * 63])),
    (b"n\n1\nNA\n3\n", [], ("n", STRING, ["1", "NA", "3"])),
    ("n\n1\n\u2014\n\u00f1\n3\n".encode(), ["\u2014", "\u00f1"], ("n", INT64, [1, None, None, 3])),
], ids=["int", "float", "bool", "string", "quoted", "untrimmed", "number-marker", "only-markers",
        "empty-marker", "long-marker", "no-markers", "non-ascii"])
def test_null_markers(csv_file, data, markers, expected, threads):
    path = csv_file(data)
    frame = read(path, threads=threads, null_values=markers)
    assert contents(frame) == [expected]
    assert scan(path, null_values=markers) == {expected[0]: NAMES[expected[1]]}


MARKERS = ["NA", "#NULL!", "-999"]


def marked_csv(seed, rows):
    """A file whose fields are now and then one of the markers, bare or quoted, and the same file
    with each of those fields empty instead. Some columns widen late (to float, to text), so that
    cells converted early are converted again."""
    rnd = random.Random(seed)
    marked, blank = ["i,w,t,b,s,late"], ["i,w,t,b,s,late"]
    for row in range(rows):
        fields = [str(row), "2.5" if row == rows - 5 else str(rnd.randrange(100)),
                  "text" if row == rows - 9 else str(rnd.randrange(10)),
                  rnd.choice(["true", "False"]), rnd.choice(["a", '"b,c"', " d "]),
                  str(rnd.randrange(5)) if row > rows // 2 else ""]
        plain = list(fields)
        for col in range(1, len(fields)):
            if rnd.random() < 0.1:
                marker = rnd.choice(MARKERS)
                fields[col] = f'"{marker}"' if rnd.random() < 0.3 else marker
                plain[col] = '""' if fields[col].startswith('"') else ""
        if rnd.random() < 0.02:
            cut = rnd.randrange(1, len(fields))
            fields, plain = fields[:cut], plain[:cut]
        marked.append(",".join(fields))
        blank.append(",".join(plain))
    return ("\n".join(marked) + "\n").encode(), ("\n".join(blank) + "\n").encode()


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("options", [
    {}, {"nrows": 3_000}, {"usecols": ["late", "w", "late"]}, {"has_header": False},
    {"dtypes": {"w": "float64", "t": "string", "b": "bool"}},
], ids=["all", "nrows", "usecols", "no-header", "dtypes"])
def test_markers_read_as_empty_fields(csv_file, options, threads):
    marked, blank = marked_csv(7, rows=8_000)
    got = read(csv_file(marked, "marked.csv"), threads=threads, null_values=MARKERS, **options)
    expected = read(csv_file(blank, "blank.csv"), threads=threads, **options)
    assert exact_contents(got) == exact_contents(expected)
    if not options:
        assert scan(csv_file(marked, "marked.csv"), null_values=MARKERS) == \
            scan(csv_file(blank, "blank.csv"))


def test_null_values_attribute():
    cfg = v.CsvConfig()
    assert cfg.null_values is None
    cfg.null_values = ["NA", "#NULL!"]
    got = cfg.null_values
    got.append("x")
    assert cfg.null_values == ["NA", "#NULL!"]
    cfg.null_values = None
    assert cfg.null_values is None
    with pytest.raises(TypeError):
        cfg.null_values = [1]
