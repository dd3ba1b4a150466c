import math

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column

from helpers import contents, make_frame


@pytest.fixture
def abc():
    return make_frame(
        ("a", INT64, [1, None]), ("b", STRING, ["x", None]), ("c", BOOL, [True, None]))


@pytest.mark.parametrize(("mapping", "names"), [
    ({}, ["a", "b", "c"]),
    ({"zz": "a"}, ["a", "b", "c"]),
    ({"a": "a"}, ["a", "b", "c"]),
    ({"a": "b", "b": "c"}, ["b", "c", "c"]),
    ({"a": "b", "b": "a"}, ["b", "a", "c"]),
    ({"c": ""}, ["a", "b", ""]),
], ids=["empty", "no-match", "same", "no-chaining", "swap", "empty-name"])
def test_rename_columns(abc, mapping, names):
    result = v.rename_columns(abc, mapping)
    assert contents(result) == [(new, *rest) for new, (_, *rest) in zip(names, contents(abc))]


def test_rename_onto_an_existing_name_keeps_both_and_lookup_finds_the_later(abc):
    result = v.rename_columns(abc, {"a": "b"})
    assert result.column_names() == ["b", "b", "c"]
    assert result.column_by_name("b").dtype() == STRING


@pytest.mark.parametrize("mapping", [{"a": 1}, {1: "a"}, ["a"], "a", None],
                         ids=["int-value", "int-key", "list", "str", "none"])
@pytest.mark.parametrize("op", [v.rename_columns, v.cast_types])
def test_mapping_must_map_str_to_str(abc, op, mapping):
    with pytest.raises(TypeError):
        op(abc, mapping)


# (source type, non-null source cell, target name, resulting cell). Nulls are added by the test.
CASTS = {
    "string-int-trailing": (STRING, "12abc", "int64", 12),
    "string-int-leading-space": (STRING, " 7", "int64", 7),
    "string-int-decimal": (STRING, "3.9", "int64", 3),
    "string-int-exponent": (STRING, "1e3", "int64", 1),
    "string-int-none": (STRING, "abc", "int64", None),
    "string-int-empty": (STRING, "", "int64", None),
    "string-int-too-large": (STRING, "9" * 20, "int64", None),
    "string-float-exponent": (STRING, "1e3", "float64", 1000.0),
    "string-float-trailing": (STRING, "1.5x", "float64", 1.5),
    "string-float-none": (STRING, "abc", "float64", None),
    "string-float-overflow": (STRING, "1e999", "float64", None),
    "string-bool-upper": (STRING, "TRUE", "bool", True),
    "string-bool-one": (STRING, "1", "bool", True),
    "string-bool-yes": (STRING, "yes", "bool", False),
    "string-bool-zero": (STRING, "0", "bool", False),
    "string-bool-empty": (STRING, "", "bool", False),
    "string-bool-space": (STRING, " true", "bool", False),
    "string-string": (STRING, " x ", "string", " x "),
    "int-string": (INT64, -5, "string", "-5"),
    "int-int": (INT64, 2**63 - 1, "int64", 2**63 - 1),
    "int-float": (INT64, 2**53 + 1, "float64", float(2**53)),
    "int-bool-one": (INT64, 1, "bool", True),
    "int-bool-two": (INT64, 2, "bool", False),
    "float-string": (FLOAT64, 1.5, "string", "1.500000"),
    "float-string-rounds": (FLOAT64, 0.1234567, "string", "0.123457"),
    "float-string-inf": (FLOAT64, math.inf, "string", "inf"),
    "float-int": (FLOAT64, 2.9, "int64", 2),
    "float-int-negative": (FLOAT64, -2.9, "int64", -2),
    "float-int-small-negative": (FLOAT64, -0.3, "int64", 0),
    "float-int-rounds-up-in-text": (FLOAT64, 2.9999999, "int64", 3),
    "float-int-rounds-up-negative": (FLOAT64, -2.9999999, "int64", -3),
    "float-int-large": (FLOAT64, 9.2e18, "int64", 9200000000000000000),
    "float-int-lowest": (FLOAT64, -(2.0**63), "int64", -(2**63)),
    "float-int-too-large": (FLOAT64, 1e20, "int64", None),
    "float-int-nan": (FLOAT64, math.nan, "int64", None),
    "float-int-inf": (FLOAT64, -math.inf, "int64", None),
    "float-float-tiny": (FLOAT64, 1e-7, "float64", 1e-7),
    "float-float-digits": (FLOAT64, 0.1234567, "float64", 0.1234567),
    "float-float-huge": (FLOAT64, 1.5e300, "float64", 1.5e300),
    "float-bool-one": (FLOAT64, 1.0, "bool", True),
    "float-bool-two": (FLOAT64, 2.0, "bool", False),
    "float-bool-almost-one": (FLOAT64, 1.0000001, "bool", False),
    "float-bool-nan": (FLOAT64, math.nan, "bool", False),
    "bool-string": (BOOL, True, "string", "true"),
    "bool-string-false": (BOOL, False, "string", "false"),
    "bool-int-true": (BOOL, True, "int64", 1),
    "bool-int-false": (BOOL, False, "int64", 0),
    "bool-float-true": (BOOL, True, "float64", 1.0),
    "bool-float-false": (BOOL, False, "float64", 0.0),
    "bool-bool": (BOOL, False, "bool", False),
}
TARGETS = {"string": STRING, "int64": INT64, "float64": FLOAT64, "bool": BOOL}


