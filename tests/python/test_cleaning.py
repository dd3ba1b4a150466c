"""What the seven cleaning functions share: a new frame every time, the input left alone, the
argument checks of the binding, and frames whose columns disagree in length or type."""

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING, Column, DType

from conftest import contents, make_frame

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
@pytest.mark.parametrize("frame", [None, Column("s", STRING), {"s": [1]}],
                         ids=["none", "column", "dict"])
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


@pytest.fixture
def ragged():
    """Column a has three cells, b only two: the frame counts rows by a."""
    frame = make_frame(("a", STRING, ["p", "q"]), ("b", INT64, [1, 2]))
    frame.column_by_index(0).push_back("r")
    return frame


@pytest.mark.parametrize(
    "op",
    [
        lambda f: v.drop_nulls(f),
        lambda f: v.drop_nulls(f, ["a"]),  # b is no target, but row 2 is still copied from it
        lambda f: v.drop_duplicates(f),
        lambda f: v.drop_duplicates(f, ["a"]),
    ],
    ids=["drop_nulls", "drop_nulls-subset", "drop_duplicates", "drop_duplicates-subset"],
)
def test_rows_past_a_short_column_raise(op, ragged):
    with pytest.raises(IndexError) as err:
        op(ragged)
    assert str(err.value) == "Column index out of range"


def test_short_column_is_not_read_when_its_rows_are_already_dropped(ragged):
    ragged.column_by_index(0).push_back(None)
    ragged.column_by_index(1).push_back(3)
    # Now a has four cells and b three; row 3 is null in a, so b's missing row 3 is never read.
    assert contents(v.drop_nulls(ragged)) == [
        ("a", STRING, ["p", "q", "r"]), ("b", INT64, [1, 2, 3])]


def test_longer_columns_are_cut_to_the_first():
    frame = make_frame(("b", INT64, [1, 2]), ("a", STRING, ["p", "q"]))
    frame.column_by_index(1).push_back("r")
    assert contents(v.drop_duplicates(frame)) == [("b", INT64, [1, 2]), ("a", STRING, ["p", "q"])]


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
def test_column_wise_operations_keep_each_length(op, ragged):
    assert [len(cells) for _, _, cells in contents(op(ragged))] == [3, 2]


UNKNOWN_TYPE_CASES = {
    "drop_nulls": (lambda f: v.drop_nulls(f), IndexError),
    "drop_nulls-subset": (lambda f: v.drop_nulls(f, ["a"]), RuntimeError),
    "fill_nulls": (lambda f: v.fill_nulls(f, "x"), ValueError),
    "fill_nulls-other": (lambda f: v.fill_nulls(f, "x", ["a"]), RuntimeError),
    "drop_duplicates": (lambda f: v.drop_duplicates(f), RuntimeError),
    "strip_whitespace": (lambda f: v.strip_whitespace(f), RuntimeError),
    "normalize_case": (lambda f: v.normalize_case(f), RuntimeError),
    "rename_columns": (lambda f: v.rename_columns(f, {}), RuntimeError),
    "cast_types-other": (lambda f: v.cast_types(f, {"a": "int64"}), RuntimeError),
}


@pytest.mark.parametrize(("op", "error"), UNKNOWN_TYPE_CASES.values(),
                         ids=UNKNOWN_TYPE_CASES.keys())
def test_column_of_unknown_type_raises_instead_of_crashing(op, error):
    frame = make_frame(("a", STRING, ["p"]))
    frame.add_column(Column("u", DType(7)))
    with pytest.raises(error):
        op(frame)


def test_column_of_unknown_type_and_no_cells_can_be_cast():
    frame = make_frame(("a", STRING, ["p"]))
    frame.add_column(Column("u", DType(7)))
    assert contents(v.cast_types(frame, {"u": "bool", "a": "string"})) == [
        ("a", STRING, ["p"]), ("u", BOOL, [])]
