"""What the seven cleaning functions share: a new frame every time, the input left alone, the
argument checks of the binding, and frames whose columns disagree in length or type."""

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING, Column, CsvConfig, DType

from helpers import contents, make_frame

INCONSISTENT = "Column type inconsistency: dtype does not match data variant"
OUT_OF_RANGE = "Column index out of range"

OPS = {
    "drop_nulls": lambda f: v.drop_nulls(f),
    "fill_nulls": lambda f: v.fill_nulls(f, 0),
    "drop_duplicates": lambda f: v.drop_duplicates(f, keep="none"),
    "strip_whitespace": lambda f: v.strip_whitespace(f),
    "normalize_case": lambda f: v.normalize_case(f, case_type="title"),
    "rename_columns": lambda f: v.rename_columns(f, {"s": "t"}),
    "cast_types": lambda f: v.cast_types(f, {"s": "int64", "x": "string"}),
}
SUBSET_OPS = {
    "drop_nulls": lambda f, s: v.drop_nulls(f, subset=s),
    "fill_nulls": lambda f, s: v.fill_nulls(f, "zz", subset=s),
    "drop_duplicates": lambda f, s: v.drop_duplicates(f, subset=s, keep="everything"),
    "strip_whitespace": lambda f, s: v.strip_whitespace(f, subset=s),
    "normalize_case": lambda f, s: v.normalize_case(f, subset=s, case_type="shout"),
}


@pytest.fixture
def mixed():
    return make_frame(
        ("s", STRING, [" a ", None, " a ", "B b"]),
        ("n", INT64, [1, 2, 1, None]),
        ("x", FLOAT64, [0.5, None, 0.5, -1.0]),
        ("b", BOOL, [True, None, True, False]),
    )


@pytest.mark.parametrize("op", OPS.values(), ids=OPS.keys())
def test_input_is_never_changed_and_result_is_independent(op, mixed):
    before = contents(mixed)
    result = op(mixed)
    assert contents(mixed) == before
    result.column_by_index(0).push_back(None)
    assert contents(mixed) == before


@pytest.mark.parametrize("op", OPS.values(), ids=OPS.keys())
@pytest.mark.parametrize("frame", [None, Column("s", STRING), {"s": [1]}, CsvConfig()],
                         ids=["none", "column", "dict", "config"])
def test_frame_argument_must_be_a_frame(op, frame):
    with pytest.raises(TypeError):
        op(frame)


@pytest.mark.parametrize("op", SUBSET_OPS.values(), ids=SUBSET_OPS.keys())
def test_subset_must_be_a_sequence_not_a_single_name(op, mixed):
    with pytest.raises(TypeError):
        op(mixed, "s")


@pytest.mark.parametrize("op", SUBSET_OPS.values(), ids=SUBSET_OPS.keys())
@pytest.mark.parametrize("rows", [True, False], ids=["rows", "no-rows"])
def test_missing_subset_name_is_reported_first(op, mixed, rows):
    # The value, keep and case_type given above are all bad too: the name is checked first.
    frame = mixed if rows else make_frame(("s", STRING, []))
    with pytest.raises(IndexError) as err:
        op(frame, ["s", "missing"])
    assert str(err.value) == "Column not found: missing"


def long_first():
    """Column a has three cells, b only two: the frame counts rows by a, so three."""
    frame = make_frame(("a", STRING, ["p", "q"]), ("b", INT64, [1, 2]))
    frame.column_by_index(0).push_back("r")
    return frame


def long_last():
    """Column a has two cells, b three: the frame counts two rows."""
    frame = make_frame(("a", STRING, ["p", "q"]), ("b", INT64, [1, 2]))
    frame.column_by_index(1).push_back(3)
    return frame


ROW_OPS = {
    "drop_nulls": lambda f: v.drop_nulls(f),
    "drop_nulls-subset": lambda f: v.drop_nulls(f, ["a"]),  # b is no target, yet it is copied
    "drop_duplicates": lambda f: v.drop_duplicates(f),
    "drop_duplicates-subset": lambda f: v.drop_duplicates(f, ["a"]),
}


@pytest.mark.parametrize("op", ROW_OPS.values(), ids=ROW_OPS.keys())
def test_rows_past_a_short_column_raise(op):
    frame = long_first()
    before = contents(frame)
    with pytest.raises(IndexError) as err:
        op(frame)
    assert str(err.value) == OUT_OF_RANGE
    assert contents(frame) == before


def test_short_column_is_not_read_when_its_rows_are_already_dropped():
    frame = long_first()
    frame.column_by_index(0).push_back(None)
    frame.column_by_index(1).push_back(3)
    # Now a has four cells and b three; row 3 is null in a, so b's missing row 3 is never read.
    assert contents(v.drop_nulls(frame)) == [
        ("a", STRING, ["p", "q", "r"]), ("b", INT64, [1, 2, 3])]