@pytest.mark.parametrize(("dtype", "cell", "target", "result"), CASTS.values(), ids=CASTS.keys())
def test_cast_converts_each_cell(dtype, cell, target, result):
    frame = make_frame(("before", STRING, ["p", "q"]), ("c", dtype, [None, cell]))
    column = v.cast_types(frame, {"c": target}).column_by_index(1)
    assert (column.name(), column.dtype()) == ("c", TARGETS[target])
    assert column.at(0) is None
    assert column.at(1) == result and type(column.at(1)) is type(result)


@pytest.mark.parametrize("rows", [131, 2**19 + 3], ids=["short", "streamed"])
def test_cast_int_to_float_rounds_each_cell_and_keeps_nulls(rows):
    # Integers past 2**53 round to the nearest double, ties to even; nulls at the edges of the
    # 64-cell words and in the odd last cell; the longer column is written past the cache.
    edges = [2**53 + 1, 2**53 + 3, -(2**53) - 1, 2**63 - 5, -(2**63), 2**62 + 2**10 + 1, 7, -7]
    nulls = {0, 63, 64, 127, rows - 2}
    cells = [None if row in nulls else edges[row % len(edges)] + row % 5 for row in range(rows)]
    column = v.cast_types(make_frame(("n", INT64, cells)), {"n": "float64"}).column_by_index(0)
    assert [column.at(i) for i in range(rows)] == [None if n is None else float(n) for n in cells]


def test_integer_text_at_every_number_of_digits():
    numbers = [0, 2**63 - 1, -(2**63)] + [sign * (10**k + d) for k in range(19)
                                          for d in (-1, 0, 1) for sign in (1, -1)]
    cells = [None if i % 5 == 1 else n for i, n in enumerate(numbers)]
    column = v.cast_types(make_frame(("n", INT64, cells)), {"n": "string"}).column_by_index(0)
    assert [column.at(i) for i in range(column.size())] == [
        None if n is None else str(n) for n in cells]


@pytest.mark.parametrize("x", [
    0.0078125, -0.0078125, 0.0234375,  # exact ties: to even
    0.9999995, 0.99999949999999994, 2.9999999, -2.9999999,  # rounding carries into the integer
    -0.0, -1e-9, 5e-324, 2.0**-30, 0.1, 123456.7890125,
    12.25, -99.5, 9.9999996, -99.9999996,  # one or two integer digits, and carries into one more
    5e-7, -2.5e-6, 4.5e-7, 0.000487,  # below 2^-11: fractions that do not fit 64 bits
    2.0**53 + 2, 2.0**63 - 1024, 2.0**63, 1e20, -1.5e300, math.nan,
])
def test_cast_float_to_string_writes_what_printf_does(x):
    frame = make_frame(("c", FLOAT64, [x]))
    assert v.cast_types(frame, {"c": "string"}).column_by_name("c").at(0) == "%f" % x


def test_cast_float_nan_to_float_stays_nan():
    frame = make_frame(("c", FLOAT64, [math.nan, -0.0]))
    column = v.cast_types(frame, {"c": "float64"}).column_by_name("c")
    assert math.isnan(column.at(0))
    assert math.copysign(1.0, column.at(1)) == -1.0


@pytest.mark.parametrize(("target", "result"), [
    ("string", ["", None]), ("int64", [None, None]),
    ("float64", [None, None]), ("bool", [False, None]),
])
def test_cast_null_type_column(target, result):
    # A NULL_TYPE cell flagged as not null reads as the empty value.
    frame = make_frame(("z", NULL_TYPE, [5, None]))
    assert contents(v.cast_types(frame, {"z": target})) == [("z", TARGETS[target], result)]


@pytest.mark.parametrize("target", ["Int64", "float", "null", "str", "unknown", ""])
def test_unknown_target_names_the_column(abc, target):
    with pytest.raises(ValueError) as err:
        v.cast_types(abc, {"a": target})
    assert str(err.value) == f"Unknown target dtype for column 'a': {target}"


def test_first_bad_column_in_frame_order_decides(abc):
    with pytest.raises(ValueError) as err:
        v.cast_types(abc, {"c": "worse", "b": "bad", "missing": "integer"})
    assert str(err.value) == "Unknown target dtype for column 'b': bad"


def test_keys_naming_no_column_are_ignored(abc):
    assert contents(v.cast_types(abc, {"missing": "integer"})) == contents(abc)
    assert contents(v.cast_types(abc, {})) == contents(abc)


def test_cast_empty_column_takes_the_target_type():
    frame = make_frame(("e", STRING, []))
    frame.add_column(Column("f", FLOAT64))
    result = v.cast_types(frame, {"e": "bool", "f": "string"})
    assert result.dtypes() == {"e": "bool", "f": "string"}
