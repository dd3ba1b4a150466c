"""Type inference and value parsing, seen through read: a one-column file with one text."""

import locale
import math

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING

from helpers import columns, contents, make_frame, read, scan

NAN = object()  # stands for any NaN

# Field text (as written in the file), the column type it gives alone, and its cell.
SINGLE_FIELDS = [
    (b" ", STRING, " "),
    (b"TRUE", BOOL, True),
    (b"False", BOOL, False),
    (b"tRuE", BOOL, True),
    (b" true", STRING, " true"),
    (b"yes", STRING, "yes"),
    (b"1", INT64, 1),
    (b"-42", INT64, -42),
    (b"+7", INT64, 7),
    (b" 7", INT64, 7),
    (b"\t\x0b\x0c-7", INT64, -7),
    (b"7 ", STRING, "7 "),
    (b"9223372036854775807", INT64, 9223372036854775807),
    (b"-9223372036854775808", INT64, -9223372036854775808),
    (b"9223372036854775808", INT64, None),
    (b"9" * 20, INT64, None),
    (b"007", INT64, 7),
    (b"+", STRING, "+"),
    (b"3.5", FLOAT64, 3.5),
    (b".5", FLOAT64, 0.5),
    (b"5.", FLOAT64, 5.0),
    (b"1e3", FLOAT64, 1000.0),
    (b"-1.5E-3", FLOAT64, -0.0015),
    (b"1e", STRING, "1e"),
    (b"1e999", FLOAT64, None),
    (b"-1e999", FLOAT64, None),
    (b"1e-400", FLOAT64, None),
    (b"0.1", FLOAT64, 0.1),
    (b"123456789012345678901234567890", INT64, None),
    (b"1234567890.12345678901234567890", FLOAT64, 1234567890.1234567),
    (b"2.2250738585072014e-308", FLOAT64, 2.2250738585072014e-308),
    (b"2.2250738585072011e-308", FLOAT64, None),  # below the normal range: a range error
    (b"nan", FLOAT64, NAN),
    (b"NaN", FLOAT64, NAN),
    (b"nan(123_abc)", FLOAT64, NAN),
    (b"nan(", STRING, "nan("),
    (b"-inf", FLOAT64, -math.inf),
    (b"Infinity", FLOAT64, math.inf),
    (b"infinit", STRING, "infinit"),
    (b"0x1A", FLOAT64, 26.0),
    (b"0x1.8p3", FLOAT64, 12.0),
    (b"-0X.8P-1", FLOAT64, -0.25),
    (b"0x", STRING, "0x"),
    (b"0x1p", STRING, "0x1p"),
    (b'"1,5"', STRING, "1,5"),
    (b"1_000", STRING, "1_000"),
    (b"\xc2\xa012", STRING, "\u00a012"),
    (b'"12"', INT64, 12),
    (b"12\x00abc", INT64, 12),  # the C conversions stop at a NUL byte
    (b"1.5\x00x", FLOAT64, 1.5),
    (b"\x00", STRING, "\x00"),
]


def _same(cell, expected):
    if expected is NAN:
        return isinstance(cell, float) and math.isnan(cell)
    return cell == expected and type(cell) is type(expected)


@pytest.mark.parametrize("text, dtype, cell", SINGLE_FIELDS,
                         ids=[repr(t)[2:-1] for t, _, _ in SINGLE_FIELDS])
def test_single_field(csv_file, text, dtype, cell):
    frame = read(csv_file(b"x\n" + text + b"\n"))
    column = frame.column_by_name("x")
    assert column.dtype() == dtype
    assert _same(column.at(0), cell)


def test_negative_zero_keeps_its_sign(csv_file):
    cell = columns(read(csv_file(b"x\n-0.0\n1.5\n")))["x"][0]
    assert cell == 0.0 and math.copysign(1.0, cell) == -1.0


# Fields of one column, the type they resolve to, and the cells read.
COLUMNS = [
    ([b"1", b"2", b""], INT64, [1, 2, None]),
    ([b"1", b"2.5"], FLOAT64, [1.0, 2.5]),
    ([b"1", b"abc"], STRING, ["1", "abc"]),
    ([b"true", b"1"], STRING, ["true", "1"]),
    ([b"true", b"", b"FALSE"], BOOL, [True, None, False]),
    ([b"TrUe", b"fAlSe", b"True"], BOOL, [True, False, True]),
    # Bytes a byte's case bit maps to a letter of true or false, none a capital of it.
    ([b"true", b"\x14rue"], STRING, ["true", "\x14rue"]),
    ([b"false", b"fals\x05", b"FALS"], STRING, ["false", "fals\x05", "FALS"]),
    ([b"", b'""'], STRING, [None, None]),
    ([b"9" * 20, b"0.5"], FLOAT64, [1e20, 0.5]),
    ([b"1e999", b"1"], FLOAT64, [None, 1.0]),
    ([b" 1", b"x "], STRING, [" 1", "x "]),
]


@pytest.mark.parametrize("fields, dtype, cells", COLUMNS,
                         ids=["int-null", "int-float", "int-str", "bool-int", "bool-null", "bool-cases",
                              "bool-near-true", "bool-near-false",
                              "all-empty", "big-int-as-float", "overflow-null", "spaces-kept"])
def test_column_resolution(csv_file, fields, dtype, cells):
    path = csv_file(b"x\n" + b"\n".join(f + b",1" for f in fields) + b"\n")
    frame = read(path)
    assert frame.column_by_name("x").dtype() == dtype
    assert columns(frame)["x"] == cells
    assert scan(path)["x"] == {STRING: "string", INT64: "int64", FLOAT64: "float64",
                               BOOL: "bool"}[dtype]


@pytest.fixture(params=["de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"])
def process_locale(request):
    """The process runs under a locale whose decimal point may be a comma."""
    try:
        previous = locale.setlocale(locale.LC_ALL, request.param)
    except locale.Error:
        pytest.skip(f"locale {request.param} is not installed")
    yield
    locale.setlocale(locale.LC_ALL, previous)


def test_numbers_ignore_the_process_locale(csv_file, process_locale):
    frame = read(csv_file(b"x,y\n1.5,0x1p-1\n2,1e999999999999999999\n"))
    assert columns(frame) == {"x": [1.5, 2.0], "y": [0.5, None]}


def test_cleaning_conversions_ignore_the_process_locale(process_locale):
    frame = make_frame(("s", STRING, ["1.5", "2,5"]), ("f", FLOAT64, [None, 0.25]))
    cast = v.cast_types(frame, {"s": "float64"})
    assert contents(cast)[0] == ("s", FLOAT64, [1.5, 2.0])
    filled = v.fill_nulls(frame, "1.5", ["f"])
    assert contents(filled)[1] == ("f", FLOAT64, [1.5, 0.25])
