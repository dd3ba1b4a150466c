"""repr (and str) of Frame, Column, CsvConfig and CsvReader: what a user sees at the prompt."""

import textwrap

import pytest

import _velto_cpp as v
from _velto_cpp import BOOL, FLOAT64, INT64, STRING, Column, CsvConfig, CsvReader, DType, Frame

from helpers import column_of, config, every_kind_frame, make_frame


def table(text):
    return textwrap.dedent(text).strip("\n")


def test_empty_frame():
    assert repr(Frame()) == "shape: (0, 0)"


def test_frame_without_rows():
    assert repr(make_frame(("a", INT64, []), ("b", STRING, []))) == table("""
        shape: (0, 2)
        +-------+--------+
        |     a | b      |
        | int64 | string |
        +=======+========+
        """)


def columns_of(frame, names):
    part = Frame()
    for name in names:
        part.add_column(frame.column_by_name(name))
    return part


def test_every_kind_of_cell():
    # Text in quotes, numbers right-aligned as Python writes them, null where a cell is null.
    assert repr(columns_of(every_kind_frame(), "sixbn")) == table("""
        shape: (4, 5)
        +--------+----------------------+---------+-------+------+
        | s      |                    i |       x | b     | n    |
        | string |                int64 | float64 | bool  | null |
        +========+======================+=========+=======+======+
        | "a"    | -9223372036854775808 |     nan | true  | null |
        | null   |                 null |    null | null  | null |
        | ""     |                    0 |    -0.0 | false | null |
        | "é€😀" |  9223372036854775807 |     inf | true  | null |
        +--------+----------------------+---------+-------+------+
        """)


def test_dates_and_timestamps():
    # ISO 8601, microseconds only where there are some; a UTC column says so in its type.
    assert repr(columns_of(every_kind_frame(), "dtu")) == table("""
        shape: (4, 3)
        +------------+----------------------------+----------------------------+
        | d          | t                          | u                          |
        | date       | timestamp                  | timestamp[UTC]             |
        +============+============================+============================+
        | 0001-01-01 | 0001-01-01T00:00:00        | 0001-01-01T00:00:00        |
        | null       | null                       | null                       |
        | 1969-12-31 | 1969-12-31T23:59:59.999999 | 2024-02-29T12:30:00        |
        | 9999-12-31 | 9999-12-31T23:59:59.999999 | 9999-12-31T23:59:59.999999 |
        +------------+----------------------------+----------------------------+
        """)
    assert repr(every_kind_frame().column_by_name("u")).startswith(
        'Column "u" (timestamp[UTC], 4 cells)\n[0001-01-01T00:00:00, null, ')


def test_long_and_wide_frame_shows_its_edges():
    frame = make_frame(*((f"c{i}", INT64, range(100 * i, 100 * i + 12)) for i in range(10)))
    lines = repr(frame).splitlines()
    assert lines[0] == "shape: (12, 10)"
    assert lines[2] == "|    c0 |    c1 |    c2 |    c3 | ... |    c6 |    c7 |    c8 |    c9 |"
    assert lines[5] == "|     0 |   100 |   200 |   300 | ... |   600 |   700 |   800 |   900 |"
    assert lines[10] == "|   ... |   ... |   ... |   ... | ... |   ... |   ... |   ... |   ... |"
    assert lines[15] == "|    11 |   111 |   211 |   311 | ... |   611 |   711 |   811 |   911 |"
    # Five rows at each end, the row of dots between them, and the borders.
    assert len(lines) == 1 + 4 + 11 + 1


@pytest.mark.parametrize("rows, shown", [(10, 10), (11, 11)], ids=["all-ten", "eleven-elided"])
def test_up_to_ten_rows_show_whole(rows, shown):
    lines = repr(make_frame(("a", INT64, range(rows)))).splitlines()
    assert len(lines) == 1 + 4 + shown + 1
    assert ("|   ... |" in lines) == (rows > 10)


def test_nine_columns_elide_one_and_eight_do_not():
    eight = make_frame(*((f"c{i}", BOOL, [True]) for i in range(8)))
    nine = make_frame(*((f"c{i}", BOOL, [True]) for i in range(9)))
    assert "..." not in repr(eight)
    assert repr(nine).splitlines()[2] == (
        "| c0   | c1   | c2   | c3   | ... | c5   | c6   | c7   | c8   |")


