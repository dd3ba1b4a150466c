import math
import random

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, NULL_TYPE, STRING, Frame

from helpers import contents, make_frame


def kept_rows(result):
    """The values of the row-number column `i` that survived."""
    column = result.column_by_name("i")
    return [column.at(r) for r in range(column.size())]


def with_row_numbers(*columns):
    count = len(columns[0][2]) if columns else 0
    return make_frame(("i", INT64, list(range(count))), *columns)


@pytest.mark.parametrize(("keep", "kept"),
                         [("first", [0, 1, 3]), ("last", [2, 3, 4]), ("none", [3])])
def test_keep_chooses_which_rows_of_a_group_survive(keep, kept):
    frame = with_row_numbers(("k", STRING, ["A", "B", "A", "C", "B"]), ("n", FLOAT64, [1.0] * 5))
    assert kept_rows(v.drop_duplicates(frame, ["k", "n"], keep=keep)) == kept


def test_default_keep_is_first_and_default_subset_is_every_column():
    frame = make_frame(("a", INT64, [1, 1, 1]), ("b", STRING, ["x", "y", "x"]))
    assert contents(v.drop_duplicates(frame)) == [("a", INT64, [1, 1]), ("b", STRING, ["x", "y"])]


def test_only_subset_columns_decide_but_every_column_is_returned():
    frame = with_row_numbers(("k", INT64, [5, 5, 6]), ("other", STRING, ["p", "q", "r"]))
    assert contents(v.drop_duplicates(frame, ["k"], keep="last")) == [
        ("i", INT64, [1, 2]), ("k", INT64, [5, 6]), ("other", STRING, ["q", "r"])]


@pytest.mark.parametrize(("rows", "keep", "kept"), [
    (3, "first", [0]), (3, "last", [2]), (3, "none", []), (1, "none", [0]),
])
def test_empty_subset_makes_every_row_a_duplicate(rows, keep, kept):
    frame = with_row_numbers(("k", STRING, ["a", "b", "c"][:rows]))
    assert kept_rows(v.drop_duplicates(frame, [], keep=keep)) == kept


@pytest.mark.parametrize("keep", ["first", "last", "none"])
def test_frames_without_rows_or_columns(keep):
    empty = make_frame(("a", INT64, []), ("b", STRING, []))
    assert contents(v.drop_duplicates(empty, keep=keep)) == contents(empty)
    assert v.drop_duplicates(Frame(), keep=keep).shape() == (0, 0)


@pytest.mark.parametrize("keep", ["First", "all", "", "first "])
@pytest.mark.parametrize("rows", [[1, 2], []], ids=["rows", "no-rows"])
def test_keep_must_be_one_of_three_words(keep, rows):
    with pytest.raises(ValueError) as err:
        v.drop_duplicates(make_frame(("a", INT64, rows)), keep=keep)
    assert str(err.value) == "keep must be 'first', 'last', or 'none'"


# Two one-cell rows in a column of one type, and whether they count as duplicates.
PAIRS = {
    "string-null-and-empty": (STRING, None, "", True),
    "string-equal": (STRING, "x", "x", True),
    "string-case": (STRING, "x", "X", False),
    "int-null-and-zero": (INT64, None, 0, False),
    "int-nulls": (INT64, None, None, True),
    "float-seventh-digit": (FLOAT64, 1.0000001, 1.0000002, False),
    "float-large-neighbours": (FLOAT64, 1234567.0, 1234568.0, False),
    "float-last-bit": (FLOAT64, 0.1 + 0.2, 0.3, False),
    "float-nans": (FLOAT64, math.nan, -math.nan, True),
    "float-signed-zeros": (FLOAT64, 0.0, -0.0, False),
    "float-null-and-zero": (FLOAT64, None, 0.0, False),
    "float-null-and-nan": (FLOAT64, None, math.nan, False),
    "bool-true-false": (BOOL, True, False, False),
    "bool-null-and-false": (BOOL, None, False, False),
    "null-type": (NULL_TYPE, None, None, True),
}


@pytest.mark.parametrize(("dtype", "first", "second", "duplicates"), PAIRS.values(),
                         ids=PAIRS.keys())
def test_cell_equality(dtype, first, second, duplicates):
    frame = with_row_numbers(("c", dtype, [first, second]))
    assert kept_rows(v.drop_duplicates(frame, ["c"])) == ([0] if duplicates else [0, 1])


