"""The cleaning operations on columns long enough to span many 64-cell words of their bitmaps,
with nulls both spread out and in long runs, against a cell-by-cell model of each operation."""

import random

import pytest

import _velto_cpp as v

ROWS = 700
SEPARATORS = " \t\n\v\f\r-./_"


def make_cells(seed):
    rnd = random.Random(seed)
    # Rows 128-255 hold no null at all and rows 300-399 only nulls, so whole words of every
    # bitmap are full or empty; elsewhere about one cell in six is null.
    def null_here(row):
        return 300 <= row < 400 or (not 128 <= row < 256 and rnd.random() < 0.17)

    def text(row):
        word = "".join(rnd.choice("aBc-x .Z_\t") for _ in range(rnd.randrange(0, 12)))
        return word if row % 5 else " " * rnd.randrange(3) + word + "\r\n"[: rnd.randrange(3)]

    columns = {
        "s": lambda row: text(row),
        "k": lambda row: rnd.choice(["a", "b", "", "cc"]),
        "n": lambda row: rnd.randrange(-3, 4),
        "x": lambda row: rnd.choice([0.5, -0.0, 0.0, 1e300, float("nan")]),
        "b": lambda row: rnd.random() < 0.5,
    }
    return {
        name: [None if null_here(row) else make(row) for row in range(ROWS)]
        for name, make in columns.items()
    }


def frame_of(cells):
    return v.Frame.from_dict(cells)


def as_lists(frame):
    return {name: frame.column_by_name(name).to_python_list() for name in frame.column_names()}


def same_cells(got, expected):
    """Equal lists, with NaN equal to NaN and -0.0 told apart from 0.0."""
    def key(cell):
        if isinstance(cell, float):
            return ("float", repr(cell))
        return (type(cell).__name__, cell)

    assert {name: [key(c) for c in cells] for name, cells in got.items()} == {
        name: [key(c) for c in cells] for name, cells in expected.items()
    }


def title(text):
    out, new_word = [], True
    for c in text:
        out.append(c.upper() if new_word else c.lower())
        new_word = c in SEPARATORS
    return "".join(out)


def keep_rows(cells, rows):
    return {name: [column[row] for row in rows] for name, column in cells.items()}


@pytest.fixture(params=[1, 2, 3], ids=lambda seed: f"seed{seed}")
def cells(request):
    return make_cells(request.param)


@pytest.mark.parametrize("subset", [None, ["s"], ["n", "b"], []], ids=str)
def test_drop_nulls(cells, subset):
    names = subset if subset is not None else list(cells)
    rows = [r for r in range(ROWS) if all(cells[name][r] is not None for name in names)]
    same_cells(as_lists(v.drop_nulls(frame_of(cells), subset)), keep_rows(cells, rows))


@pytest.mark.parametrize("keep", ["first", "last", "none"])
@pytest.mark.parametrize("subset", [None, ["k"], ["k", "n", "b"]], ids=str)
def test_drop_duplicates(cells, subset, keep):
    names = subset if subset is not None else list(cells)

    def key(row):
        # A null and an empty string are one value in a text column; NaNs group together.
        return tuple(
            repr("" if name in "sk" and cells[name][row] is None else cells[name][row])
            for name in names
        )

    groups = {}
    for row in range(ROWS):
        groups.setdefault(key(row), []).append(row)
    if keep == "none":
        rows = sorted(g[0] for g in groups.values() if len(g) == 1)
    else:
        rows = sorted(g[0] if keep == "first" else g[-1] for g in groups.values())
    got = v.drop_duplicates(frame_of(cells), subset=subset, keep=keep)
    same_cells(as_lists(got), keep_rows(cells, rows))


@pytest.mark.parametrize(
    "fill, names",
    [("zz", ["s", "k"]), ("", ["s"]), (7, ["n", "x"]), (True, ["b"]), (None, ["s", "n", "b"])],
    ids=repr,
)
def test_fill_nulls(cells, fill, names):
    expected = dict(cells)
    if fill is not None:
        for name in names:
            kind = type(cells[name][128])
            expected[name] = [kind(fill) if c is None else c for c in cells[name]]
    same_cells(as_lists(v.fill_nulls(frame_of(cells), fill, names)), expected)


@pytest.mark.parametrize(
    "operation, model",
    [
        (lambda f: v.strip_whitespace(f), lambda s: s.strip(" \t\n\r")),
        (lambda f: v.normalize_case(f, case_type="lower"), str.lower),
        (lambda f: v.normalize_case(f, case_type="upper"), str.upper),
        (lambda f: v.normalize_case(f, case_type="title"), title),
    ],
    ids=["strip", "lower", "upper", "title"],
)
def test_text_operations(cells, operation, model):
    expected = dict(cells)
    for name in ("s", "k"):
        expected[name] = [None if c is None else model(c) for c in cells[name]]
    same_cells(as_lists(operation(frame_of(cells))), expected)


@pytest.mark.parametrize(
    "name, target, model",
    [
        ("n", "string", str),
        ("x", "string", lambda x: "%f" % x),
        ("b", "string", lambda b: "true" if b else "false"),
        ("n", "float64", float),
        ("x", "int64", lambda x: None if x != x or abs(x) > 1e18 else int(x)),
        ("s", "float64", lambda s: None),
    ],
    ids=lambda p: p if isinstance(p, str) else "",
)
def test_casts(cells, name, target, model):
    expected = dict(cells)
    expected[name] = [None if c is None else model(c) for c in cells[name]]
    same_cells(as_lists(v.cast_types(frame_of(cells), {name: target})), expected)


def test_rows_taken_from_a_view_written_null_slot_read_as_placeholders(cells):
    frame = frame_of(cells)
    view = frame.column_by_name("x").to_numpy_float()
    null_rows = [r for r in range(ROWS) if cells["x"][r] is None]
    view[null_rows] = 42.0
    kept = v.drop_nulls(frame, ["k"])
    x = kept.column_by_name("x")
    nulls = x.get_null_mask()
    assert nulls.any()
    assert (x.to_numpy_float()[nulls] == 0.0).all()