def test_cells_are_cut_escaped_and_replaced():
    column = Column(b"name\n\xff", STRING)
    for cell in [b"x" * 100, b'a\nb\t"q"\\', "日本語のテキストです。長い".encode(),
                 b"ok\xff\xc3(", b"\x00\x7f\xc2\x85\xe2\x80\xa8"]:
        column.push_back(cell)
    frame = Frame()
    frame.add_column(column)
    assert repr(frame) == table("""
        shape: (5, 1)
        +--------------------------+
        | name\\n�                  |
        | string                   |
        +==========================+
        | "xxxxxxxxxxxxxxxxxxxx... |
        | "a\\nb\\t\\"q\\"\\\\"          |
        | "日本語のテキストです... |
        | "ok��("                  |
        | "\\x00\\x7f\\x85\\u2028"     |
        +--------------------------+
        """)


def test_huge_cell_costs_what_it_shows():
    # A cell of 50 MB: only its first characters are looked at.
    frame = make_frame(("t", STRING, ["é" * 25_000_000]))
    assert repr(frame).splitlines()[5] == '| "éééééééééééééééééééé... |'


def test_odd_frames_print():
    # Columns of unequal length (the first one counts the rows), and a column of an unknown type.
    frame = make_frame(("long", FLOAT64, [1.5, None, 3.0]), ("short", STRING, ["x"]))
    frame.add_column(Column("u", DType(9)))
    assert repr(frame) == table("""
        shape: (3, 3)
        +---------+--------+---------+
        |    long | short  | u       |
        | float64 | string | unknown |
        +=========+========+=========+
        |     1.5 | "x"    |         |
        |    null |        |         |
        |     3.0 |        |         |
        +---------+--------+---------+
        """)


def test_str_is_repr():
    frame = every_kind_frame()
    column = frame.column_by_index(0)
    assert str(frame) == repr(frame) and str(column) == repr(column)
    assert str(CsvConfig()) == repr(CsvConfig()) and str(CsvReader()) == repr(CsvReader())


@pytest.mark.parametrize("column, text", [
    (Column("e", BOOL), 'Column "e" (bool, 0 cells)\n[]'),
    (column_of(STRING, "a", None, name="s"), 'Column "s" (string, 2 cells)\n["a", null]'),
    (column_of(INT64, 7, name="one"), 'Column "one" (int64, 1 cell)\n[7]'),
    (column_of(FLOAT64, *[i / 4 for i in range(12)], name="x"),
     'Column "x" (float64, 12 cells)\n[0.0, 0.25, 0.5, 0.75, 1.0, ..., 1.75, 2.0, 2.25, 2.5, 2.75]'),
    (Column("u", DType(9)), 'Column "u" (unknown, 0 cells)\n[]'),
], ids=["empty", "null", "one", "long", "unknown-type"])
def test_column(column, text):
    assert repr(column) == text


def test_column_of_a_frame_and_its_repr_agree_on_cells():
    frame = make_frame(("t", STRING, ["x" * 30, "日本"]))
    assert repr(frame.column_by_index(0)) == (
        'Column "t" (string, 2 cells)\n["xxxxxxxxxxxxxxxxxxxx..., "日本"]')


def test_config_shows_every_field_in_order():
    cfg = config(delimiter=";", usecols=["a", "b"], nrows=5, threads=0)
    fields = [name for name, member in vars(CsvConfig).items() if isinstance(member, property)]
    shown = ", ".join(f"{name}={getattr(cfg, name)!r}" for name in fields)
    assert repr(cfg) == f"CsvConfig({shown})"
    assert repr(cfg).startswith("CsvConfig(delimiter=';', has_header=True, usecols=['a', 'b'], "
                                "nrows=5, ")
    assert repr(CsvReader(cfg)) == f"CsvReader({cfg!r})"


def test_reader_shows_its_own_copy_of_the_config():
    cfg = CsvConfig()
    reader = CsvReader(cfg)
    cfg.delimiter = "|"
    assert "delimiter=','" in repr(reader) and "delimiter='|'" in repr(cfg)


def test_frame_repr_of_millions_of_rows():
    frame = v.Frame.from_dict({"x": range(3_000_000)})
    lines = repr(frame).splitlines()
    assert lines[0] == "shape: (3000000, 1)" and lines[-2] == "| 2999999 |"
