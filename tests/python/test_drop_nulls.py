import random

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



@pytest.mark.parametrize("count", [1, 63, 65, 200])
@pytest.mark.parametrize("dropped_share", [0.0, 0.25, 0.9])
def test_dense_drops_pack_every_column_kind(count, dropped_share):
    # Many short kept runs in every word, a partial last word, and columns outside the subset
    # whose values and nulls are packed along with the kept rows.
    rng = random.Random(count * 10 + int(dropped_share * 10))
    drop = [rng.random() < dropped_share for _ in range(count)]
    columns = [
        ("key", INT64, [None if d else r for r, d in enumerate(drop)]),
        ("flag", BOOL, [None if rng.random() < 0.3 else rng.random() < 0.5 for _ in drop]),
        ("text", STRING, [None if rng.random() < 0.3 else "t" * (r % 5) for r in range(count)]),
        ("value", FLOAT64, [None if rng.random() < 0.3 else r / 2 for r in range(count)]),
    ]
    kept = [r for r, d in enumerate(drop) if not d]
    result = v.drop_nulls(make_frame(*columns), subset=["key"])
    assert contents(result) == rows_of(columns, kept)