@pytest.mark.parametrize("op", ROW_OPS.values(), ids=ROW_OPS.keys())
def test_longer_columns_are_cut_to_the_first(op):
    frame = long_last()
    before = contents(frame)
    assert contents(op(frame)) == [("a", STRING, ["p", "q"]), ("b", INT64, [1, 2])]
    assert contents(frame) == before


@pytest.mark.parametrize(
    "op",
    [
        lambda f: v.fill_nulls(f, 1),
        lambda f: v.strip_whitespace(f),
        lambda f: v.normalize_case(f, case_type="upper"),
        lambda f: v.rename_columns(f, {"a": "z"}),
        lambda f: v.cast_types(f, {"a": "string", "b": "string"}),
    ],
    ids=["fill_nulls", "strip_whitespace", "normalize_case", "rename_columns", "cast_types"],
)
@pytest.mark.parametrize(("build", "lengths"), [(long_first, [3, 2]), (long_last, [2, 3])],
                         ids=["long-first", "long-last"])
def test_column_wise_operations_keep_each_length(op, build, lengths):
    frame = build()
    before = contents(frame)
    assert [len(cells) for _, _, cells in contents(op(frame))] == lengths
    assert contents(frame) == before


# Each operation with a subset that, as it is read, appends a cell to column b. The operation
# works on the frame as it stands once every argument is converted: b one cell longer than a.
GROWING_SUBSET_OPS = {
    "drop_nulls": (lambda f, s: v.drop_nulls(f, s), [[1], ["x"]]),
    "fill_nulls": (lambda f, s: v.fill_nulls(f, 0, s), [[1, 0], ["x", "y", "w"]]),
    "drop_duplicates": (lambda f, s: v.drop_duplicates(f, s), [[1, None], ["x", "y"]]),
    "strip_whitespace": (lambda f, s: v.strip_whitespace(f, s), [[1, None], ["x", "y", "w"]]),
    "normalize_case": (lambda f, s: v.normalize_case(f, s), [[1, None], ["x", "y", "w"]]),
}


@pytest.mark.parametrize(("op", "cells"), GROWING_SUBSET_OPS.values(),
                         ids=GROWING_SUBSET_OPS.keys())
def test_subset_that_grows_the_frame_while_it_is_converted(op, cells):
    frame = make_frame(("a", INT64, [1, None]), ("b", STRING, ["x", "y"]))

    class Growing:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i >= 1:
                raise IndexError
            frame.column_by_index(1).push_back("w")
            return "a"

    result = op(frame, Growing())
    assert contents(result) == [("a", INT64, cells[0]), ("b", STRING, cells[1])]
    # The subset is read once.
    assert contents(frame) == [("a", INT64, [1, None]), ("b", STRING, ["x", "y", "w"])]


# The column of no known type holds no cell either: drop_nulls reads past its end first, and
# fill_nulls finds no value that fits it.
UNKNOWN_TYPE_CASES = {
    "drop_nulls": (lambda f: v.drop_nulls(f), IndexError, OUT_OF_RANGE),
    "drop_nulls-subset": (lambda f: v.drop_nulls(f, ["a"]), RuntimeError, INCONSISTENT),
    "fill_nulls": (lambda f: v.fill_nulls(f, "x"), ValueError,
                   "Fill value is incompatible with target column type"),
    "fill_nulls-other": (lambda f: v.fill_nulls(f, "x", ["a"]), RuntimeError, INCONSISTENT),
    "drop_duplicates": (lambda f: v.drop_duplicates(f), RuntimeError, INCONSISTENT),
    "strip_whitespace": (lambda f: v.strip_whitespace(f), RuntimeError, INCONSISTENT),
    "normalize_case": (lambda f: v.normalize_case(f), RuntimeError, INCONSISTENT),
    "rename_columns": (lambda f: v.rename_columns(f, {"a": "z"}), RuntimeError, INCONSISTENT),
    "cast_types-other": (lambda f: v.cast_types(f, {"a": "int64"}), RuntimeError, INCONSISTENT),
}


@pytest.mark.parametrize(("op", "error", "message"), UNKNOWN_TYPE_CASES.values(),
                         ids=UNKNOWN_TYPE_CASES.keys())
def test_column_of_unknown_type_raises_instead_of_crashing(op, error, message):
    frame = make_frame(("a", STRING, ["p"]))
    frame.add_column(Column("u", DType(7)))
    with pytest.raises(error) as err:
        op(frame)
    assert str(err.value) == message
    assert frame.column_names() == ["a", "u"] and frame.column_by_index(0).at(0) == "p"


def test_column_of_unknown_type_and_no_cells_can_be_cast():
    frame = make_frame(("a", STRING, ["p"]))
    frame.add_column(Column("u", DType(7)))
    assert contents(v.cast_types(frame, {"u": "bool", "a": "string"})) == [
        ("a", STRING, ["p"]), ("u", BOOL, [])]
