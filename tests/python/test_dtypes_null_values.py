"""CsvConfig.dtypes and CsvConfig.null_values: columns read as a given type, and texts read as
null, in read and scan_schema."""

import random

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING

from helpers import columns, config, contents, exact_contents, read, scan

THREADS = [1, 2]
NAMES = {STRING: "string", INT64: "int64", FLOAT64: "float64", BOOL: "bool"}

# One column of texts that every rule reads differently: leading zeros, a number beyond the
# 64-bit range, blanks, trailing text, exponents, flags in several cases, quoted texts, and one
# plain word, so that the column is inferred as text.
TRICKY = ["08123", "12345678901234567890", " 7", "7 ", "3.9", "1e3", "-0", "0x1A", "abc",
          "TRUE", "true", "1", "0", "yes", "False", "", '"1,5"', '"say ""hi"""', "inf", "nan",
          "1e400", "-9223372036854775808"]


def tricky_file(csv_file, rows=1):
    lines = ["c,other"] + [f"{text},{i}" for i in range(rows) for text in TRICKY]
    return csv_file(("\n".join(lines) + "\n").encode())


@pytest.mark.parametrize("threads", THREADS)
@pytest.mark.parametrize("given", [STRING, INT64, FLOAT64, BOOL], ids=str)
def test_given_type_reads_as_text_cast(csv_file, given, threads):
    # Enough rows that a read on two threads converts several blocks.
    path = tricky_file(csv_file, rows=2_000)
    as_text = read(path, threads=threads)
    assert as_text.column_by_name("c").dtype() == STRING
    expected = v.cast_types(as_text, {"c": NAMES[given]})
    got = read(path, threads=threads, dtypes={"c": given})
    assert exact_contents(got) == exact_contents(expected)


@pytest.mark.parametrize("data, dtypes, expected", [
    (b"zip\n08123\n00501\n", {"zip": "string"}, ("zip", STRING, ["08123", "00501"])),
    (b"zip\n08123\n00501\n", {"zip": "int64"}, ("zip", INT64, [8123, 501])),
    (b"id\n12345678901234567890\n7\n", {"id": STRING},
     ("id", STRING, ["12345678901234567890", "7"])),
    (b"id\n12345678901234567890\n7\n", None, ("id", INT64, [None, 7])),
    (b'n\n1\n2.5\nx\n""\n', {"n": "int64"}, ("n", INT64, [1, 2, None, None])),
    (b"n\n1\n2.5\n", {"n": FLOAT64}, ("n", FLOAT64, [1.0, 2.5])),
    (b'ok\n1\nTRUE\n0\nyes\n""\n', {"ok": "bool"},
     ("ok", BOOL, [True, True, False, False, None])),
    (b'e\n""\n""\n', {"e": "int64"}, ("e", INT64, [None, None])),
    (b"s\n\"\"\n x \n", {"s": "string"}, ("s", STRING, [None, " x "])),
], ids=["zip-text", "zip-int", "long-id-text", "long-id-inferred", "int-from-mixed",
        "float-from-int", "bool-flags", "all-empty", "string-empty-and-blanks"])
def test_given_types(csv_file, data, dtypes, expected):
    frame = read(csv_file(data), dtypes=dtypes)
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
    {"dtypes": {"w": "int64", "t": "string", "b": "bool"}},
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
