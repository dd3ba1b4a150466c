import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Frame

from helpers import contents, make_frame

COLUMNS = [
    ("a", INT64, [1, None, 3, 4]),
    ("b", STRING, ["x", "y", None, "w"]),
    ("c", FLOAT64, [None, 1.0, 2.0, 3.0]),
]


def rows_of(columns, rows):
    return [(name, dtype, [cells[r] for r in rows]) for name, dtype, cells in columns]


@pytest.mark.parametrize(
    ("subset", "kept"),
    [
        (None, [3]),
        (["a"], [0, 2, 3]),
        (["b", "a"], [0, 3]),
        (["a", "a"], [0, 2, 3]),
        ([], [0, 1, 2, 3]),
        (("c",), [1, 2, 3]),
    ],
    ids=["all", "one", "two", "repeated", "empty", "tuple"],
)
def test_rows_with_a_null_in_the_subset_are_dropped(subset, kept):
    # Nulls outside the subset survive as nulls; every column comes along, in order.
    result = v.drop_nulls(make_frame(*COLUMNS), subset=subset)
    assert contents(result) == rows_of(COLUMNS, kept)


@pytest.mark.parametrize("subset", [None, ["a"], ["b"], ["c"]])
def test_nulls_at_word_edges_of_the_masks(subset):
    # Nulls on both sides of the 64-row words of the masks, in and out of the subset; c has none.
    count = 130
    a_nulls, b_nulls = {0, 63, 64, 128}, {1, 62, 65, 127, 129}
    columns = [
        ("a", INT64, [None if r in a_nulls else r for r in range(count)]),
        ("b", STRING, [None if r in b_nulls else str(r) for r in range(count)]),
        ("c", BOOL, [r % 3 == 0 for r in range(count)]),
    ]
    dropped = {"a": a_nulls, "b": b_nulls, "c": set()}
    names = subset or ["a", "b", "c"]
    kept = [r for r in range(count) if not any(r in dropped[name] for name in names)]
    assert contents(v.drop_nulls(make_frame(*columns), subset=subset)) == rows_of(columns, kept)


def test_null_type_column_drops_every_row():
    frame = make_frame(("a", INT64, [1, 2]), ("n", NULL_TYPE, [None, None]))
    assert contents(v.drop_nulls(frame)) == [("a", INT64, []), ("n", NULL_TYPE, [])]


def test_frame_without_columns():
    assert v.drop_nulls(Frame()).shape() == (0, 0)

