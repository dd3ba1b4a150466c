import math

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING

from helpers import contents, make_frame

INCOMPATIBLE = "Fill value is incompatible with target column type"

# (column type, fill value, the value stored in the null cell)
FILLS = {
    "int-text": (INT64, "42", 42),
    "int-text-leading-space": (INT64, " 42", 42),
    "int-text-sign": (INT64, "-7", -7),
    "int-float-truncates": (INT64, 2.9, 2),
    "int-negative-float-truncates": (INT64, -2.9, -2),
    "int-float-nan": (INT64, math.nan, 0),
    "int-float-saturates": (INT64, 1e30, 2**63 - 1),
    "int-bool": (INT64, True, 1),
    "float-text-exponent": (FLOAT64, "1e3", 1000.0),
    "float-text-hex": (FLOAT64, "0x10", 16.0),
    "float-text-infinity": (FLOAT64, "-Infinity", -math.inf),
    "float-int": (FLOAT64, 7, 7.0),
    "float-bool": (FLOAT64, False, 0.0),
    "string-int": (STRING, 0, "0"),
    "string-negative-int": (STRING, -12, "-12"),
    "string-float": (STRING, 1.5, "1.500000"),
    "string-bool": (STRING, True, "true"),
    "string-text-untrimmed": (STRING, " x ", " x "),
    "bool-text-upper": (BOOL, "TRUE", True),
    "bool-text-one": (BOOL, "1", True),
    "bool-text-false": (BOOL, "False", False),
    "bool-text-zero": (BOOL, "0", False),
    "bool-float-zero": (BOOL, 0.0, False),
    "bool-float-nan": (BOOL, math.nan, True),
    "bool-int": (BOOL, 5, True),
}

NON_NULL = {INT64: 9, FLOAT64: 9.5, STRING: "keep", BOOL: False}


@pytest.mark.parametrize(("dtype", "value", "stored"), FILLS.values(), ids=FILLS.keys())
def test_fill_value_is_converted_to_the_column_type(dtype, value, stored):
    frame = make_frame(("c", dtype, [NON_NULL[dtype], None]))
    column = v.fill_nulls(frame, value).column_by_name("c")
    assert column.dtype() == dtype
    assert column.at(0) == NON_NULL[dtype]
    assert not column.is_null(1)
    assert column.at(1) == stored and type(column.at(1)) is type(stored)


def test_float_text_nan_fills_nan():
    frame = make_frame(("c", FLOAT64, [None]))
    assert math.isnan(v.fill_nulls(frame, "nan").column_by_name("c").at(0))


REJECTED = {
    "int-trailing-space": (INT64, "42 "),
    "int-trailing-letter": (INT64, "4x"),
    "int-empty": (INT64, ""),
    "int-decimal": (INT64, "4.0"),
    "int-too-large": (INT64, "9" * 20),
    "int-nul-byte": (INT64, "4\x00"),
    "float-out-of-range": (FLOAT64, "1e999"),
    "float-underflow": (FLOAT64, "1e-999"),
    "float-trailing-letter": (FLOAT64, "1.5x"),
    "float-empty": (FLOAT64, ""),
    "bool-yes": (BOOL, "yes"),
    "bool-leading-space": (BOOL, " true"),
    "null-type-int": (NULL_TYPE, 1),
    "null-type-text": (NULL_TYPE, "x"),
    "null-type-bool": (NULL_TYPE, False),
}


@pytest.mark.parametrize(("dtype", "value"), REJECTED.values(), ids=REJECTED.keys())
def test_value_the_column_cannot_take_is_rejected(dtype, value):
    frame = make_frame(("ok", STRING, [None]), ("c", dtype, [None]))
    with pytest.raises(ValueError) as err:
        v.fill_nulls(frame, value)
    assert str(err.value) == INCOMPATIBLE


@pytest.fixture
def holey():
    return make_frame(
        ("s", STRING, [None, "a"]),
        ("n", INT64, [1, None]),
        ("z", NULL_TYPE, [None, None]),
    )


@pytest.mark.parametrize("value", [None, b"7", bytearray(b"7"), [1], {}, object()],
                         ids=["none", "bytes", "bytearray", "list", "dict", "object"])
def test_values_without_a_cell_form_change_nothing(holey, value):
    assert contents(v.fill_nulls(holey, value)) == contents(holey)


def test_only_the_subset_is_filled(holey):
    # The NULL_TYPE column would reject the value, but it is not a target.
    assert contents(v.fill_nulls(holey, "1", subset=["n"])) == [
        ("s", STRING, [None, "a"]),
        ("n", INT64, [1, 1]),
        ("z", NULL_TYPE, [None, None]),
    ]


def test_value_outside_int64_fails_in_conversion(holey):
    with pytest.raises(RuntimeError) as err:
        v.fill_nulls(holey, 2**64, subset=["n"])
    assert str(err.value).startswith("Unable to cast Python instance of type <class 'int'>")


@pytest.mark.parametrize("nulls", [set(), set(range(130)), {0, 63, 64, 127, 128, 129},
                                   set(range(60, 70)) | {129}], ids=["none", "all", "word-edges",
                                                                     "run-across-words"])
@pytest.mark.parametrize("fill", ["?", "", "long fill"])
def test_string_nulls_anywhere_in_the_words_are_filled(nulls, fill):
    texts = [None if row in nulls else "ab"[: row % 3] for row in range(130)]
    frame = make_frame(("s", STRING, texts))
    expected = [fill if text is None else text for text in texts]
    assert contents(v.fill_nulls(frame, fill, ["s"])) == [("s", STRING, expected)]


@pytest.mark.parametrize("rows", [8195, 2**19 + 3], ids=["short", "streamed"])
@pytest.mark.parametrize("dtype, fill, cell", [(INT64, -1, int), (FLOAT64, 0.5, float)],
                         ids=["int", "float"])
def test_number_nulls_across_long_columns_are_filled(dtype, fill, cell, rows):
    # Nulls at the edges of 64-cell words and of the 4096-cell stretches the values move in,
    # and in the last, partial word; the longer column is written past the cache.
    nulls = {0, 63, 64, 4095, 4096, 4097, rows - 4, rows - 3, rows - 1} | set(range(5000, 5200))
    cells = [None if row in nulls else cell(row) for row in range(rows)]
    frame = make_frame(("n", dtype, cells))
    expected = [fill if c is None else c for c in cells]
    assert contents(v.fill_nulls(frame, fill, ["n"])) == [("n", dtype, expected)]
