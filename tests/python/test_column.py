import math

import pytest

from _velto_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Column, DType

from helpers import column_of, contents, make_frame

INCONSISTENT = "Column type inconsistency: dtype does not match data variant"
INT64_MAX = 2**63 - 1


@pytest.mark.parametrize(
    "dtype, pushed, stored",
    [
        (STRING, 1.5, "1.500000"),
        (STRING, True, "true"),
        (STRING, -3, "-3"),
        (STRING, b"ab", "ab"),
        (STRING, bytearray(b"xy"), "xy"),
        (STRING, "é", "é"),
        (INT64, 2.9, 2),
        (INT64, -2.9, -2),
        (INT64, math.nan, 0),
        (INT64, 1e300, INT64_MAX),
        (INT64, -1e300, -(2**63)),
        (INT64, "7", 0),
        (INT64, True, 1),
        (FLOAT64, 3, 3.0),
        (FLOAT64, False, 0.0),
        (FLOAT64, "1.5", 0.0),
        (FLOAT64, -(2**63), -(2.0**63)),
        (BOOL, 2, True),
        (BOOL, 0.0, False),
        (BOOL, math.nan, True),
        (BOOL, "yes", False),
        (BOOL, -1, True),
    ],
    ids=lambda x: repr(x) if not isinstance(x, DType) else x.name,
)
def test_push_back_converts_to_the_column_type(dtype, pushed, stored):
    column = column_of(dtype, pushed)
    assert column.size() == 1
    assert column.is_null(0) is False
    got = column.at(0)
    assert type(got) is type(stored) and got == stored


def test_numpy_float_scalar_is_a_double_and_numpy_int_scalar_is_refused():
    np = pytest.importorskip("numpy")
    column = column_of(STRING, np.float64(0.25))
    assert column.at(0) == "0.250000"
    with pytest.raises(RuntimeError) as err:
        column.push_back(np.int64(1))
    assert str(err.value).startswith("Unable to cast Python instance of type")
    assert column.size() == 1


@pytest.mark.parametrize(
    "value, type_name",
    [(2**63, "int"), (-(2**63) - 1, "int"), ([1], "list"), ({}, "dict"), ("\ud800", "str")],
    ids=["2**63", "below int64", "list", "dict", "lone surrogate"],
)
def test_failed_cast_appends_nothing(value, type_name):
    column = column_of(STRING, "kept")
    with pytest.raises(RuntimeError) as err:
        column.push_back(value)
    assert str(err.value).startswith(f"Unable to cast Python instance of type <class '{type_name}'>")
    assert column.size() == 1 and column.at(0) == "kept"


@pytest.mark.parametrize("dtype", [STRING, INT64, FLOAT64, BOOL, NULL_TYPE], ids=lambda d: d.name)
def test_nulls_read_back_as_none(dtype):
    column = Column("c", dtype)
    column.push_null()
    column.push_back(None)
    assert column.size() == 2
    assert [column.is_null(i) for i in range(2)] == [True, True]
    assert [column.at(i) for i in range(2)] == [None, None]


def test_null_type_column_stores_nothing_but_counts_cells():
    column = column_of(NULL_TYPE, 5)
    assert column.size() == 1 and column.is_null(0) is False and column.at(0) is None


def test_new_column_is_empty():
    column = Column(name="n", dtype=INT64)
    assert (column.name(), column.dtype(), column.size()) == ("n", INT64, 0)
    assert column.dtype() == DType.INT64 and column.dtype() is not DType.INT64
    for call in (column.is_null, column.at):
        with pytest.raises(IndexError) as err:
            call(0)
        assert str(err.value) == "Column index out of range"


# Every method that takes a position converts it alike: an unsigned 64-bit index, which a bool
# is (True is 1) and a negative number, a float, a text or None is not.
@pytest.mark.parametrize("position, error", [
    (-1, TypeError), (1.0, TypeError), ("0", TypeError), (None, TypeError), (2**64, TypeError),
    (True, IndexError), (2**63, IndexError), (2**64 - 1, IndexError),
], ids=repr)
def test_positions_that_name_no_cell(position, error):
    column = column_of(INT64, 5)
    frame = make_frame(("a", INT64, [5]))
    for call in (column.at, column.is_null, frame.column_by_index):
        with pytest.raises(error) as err:
            call(position)
        if error is IndexError:
            assert str(err.value) == "Column index out of range"
    assert column.at(False) == 5 and contents(frame) == [("a", INT64, [5])]


def test_numpy_integer_scalars_are_positions():
    np = pytest.importorskip("numpy")
    column = column_of(INT64, 5)
    frame = make_frame(("a", INT64, [5]))
    assert column.at(np.int64(0)) == 5 and column.is_null(np.uint8(0)) is False
    assert frame.column_by_index(np.int32(0)).at(0) == 5
    for call in (column.at, column.is_null, frame.column_by_index):
        for bad in (np.int64(-1), np.float64(0)):
            with pytest.raises(TypeError):
                call(bad)


def test_bytes_name_and_invalid_utf8():
    column = Column(b"\xff", STRING)
    column.push_back(b"\xc3")
    assert column.size() == 1 and column.is_null(0) is False
    with pytest.raises(UnicodeDecodeError):
        column.at(0)
    with pytest.raises(UnicodeDecodeError):
        column.name()


def test_column_of_unknown_dtype_fails_consistency():
    column = Column("x", DType(7))
    assert column.size() == 0 and column.dtype().value == 7
    for call in (lambda: column.push_back(1), column.push_null, column.memory_usage):
        with pytest.raises(RuntimeError) as err:
            call()
        assert str(err.value) == INCONSISTENT
    assert column.size() == 0
    # at() asks is_null() first, so an empty inconsistent column reports the position.
    for call in (column.is_null, column.at):
        with pytest.raises(IndexError):
            call(0)


def test_memory_usage_grows_with_cells():
    short = column_of(INT64)
    empty_usage = short.memory_usage()
    for i in range(100):
        short.push_back(i)
    assert short.memory_usage() >= empty_usage + 100 * 8 + 100 // 8
    texts = column_of(STRING, "x" * 1000)
    assert texts.memory_usage() >= empty_usage + 1000


def test_many_cells_round_trip():
    column = Column("c", FLOAT64)
    for i in range(10_000):
        column.push_back(None if i % 7 == 0 else i / 2)
    assert column.size() == 10_000
    assert all(column.at(i) == (None if i % 7 == 0 else i / 2) for i in range(10_000))