def test_separator_bytes_inside_strings_cannot_join_rows():
    frame = with_row_numbers(("a", STRING, ["x\x1fy", "x"]), ("b", STRING, ["z", "y\x1fz"]))
    assert kept_rows(v.drop_duplicates(frame, ["a", "b"])) == [0, 1]


def test_matches_a_reference_grouping_on_many_rows():
    # Few distinct values per column, so groups are large and hash matches are compared often.
    rng = random.Random(7)
    count = 400
    columns = [
        # Texts of up to 16 bytes and longer ones, some differing only in their last byte.
        ("s", STRING, [rng.choice([None, "", "a", "b", "a\x1f", "p" * 16, "p" * 17, "p" * 16 + "q",
                                   "q" + "p" * 40, "q" + "p" * 39 + "r"]) for _ in range(count)]),
        ("n", INT64, [rng.choice([None, 0, 1, -1]) for _ in range(count)]),
        ("x", FLOAT64, [rng.choice([None, 0.0, -0.0, math.nan, 1.5]) for _ in range(count)]),
        ("b", BOOL, [rng.choice([None, True, False]) for _ in range(count)]),
    ]

    def key(row):
        s, n, x, b = (cells[row] for _, _, cells in columns)
        x_key = None if x is None else "nan" if math.isnan(x) else (x, math.copysign(1, x))
        return (s or "", n, x_key, b)

    groups = {}
    for row in range(count):
        groups.setdefault(key(row), []).append(row)
    expected = {
        "first": sorted(rows[0] for rows in groups.values()),
        "last": sorted(rows[-1] for rows in groups.values()),
        "none": sorted(rows[0] for rows in groups.values() if len(rows) == 1),
    }
    frame = with_row_numbers(*columns)
    for keep, rows in expected.items():
        assert 0 < len(rows) < count
        assert kept_rows(v.drop_duplicates(frame, ["s", "n", "x", "b"], keep=keep)) == rows


MASK = (1 << 64) - 1


def _mix(h):
    """The mix of a cell's bits into a hash, as drop_duplicates does it."""
    for factor in (0xff51afd7ed558ccd, 0xc4ceb53fe1a85ec3, None):
        h ^= h >> 33
        if factor:
            h = h * factor & MASK
    return h


def _unmix(h):
    for factor in (0xc4ceb53fe1a85ec3, 0xff51afd7ed558ccd):
        h ^= h >> 33
        h = h * pow(factor, -1, 1 << 64) & MASK
    return h ^ (h >> 33)


def test_rows_of_equal_hashes_but_other_cells_stay_apart():
    # Rows (a, b) hash alike when mix(a) * odd ^ mix(b) agree: (1, 2) and (3, b) are made to, so
    # that grouping by hash alone would take them for one row.
    odd = 0x9e3779b97f4a7c15
    b = _unmix((_mix(1) * odd & MASK) ^ _mix(2) ^ (_mix(3) * odd & MASK))
    assert _unmix(_mix(b)) == b
    b -= (1 << 64) if b >= 1 << 63 else 0
    frame = with_row_numbers(("a", INT64, [1, 3, 1, 3]), ("b", INT64, [2, b, 2, 5]))
    expected = {"first": [0, 1, 3], "last": [1, 2, 3], "none": [1, 3]}
    for keep, rows in expected.items():
        assert kept_rows(v.drop_duplicates(frame, ["a", "b"], keep=keep)) == rows


def test_many_groups_match_a_reference():
    # More groups than the hash table first holds, in a numeric and a text column.
    rng = random.Random(11)
    values = [rng.randrange(2500) for _ in range(4000)]
    frame = with_row_numbers(("n", INT64, values), ("s", STRING, [str(n % 1300) for n in values]))
    groups = {}
    for row, n in enumerate(values):
        groups.setdefault((n, n % 1300), []).append(row)
    expected = {
        "first": sorted(rows[0] for rows in groups.values()),
        "last": sorted(rows[-1] for rows in groups.values()),
        "none": sorted(rows[0] for rows in groups.values() if len(rows) == 1),
    }
    for keep, rows in expected.items():
        assert kept_rows(v.drop_duplicates(frame, ["n", "s"], keep=keep)) == rows
